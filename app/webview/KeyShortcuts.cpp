/*
 * Keeps one process-wide key hook, built on first use; while it is empty no key is taken.
 */
#include "app/webview/KeyShortcuts.h"

namespace corvantix::web
{
namespace
{
    AtajoDeTeclado& hook()
    {
        static AtajoDeTeclado h;
        return h;
    }
} // namespace

void ponerAtajosDeTeclado (AtajoDeTeclado h) { hook() = std::move (h); }

bool atajoDeTeclado (const juce::KeyPress& key) { return hook() ? hook() (key) : false; }
} // namespace corvantix::web

namespace corvantix::web
{
bool atajoDeTecladoDeCodigo (int character, int functionKey, int modifierFlags)
{
    // functionKey 5 gives F1Key + 4; outside 1 to 12 the character is used, and 0 takes nothing.
    const int code = functionKey >= 1 && functionKey <= 12 ? juce::KeyPress::F1Key + functionKey - 1 : character;
    return code != 0 && atajoDeTeclado (juce::KeyPress (code, juce::ModifierKeys (modifierFlags), 0));
}
} // namespace corvantix::web
