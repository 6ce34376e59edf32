#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

/** Small numeric guards shared by the musical-time rules.

    The rules take figures straight from song files and the front end, so a tempo of 0,
    a NaN position or an absurd length must give a defined answer, never a trap: these
    helpers make the clamps and the double-to-integer conversions total functions.
*/
namespace corvantix::numeric
{
    /** x, or lo when x is below lo or not a number (std::max keeps a NaN first argument). */
    [[nodiscard]] constexpr double atLeast (double x, double lo) noexcept
    {
        return x >= lo ? x : lo;
    }

    /** Integer clamp that also reads the value as at least lo. */
    [[nodiscard]] constexpr std::int64_t atLeast (std::int64_t x, std::int64_t lo) noexcept
    {
        return x >= lo ? x : lo;
    }

    [[nodiscard]] inline bool isNumber (double x) noexcept { return ! std::isnan (x); }

    /** Nearest integer, halves away from zero, saturated to the int64 range; 0 for NaN. */
    [[nodiscard]] inline std::int64_t roundToInt64 (double x) noexcept
    {
        if (std::isnan (x))
            return 0;

        const double r = std::round (x);
        // 2^63 is exactly representable; anything at or past it would overflow the cast.
        constexpr double limit = 9223372036854775808.0;
        if (r >= limit)
            return std::numeric_limits<std::int64_t>::max();
        if (r < -limit)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t> (r);
    }

    /** floor(x) saturated to the int64 range; 0 for NaN. */
    [[nodiscard]] inline std::int64_t floorToInt64 (double x) noexcept
    {
        if (std::isnan (x))
            return 0;
        return roundToInt64 (std::floor (x));
    }

    /** floor(x) saturated to the int32 range; 0 for NaN. */
    [[nodiscard]] inline std::int32_t floorToInt32 (double x) noexcept
    {
        if (std::isnan (x))
            return 0;
        const double f = std::floor (x);
        if (f >= 2147483647.0)
            return std::numeric_limits<std::int32_t>::max();
        if (f <= -2147483648.0)
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t> (f);
    }

    /** a + b without signed overflow: the sum is held at the int64 limits. */
    [[nodiscard]] constexpr std::int64_t addSaturating (std::int64_t a, std::int64_t b) noexcept
    {
        if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
            return std::numeric_limits<std::int64_t>::max();
        if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
            return std::numeric_limits<std::int64_t>::min();
        return a + b;
    }

    /** a + b for counters kept in 32 bits, held at the int32 limits. */
    [[nodiscard]] constexpr std::int32_t addSaturating32 (std::int32_t a, std::int64_t b) noexcept
    {
        // b is clamped first so the 64-bit sum itself cannot overflow.
        constexpr std::int64_t span = std::int64_t { 1 } << 33;
        const std::int64_t step = b > span ? span : (b < -span ? -span : b);
        const std::int64_t sum = static_cast<std::int64_t> (a) + step;
        if (sum > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<std::int32_t>::max();
        if (sum < std::numeric_limits<std::int32_t>::min())
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t> (sum);
    }
}
