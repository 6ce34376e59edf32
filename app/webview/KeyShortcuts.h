#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace corvantix::web
{
/** What a key pressed inside a page becomes before the page sees it: true takes the key
    (a menu shortcut), false lets the page have it. One process-wide hook; message thread. */
using AtajoDeTeclado = std::function<bool (const juce::KeyPress&)>;
void ponerAtajosDeTeclado (AtajoDeTeclado hook);
bool atajoDeTeclado (const juce::KeyPress& key);

/** The same from a key code (a character, or functionKey 1 to 12 for F1 to F12) and the
    framework's modifier flags: for callers where X11's headers hide the key class's name. */
bool atajoDeTecladoDeCodigo (int character, int functionKey, int modifierFlags);
} // namespace corvantix::web
