#pragma once

#include <juce_core/juce_core.h>

#include <limits>

/** Every number read from a bridge message or a peer's frame passes through here. The framework's conversions
    come first (a text reads as a number, true is 1, anything else 0); then the value is made
    safe for its type: NaN gives the fallback, an integer is truncated toward zero and, like a
    float or an infinity, clamped to what the type can hold. So a page's 1e300 or -Infinity
    never turns into undefined behaviour further down. */
namespace corvantix::json
{
    /** A double as an integer: truncated toward zero, NaN as the fallback, and beyond the
        type's range clamped to it. The same rule serves a number computed from a message (a
        time in samples) as one read from it. Any thread; never allocates. */
    template <typename Int>
    constexpr Int saturatingCast (double d, Int fallback = 0) noexcept
    {
        if (d != d)
            return fallback;
        // Both limits are exact as doubles: the lowest is -2^k, one past the highest is 2^k.
        constexpr double lowest = (double) std::numeric_limits<Int>::min();
        constexpr double pastHighest = -lowest;
        if (d <= lowest)
            return std::numeric_limits<Int>::min();
        if (d >= pastHighest)
            return std::numeric_limits<Int>::max();
        return static_cast<Int> (d);
    }

    /** A sample position computed from a time a message gave: within 2^53 either way, where a
        double still counts every sample and where any rate or ratio applied afterwards stays
        far inside 64 bits. NaN is 0. */
    constexpr double samplePositionCap = 9007199254740992.0;

    constexpr double clampToSamplePositions (double samples) noexcept
    {
        return samples > samplePositionCap ? samplePositionCap : (samples < -samplePositionCap ? -samplePositionCap : samples);
    }

    constexpr juce::int64 toSamplePosition (double samples) noexcept
    {
        return saturatingCast<juce::int64> (clampToSamplePositions (samples));
    }

    double toDouble (const juce::var& value, double fallback = 0.0) noexcept;
    float toFloat (const juce::var& value, float fallback = 0.0f) noexcept;
    int toInt (const juce::var& value, int fallback = 0) noexcept;
    juce::int64 toInt64 (const juce::var& value, juce::int64 fallback = 0) noexcept;
    /** The framework's truth of a value (a text "true", "yes" or a non-zero number is true). */
    bool toBool (const juce::var& value) noexcept;

    /** Keys with a default: an absent key gives the default. */
    double numberOr (const juce::var& message, const juce::Identifier& key, double fallback);
    float floatOr (const juce::var& message, const juce::Identifier& key, float fallback);
    int integerOr (const juce::var& message, const juce::Identifier& key, int fallback);
    bool flagOr (const juce::var& message, const juce::Identifier& key, bool fallback);

    /** Keys without a default: an absent key reads as 0. */
    inline double number (const juce::var& message, const juce::Identifier& key) { return numberOr (message, key, 0.0); }
    inline float floatNumber (const juce::var& message, const juce::Identifier& key) { return floatOr (message, key, 0.0f); }
    inline int integer (const juce::var& message, const juce::Identifier& key) { return integerOr (message, key, 0); }
    inline bool flag (const juce::var& message, const juce::Identifier& key) { return flagOr (message, key, false); }
}
