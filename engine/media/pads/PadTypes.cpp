/*
 * Reads pad settings from a JSON message, handing each field's default to the reader as the
 * fallback for that field.
 */
#include "engine/media/pads/PadTypes.h"

#include "bridge/MessageNumbers.h"

namespace corvantix::pads
{
AjustesDePad AjustesDePad::desdeJson (const juce::var& m)
{
    AjustesDePad a;
    a.masterVolume = corvantix::bridge::floatOr (m, "masterVolume", a.masterVolume);
    a.highpassHz = corvantix::bridge::floatOr (m, "highpassHz", a.highpassHz);
    a.lowpassHz = corvantix::bridge::floatOr (m, "lowpassHz", a.lowpassHz);
    return a;
}
} // namespace corvantix::pads
