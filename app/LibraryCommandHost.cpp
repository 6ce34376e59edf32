/*
 * Carries the library commands over to the engine, the upload queue and the system's file
 * choosers. These bodies live here because the header only declares the engine and the queue, and
 * calling them needs their full types.
 */
#include "app/LibraryCommandHost.h"

#include "app/services/FileChoosers.h"
#include "app/services/FileManager.h"
#include "cloud/UploadQueue.h"
#include "engine/AudioEngine.h"
#include "engine/song/Song.h"
#include "engine/devices/OutputDevices.h"

void MainLibraryHost::sendDebugMessage (const juce::String& text) { engine.getLog().sendDebugMessage (text); }
void MainLibraryHost::relocateSettingsToStorageRoot() { engine.getOutputDevices().relocateSettingsToStorageRoot(); }
void MainLibraryHost::rebindUploadQueue (const juce::File& storageFile) { queue.rebindStorageFile (storageFile); }
juce::String MainLibraryHost::activeSongId() { return engine.getSong().getActiveSongId(); }
void MainLibraryHost::revealToUser (const juce::File& file) { corvantix::selector::mostrarEnElGestorDeArchivos (file); }

void MainLibraryHost::chooseFolder (const juce::String& title, std::function<void (std::string)> done)
{
    corvantix::selector::elegirCarpeta (title, std::move (done));
}

void MainLibraryHost::chooseFiles (const juce::String& title, const juce::String& patterns, bool folderMode, bool multiple,
                                   std::function<void (ChosenFiles)> done)
{
    // The chooser's own result is turned into ChosenFiles, so callers do not depend on the
    // chooser's type. The callback is moved into the lambda because the answer may come after this
    // method has returned.
    corvantix::selector::elegirArchivos (title, patterns, folderMode, multiple, [done = std::move (done)] (corvantix::selector::Elegido chosen)
    {
        done ({ std::move (chosen.rutas), chosen.sinPermiso });
    });
}
