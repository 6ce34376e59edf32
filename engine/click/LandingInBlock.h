#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/** Where, in output samples from the block's start, the music plays the first source sample it
    rendered after landing from a jump. The resampler's window for the block holds `window`
    samples (history included) and plays its first output sample at `phase` with `step` source
    samples per output sample; the music's source rendered `renderedAfter` samples from the
    landing on. The window reads up to two samples ahead of what it plays, so the result may
    lie past the block's end: the landing is then heard in the next block. */
inline double landingOutputOffset (juce::int64 renderedAfter, double step, double phase, int window) noexcept
{
    if (step <= 0)
        return (double) window - (double) renderedAfter;
    return ((double) window - (double) renderedAfter - phase) / step;
}

/** The first output sample that plays the landing, never before the block's start. */
inline int firstSampleAfterLanding (double offset) noexcept
{
    return offset <= 0 ? 0 : (int) std::ceil (offset - 1.0e-9);
}
