#pragma once

#include <juce_core/juce_core.h>

// The click section's log lines write flags and names the same way in every file that logs.
namespace corvantix::clicksection
{
    inline const char* yn (bool b) noexcept { return b ? "Y" : "N"; }
    inline juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }
}
