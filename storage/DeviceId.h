#pragma once

#include <juce_core/juce_core.h>

namespace corvantix
{
/** This installation's id: a dashed UUID kept in "device-id" of the app data folder,
    created on first use. */
juce::String getOrCreateDeviceId();

/** The id kept in that file (trimmed), or, when the file is missing or blank, a new one written there. */
juce::String deviceIdIn (const juce::File& file);
} // namespace corvantix
