#include "app/LibraryCommandHost.h"

#include "app/services/FileManager.h"
#include "cloud/UploadQueue.h"
#include "engine/AudioEngine.h"

void MainLibraryHost::sendDebugMessage (const juce::String& text) { engine.sendDebugMessage (text); }
void MainLibraryHost::relocateSettingsToStorageRoot() { engine.getOutputDevices().relocateSettingsToStorageRoot(); }
void MainLibraryHost::rebindUploadQueue (const juce::File& storageFile) { queue.rebindStorageFile (storageFile); }
juce::String MainLibraryHost::activeSongId() { return engine.getActiveSongId(); }
void MainLibraryHost::revealToUser (const juce::File& file) { corvantix::selector::mostrarEnElGestorDeArchivos (file); }
