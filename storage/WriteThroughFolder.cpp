/*
 * Writes a file under a temporary name through an open folder handle and renames it over the
 * target on publish. If any opening step fails, opened() stays false, and the destructor removes
 * whatever temporary was made but not published.
 */
#include "storage/WriteThroughFolder.h"

#include "storage/LibraryHandles.h"

#include <fcntl.h>
#include <unistd.h>

namespace corvantix::storage
{
EscrituraPorTemporal::EscrituraPorTemporal (const juce::File& t)
    : target (t),
      folder (abrirCarpetaParaEscribir (t, true)),
      apunte (t.getParentDirectory())   // a killed job's file goes at the next start
{
    abrirElTemporal();
}

EscrituraPorTemporal::EscrituraPorTemporal (int carpeta, const juce::File& t)
    : target (t),
      folder (::fcntl (carpeta, F_DUPFD_CLOEXEC, 0)),
      apunte (t.getParentDirectory())
{
    abrirElTemporal();
}

void EscrituraPorTemporal::abrirElTemporal()
{
    if (! folder)
        return;
    temporal = files::createTemporaryIn (folder.get(), target.getFileName().toStdString(), tempName);
    if (! temporal)
        return;
    // The framework's stream opens the very file made above, by its descriptor's path.
    stream = std::make_unique<juce::FileOutputStream> (juce::File (juce::String (temporal.procPath())), 32768);
    if (! stream->openedOk())
        stream.reset();
}

EscrituraPorTemporal::~EscrituraPorTemporal()
{
    // Members are destroyed after this body, so the note outlasts the removal of the temporary.
    stream.reset();
    if (! done && temporal)
        ::unlinkat (folder.get(), tempName.c_str(), 0);
}

bool EscrituraPorTemporal::publish()
{
    // Destroying the stream flushes its buffer, so fsync covers every byte before the rename makes
    // them visible under the target's name.
    stream.reset();
    if (! temporal || ::fsync (temporal.get()) != 0 || files::renameIn (folder.get(), tempName, target.getFileName().toStdString()) != 0)
        return false;
    // Keeps the destructor from unlinking a name that is no longer ours.
    done = true;
    return true;
}
} // namespace corvantix::storage
