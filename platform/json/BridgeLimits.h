#pragma once

#include <juce_core/juce_core.h>

namespace corvantix_bridge_limits
{
/** True when the text has more characters (code points) than the cap; logs the refusal
    to the native log only. A text of exactly the cap's length passes. */
bool exceedsCap (const juce::String& text, int cap, const char* label);

constexpr int typedEnvelopeCap = 67108864;
/** "data" of SAVE_AND_TRANSCODE: the largest text a message carries. */
constexpr int transcodeUploadCap = 1500000000;
} // namespace corvantix_bridge_limits
