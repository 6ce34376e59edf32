/*
 * Reads numbers and flags out of message values that may hold any type. The numeric readers share
 * one reading of the value as a double and bring it into the target's range, while integers bound
 * for an integer type skip the double. A value of the wrong type does not bring in the fallback:
 * "abc" or an object under a present key reads as 0.
 */
#include "platform/json/MessageNumbers.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <limits>

namespace corvantix::json
{
namespace
{
    /** A text as a number, the way the framework reads one, but without its overflowing
        exponent: the C locale, whatever the desktop set, and huge exponents give infinity. */
    double textToDouble (const juce::String& text) noexcept
    {
        // Created once and kept, so "1.5" is read with a point even where the desktop's locale
        // expects a comma.
        static const locale_t c = newlocale (LC_ALL_MASK, "C", (locale_t) 0);
        const auto utf8 = text.toRawUTF8();
        char* end = nullptr;
        const double d = strtod_l (utf8, &end, c);
        // When nothing was consumed the text does not start with a number and counts as 0; "12px"
        // gives 12.
        return end == utf8 ? 0.0 : d;
    }

    /** The framework's reading of any value as a double; an int64 is taken whole. */
    double raw (const juce::var& v) noexcept
    {
        if (v.isInt64())
            return (double) (juce::int64) v;
        if (v.isInt() || v.isDouble() || v.isBool())
            return (double) v;
        if (v.isString())
            return textToDouble (v.toString());
        return 0.0;
    }

} // namespace

double toDouble (const juce::var& value, double fallback) noexcept
{
    const double d = raw (value);
    if (std::isnan (d))
        return fallback;
    constexpr double most = std::numeric_limits<double>::max();
    // Infinity ends here too: "1e999" becomes the largest finite double.
    return d > most ? most : (d < -most ? -most : d);
}

float toFloat (const juce::var& value, float fallback) noexcept
{
    const double d = raw (value);
    if (std::isnan (d))
        return fallback;
    constexpr double most = std::numeric_limits<float>::max();
    // Clamped while still a double, since converting a value beyond float's range is undefined:
    // 1e39 becomes about 3.4e38.
    return (float) (d > most ? most : (d < -most ? -most : d));
}

int toInt (const juce::var& value, int fallback) noexcept
{
    if (value.isInt())
        return (int) value;
    if (value.isInt64())
    {
        const auto v = (juce::int64) value;
        return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v);
    }
    return saturatingCast<int> (raw (value), fallback);
}

juce::int64 toInt64 (const juce::var& value, juce::int64 fallback) noexcept
{
    // Whole numbers bypass the double, which would turn 9007199254740993 into 9007199254740992.
    if (value.isInt() || value.isInt64())
        return (juce::int64) value;
    return saturatingCast<juce::int64> (raw (value), fallback);
}

bool toBool (const juce::var& value) noexcept
{
    if (! value.isString())
        return (bool) value;   // numbers compare with 0 (NaN is true), objects and arrays are false
    const auto text = value.toString().trim();
    const double d = textToDouble (text);
    // A text is truncated first, so "0.5" is false although the number 0.5 is true; "-1" is true.
    return (! std::isnan (d) && std::trunc (d) != 0.0) || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
}

double numberOr (const juce::var& m, const juce::Identifier& key, double fallback)
{
    return m.hasProperty (key) ? toDouble (m.getProperty (key, {}), fallback) : fallback;
}

float floatOr (const juce::var& m, const juce::Identifier& key, float fallback)
{
    return m.hasProperty (key) ? toFloat (m.getProperty (key, {}), fallback) : fallback;
}

int integerOr (const juce::var& m, const juce::Identifier& key, int fallback)
{
    return m.hasProperty (key) ? toInt (m.getProperty (key, {}), fallback) : fallback;
}
} // namespace corvantix::json

namespace corvantix::json
{
bool flagOr (const juce::var& m, const juce::Identifier& key, bool fallback)
{
    // A present key decides alone: unlike in numberOr and floatOr, NaN does not bring in the
    // fallback here.
    return m.hasProperty (key) ? toBool (m.getProperty (key, {})) : fallback;
}
}
