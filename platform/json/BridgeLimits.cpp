#include "platform/json/BridgeLimits.h"

#include "platform/json/PageJson.h"

// The JSON reader sits below the bridge and holds its own copy of the largest message.
static_assert (corvantix::json::largestMessageText == (size_t) corvantix_bridge_limits::transcodeUploadCap);

namespace corvantix_bridge_limits
{
bool exceedsCap (const juce::String& text, int cap, const char* label)
{
    const auto length = text.length();
    if (length <= cap)
        return false;
    juce::Logger::writeToLog ("[BRIDGE-LIMIT] payload rechazado: " + juce::String (label) + " len="
                              + juce::String (length) + " cap=" + juce::String (cap));
    return true;
}
} // namespace corvantix_bridge_limits
