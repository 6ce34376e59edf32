#pragma once

#include <cmath>

namespace corvantix::stretch
{
// Beyond these a render would be absurdly long or short, or the key unrecognisable.
inline constexpr double kSlowestRatio = 0.25, kFastestRatio = 4.0;
inline constexpr float kWidestShift = 24.0f;

/** Whether a tempo ratio and a shift in semitones can name a render at all (NaN and infinities do not). */
inline bool withinStretchLimits (double ratio, double semitones)
{
    return std::isfinite (ratio) && ratio >= kSlowestRatio && ratio <= kFastestRatio
        && std::isfinite (semitones) && std::abs (semitones) <= kWidestShift;
}
} // namespace corvantix::stretch
