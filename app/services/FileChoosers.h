#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

/** The system's file and folder dialogs, opened without blocking, with what the user chose
    turned into absolute paths in composed Unicode form. Message thread: every dialog is
    started and finished there, and every callback runs there. */
namespace corvantix::selector
{
struct Elegido
{
    std::vector<std::string> rutas;   // UTF-8, NFC; empty when cancelled, nothing matched or sinPermiso
    bool sinPermiso = false;          // the system refused to read a chosen item
};

/** done gets the folder's path, or the empty string when the user cancelled. */
void elegirCarpeta (const juce::String& title, std::function<void (std::string)> done);

/** done gets the result exactly once, also on cancel. In folder mode multiple is ignored and
    the audio files below each chosen folder are listed on a thread of their own. */
void elegirArchivos (const juce::String& title, const juce::String& patterns, bool folderMode, bool multiple,
                     std::function<void (Elegido)> done);

Elegido rutasDeLoElegido (const juce::Array<juce::File>& chosen, const juce::String& patterns, bool folderMode);
juce::StringArray extensionesDelFiltro (const juce::String& patterns);
bool elSistemaNoDejaLeer (const juce::File& item);

/** Where the next dialog opens: the folder of the last choice while it still exists, else the
    person's home, never the program's working directory. */
juce::File whereDialogsOpen();

/** The framework's dialog flags for each choice. */
inline constexpr int flagsDeCarpeta = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
inline constexpr int flagsDeUnArchivo = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
inline constexpr int flagsDeVariosArchivos = flagsDeUnArchivo | juce::FileBrowserComponent::canSelectMultipleItems;

/** Test seam: when set, dialogs are not shown; the seam gets what the dialog would have been
    given and answers, now or later on the message thread, with what the "user" chose (an empty
    list for cancel). */
struct PedidoDeDialogo
{
    juce::String title;
    juce::String patterns;
    int flags = 0;
    juce::File startsIn;   // the folder the dialog opens in (see whereDialogsOpen)
};
using DialogoDePrueba = std::function<void (const PedidoDeDialogo&, std::function<void (juce::Array<juce::File>)>)>;
void usarDialogoDePrueba (DialogoDePrueba seam);
} // namespace corvantix::selector
