#pragma once

#include <juce_core/juce_core.h>

/** The engine's audio memory by kind, in bytes, in the order the metrics snapshot lists it. */
struct MemoryBreakdown
{
    juce::int64 tracks = 0, tracksOrig = 0, pads = 0, padRing = 0, preload = 0, transcoder = 0, cue = 0, overlay = 0,
                tracksDecoded = 0, preloadDecoded = 0, tracksCompressed = 0, tracksResident = 0, tracksRing = 0;
};
