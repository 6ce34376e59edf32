#pragma once

#include "engine/health/MemoryBreakdown.h"

#include <utility>
#include <vector>

/** The figures of what the engine holds that the metrics snapshot lists; offered by the engine,
    which owns what they measure. Message thread. */
struct EngineFigures
{
    virtual ~EngineFigures() = default;
    /** The audio the engine holds, by kind. */
    virtual MemoryBreakdown memoryBreakdown() const = 0;
    /** (bus id, tempo ratio) of every group bus with a real-time stretch stage, in bus order. */
    virtual std::vector<std::pair<juce::String, float>> bpmRatiosByBus() const = 0;
};
