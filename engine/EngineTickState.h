#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** What the 16 ms tick leaves for its next run and for the parts that read it (EngineTick.cpp). */
struct EngineTickState
{
    std::atomic<juce::int64> tickCount { 0 };
    bool audioActive = false;
    double tempoRatio = 1.0, stretchDelaySec = 0.0;
    juce::uint32 previousTickMs = 0, lastStallMs = 0;
    std::atomic<bool> standbySilence { false };
    std::uint32_t realtimeAsksSeen = 0;   // the device threads' real-time asks already logged
};
