#pragma once

#include <juce_core/juce_core.h>

namespace typedtest
{
/** The "data" of a "TYPED_BRIDGE_V1" event read back as the page would: an object with
    "action" (the event's JSON name) and every field of its table by name. Void when the
    text is not a verified FromNativeMessage with a payload. */
juce::var decodeEvent (const juce::String& base64);
} // namespace typedtest
