#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace corvantix::timing
{
    /** What a follower did when asked to meet the music on a pause or resume. */
    struct AlcanceAlPausar
    {
        int outcome = 2;           // 0 already there, 1 caught up, 2 left alone
        std::int64_t gap = 0;      // target minus the follower's position, samples
    };

    /** "0 muestras, ya estaba", "+4800 muestras (100.0 ms) alcanzado", "... sin tocar: fuera del tope". */
    juce::String describirAlcanceAlPausar (const AlcanceAlPausar& a, double sampleRate);
}
