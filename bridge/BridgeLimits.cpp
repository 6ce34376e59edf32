/*
 * Tells whether a text exceeds a cap counted in characters, not bytes; one exactly at the cap
 * passes, a longer one is logged.
 */
#include "bridge/BridgeLimits.h"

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
