#include "app/services/FileChoosers.h"

#include "storage/FileJobs.h"
#include "storage/ChosenPaths.h"
#include "platform/linux/SystemServices.h"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace corvantix::selector
{
namespace
{
DialogoDePrueba& seam()
{
    static DialogoDePrueba instance;
    return instance;
}

/** The listing threads of the file dialogs, joined when the program ends. (The framework's
    self-deleting launched threads race with their own start.) */
FileJobs& listings()
{
    static FileJobs jobs;
    return jobs;
}

std::string nfc (const juce::File& f) { return mac::aNFC (f.getFullPathName().toStdString()); }

/** The folder of the last choice (message thread). */
juce::File& lastChoice()
{
    static juce::File folder;
    return folder;
}

/** Opens the dialog (or the seam) and hands the chosen files to chosen on the message thread. */
void abrir (const PedidoDeDialogo& pedido, std::function<void (juce::Array<juce::File>)> answer)
{
    // What the person chose is remembered before anyone hears of it: the page may name it later.
    std::function<void (juce::Array<juce::File>)> chosen = [answer = std::move (answer)] (juce::Array<juce::File> results)
    {
        for (const auto& f : results)
            storage::recordarEleccion (f);
        if (! results.isEmpty())
            lastChoice() = results.getFirst().isDirectory() ? results.getFirst() : results.getFirst().getParentDirectory();
        if (answer)
            answer (std::move (results));
    };
    if (seam())
    {
        seam() (pedido, std::move (chosen));
        return;
    }
    // Without a screen no dialog can open (a headless machine): the choice reads as cancelled.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        juce::Logger::writeToLog ("[SELECTOR] sin pantalla: no se abre el dialogo \"" + pedido.title + "\"");
        juce::MessageManager::callAsync ([chosen = std::move (chosen)] { if (chosen) chosen ({}); });
        return;
    }
    // Shared with its completion callback, so the dialog outlives this frame.
    auto chooser = std::make_shared<juce::FileChooser> (pedido.title, pedido.startsIn, pedido.patterns, true, false, nullptr);
    chooser->launchAsync (pedido.flags, [chooser, chosen = std::move (chosen)] (const juce::FileChooser& fc)
    {
        juce::Array<juce::File> results;
        for (const auto& f : fc.getResults())
            if (f != juce::File())
                results.add (f);
        if (chosen)
            chosen (results);
    });
}
} // namespace

void usarDialogoDePrueba (DialogoDePrueba s) { seam() = std::move (s); }

juce::File whereDialogsOpen()
{
    const auto last = lastChoice();
    return last != juce::File() && last.isDirectory() ? last : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void elegirCarpeta (const juce::String& title, std::function<void (std::string)> done)
{
    abrir ({ title, {}, flagsDeCarpeta, whereDialogsOpen() }, [done = std::move (done)] (juce::Array<juce::File> results)
    {
        if (! done)
            return;
        done (results.isEmpty() ? std::string() : nfc (results.getFirst()));
    });
}

void elegirArchivos (const juce::String& title, const juce::String& patterns, bool folderMode, bool multiple, std::function<void (Elegido)> done)
{
    const int flags = folderMode ? flagsDeCarpeta : (multiple ? flagsDeVariosArchivos : flagsDeUnArchivo);
    abrir ({ title, folderMode ? juce::String() : patterns, flags, whereDialogsOpen() }, [patterns, folderMode, done = std::move (done)] (juce::Array<juce::File> results)
    {
        // The listing of a chosen folder may be long: never on the message thread.
        listings().launch ([results, patterns, folderMode, done] (const std::atomic<bool>&)
        {
            auto result = std::make_shared<Elegido> (rutasDeLoElegido (results, patterns, folderMode));
            juce::MessageManager::callAsync ([result, done]
            {
                if (done)
                    done (std::move (*result));
            });
        });
    });
}

Elegido rutasDeLoElegido (const juce::Array<juce::File>& chosen, const juce::String& patterns, bool folderMode)
{
    Elegido e;
    const auto extensions = extensionesDelFiltro (patterns);
    for (const auto& item : chosen)
    {
        if (elSistemaNoDejaLeer (item))
        {
            e.sinPermiso = true;
            continue;
        }
        if (folderMode && item.isDirectory())
        {
            for (const auto& entry : juce::RangedDirectoryIterator (item, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
            {
                const auto f = entry.getFile();
                if (extensions.contains (f.getFileExtension().toLowerCase()) && ! f.getFileName().startsWithChar ('.'))
                    e.rutas.push_back (nfc (f));
            }
            continue;
        }
        e.rutas.push_back (nfc (item));
    }
    if (e.sinPermiso)
        e.rutas.clear();
    return e;
}

juce::StringArray extensionesDelFiltro (const juce::String& patterns)
{
    juce::StringArray out;
    for (const auto& raw : juce::StringArray::fromTokens (patterns.toLowerCase(), ";", {}))
    {
        const auto piece = raw.trim();
        const int dot = piece.indexOfChar ('.');
        if (dot >= 0)
            out.addIfNotAlreadyThere (piece.substring (dot));
    }
    return out;
}

bool elSistemaNoDejaLeer (const juce::File& item)
{
    errno = 0;
    const auto path = item.getFullPathName().toRawUTF8();
    if (item.isDirectory())
    {
        if (auto* d = ::opendir (path))
        {
            ::closedir (d);
            return false;
        }
    }
    else
    {
        const int fd = ::open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0)
        {
            ::close (fd);
            return false;
        }
    }
    return errno == EPERM || errno == EACCES;
}
} // namespace corvantix::selector
