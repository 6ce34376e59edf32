#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace corvantix::web
{
/** Opens an http or https address in the user's default browser (xdg-open, run without a
    shell, detached). Any other scheme is refused and nothing runs. Returns whether an
    opener was started; whether the browser showed the page is not known. Any thread. */
bool abrirEnElNavegadorDelSistema (const juce::String& url);

/** The page's own outside links ("OPEN_EXTERNAL_URL"): http, https and mailto addresses
    only, with no control character; never a file, a desktop entry or another scheme. */
bool abrirEnlaceExterno (const juce::String& url);

/** Hands an already accepted address to the opener. */
bool abrirConElAbridor (const juce::String& url);

/** Test seam: replaces what opens an accepted address (empty restores xdg-open), so tests
    see the address instead of launching anything. Returns the previous opener. */
using AbridorExterno = std::function<bool (const juce::String& url)>;
AbridorExterno ponerAbridorExterno (AbridorExterno opener);
} // namespace corvantix::web
