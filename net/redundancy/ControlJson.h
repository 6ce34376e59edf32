#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace corvantix::redundancy
{
/** The JSON text of a control message, which the peer's strict reader reads back whatever
    characters its strings hold: every control character as \u00XX (the framework's writer
    puts some as \a, which no strict reader takes), numbers that are not finite as null. */
std::string jsonDeControl (const juce::var& message);
} // namespace corvantix::redundancy
