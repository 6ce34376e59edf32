/*
 * Keeps the chosen mode as plain text in one small file, checking it against the two known words
 * both on reading and on writing.
 */
#include "storage/RememberedMode.h"

#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"

namespace corvantix::modo_recordado
{
namespace
{
juce::File archivo() { return datos::carpetaDeDatosDeLaApp().getChildFile ("app-mode"); }
bool esModo (const juce::String& m) { return m == "player" || m == "charts"; }
} // namespace

juce::String leer()
{
    const auto file = archivo();
    if (! file.existsAsFile())
        return "player";
    // Trimmed, so a file holding "charts" and a line break still reads as "charts".
    const auto text = file.loadFileAsString().trim();
    return esModo (text) ? text : juce::String ("player");
}

void guardar (const juce::String& mode)
{
    if (! esModo (mode))
        return;
    const auto file = archivo();
    // The data folder may not exist before the first save.
    file.getParentDirectory().createDirectory();
    files::writeReplacing (file, mode);
}
} // namespace corvantix::modo_recordado
