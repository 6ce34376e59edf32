#pragma once

#include <juce_core/juce_core.h>

namespace corvantix
{
/** This installation's id: a dashed UUID kept in "device-id" of the app data folder,
    created on first use. */
juce::String getOrCreateDeviceId();
} // namespace corvantix
