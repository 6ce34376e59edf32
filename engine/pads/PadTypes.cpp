/*
 * Builds a settings delta from a message, passing each field's own "not given" value as the
 * fallback so absent keys change nothing.
 */
#include "engine/pads/PadTypes.h"

#include "platform/json/MessageNumbers.h"

namespace corvantix::pads
{
AjustesDePad AjustesDePad::desdeJson (const juce::var& m)
{
    AjustesDePad a;
    a.masterVolume = corvantix::json::floatOr (m, "masterVolume", a.masterVolume);
    a.highpassHz = corvantix::json::floatOr (m, "highpassHz", a.highpassHz);
    a.lowpassHz = corvantix::json::floatOr (m, "lowpassHz", a.lowpassHz);
    return a;
}
} // namespace corvantix::pads
