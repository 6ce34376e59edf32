#pragma once

#include <cmath>
#include <cstdint>

/** A plain start or a resume opens the music over 5 ms of raised cosine: frame j after the
    start carries this gain (1 from the end of the ramp on, where the output is exact again). */
namespace fadein
{
    inline int rampFrames (double rate) { return (int) std::floor (rate * (double) 0.005f + 1.0e-4); }

    inline double gainAt (int64_t j, double rate)
    {
        const int n = rampFrames (rate);
        if (j < 0) return 0.0;
        if (j >= n - 1) return 1.0;
        return 0.5 * (1.0 - std::cos (3.14159265358979323846 * (double) (j + 1) / n));
    }

    /** Exact past the ramp; within it the sample must follow the curve (a shifted or repeated
        frame of a position-coded stem still shows). */
    inline bool matches (float out, float expected, int64_t j, double rate)
    {
        if (j < 0 || j >= rampFrames (rate) - 1)
            return out == expected;
        const double want = (double) expected * gainAt (j, rate);
        return std::abs ((double) out - want) <= 1.0e-6 + 1.0e-4 * std::abs ((double) expected);
    }
}
