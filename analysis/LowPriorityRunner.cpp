/*
 * Runs a piece of work on a low-priority thread while the caller waits, and separately deletes one
 * song's detector folder after checking where it lies.
 */
#include "analysis/LowPriorityRunner.h"

#include "analysis/StemPaths.h"
#include "app/storage/StorageRoot.h"

#include <filesystem>

namespace corvantix
{
    namespace
    {
        // Keeps a reference to the caller's function, not a copy, so the function must outlive the
        // thread. The runner below ensures that by waiting before it returns.
        class HiloDeTrabajo : public juce::Thread
        {
        public:
            explicit HiloDeTrabajo (const std::function<void()>& w) : juce::Thread ("pad a Opus"), work (w) {}
            void run() override { work(); }

        private:
            const std::function<void()>& work;
        };
    }

    void correrEnHiloDePrioridadBaja (const std::function<void()>& work)
    {
        HiloDeTrabajo thread (work);
        if (thread.startThread (juce::Thread::Priority::low))
        {
            // The work ends by itself; it is never cut short.
            thread.waitForThreadToExit (-1);
            return;
        }
        juce::Logger::writeToLog (juce::String::fromUTF8 ("[E4.P] hilo de prioridad baja no arranc\xc3\xb3: se convierte en el hilo del import"));
        work();
    }

    bool soltarGruposDelDetector (const juce::File& root, const juce::String& songId)
    {
        if (! corvantix::storage::raizDeAlmacenamientoValida (root.getFullPathName().toStdString(), root.isDirectory()))
            return false;
        const auto folder = carpetaDeLosGruposDelDetector (root, songId);
        // An empty path means no folder could be named for this song.
        if (folder.getFullPathName().isEmpty())
            return false;
        // Under a root /data only /data/tmp/detectar-por-la-musica-... passes. Links are refused
        // at both levels, since following one would lead the delete outside the root.
        if (folder.getParentDirectory() != root.getChildFile ("tmp") || ! folder.getFileName().startsWith ("detectar-por-la-musica-")
            || ! folder.isDirectory() || folder.isSymbolicLink() || root.getChildFile ("tmp").isSymbolicLink())
            return false;
        // remove_all removes links themselves, never what they point to.
        std::error_code ec;
        // With the error code, a failed delete is reported through ec and not thrown.
        std::filesystem::remove_all (folder.getFullPathName().toStdString(), ec);
        return ! ec && ! folder.exists();
    }
}
