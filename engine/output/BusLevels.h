#pragma once

#include <juce_core/juce_core.h>

/** The group buses' own levels, as the mixer controls and automation write them; offered by
    the engine, which owns the buses. Message thread. */
struct BusLevels
{
    virtual ~BusLevels() = default;
    virtual bool isKnownBus (const juce::String& bus) const = 0;
    virtual void setBusGainLinear (const juce::String& bus, float gain) = 0;
    virtual float getBusGainLinear (const juce::String& bus) const = 0;
};
