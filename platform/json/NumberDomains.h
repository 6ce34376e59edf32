#pragma once

#include "platform/json/MessageNumbers.h"

#include <cmath>
#include <stdexcept>

/** Where a number from outside enters, it is brought into its own domain, not only into its
    type's range: a port of 2147483647 is a valid int and still overflows the next "+ 5". A
    value outside is refused whole (NumberOutsideItsDomain), and the bridge answers the page
    with an error event naming the key; an absent key keeps its default. */
namespace corvantix::json
{
    struct NumberDomain
    {
        const char* name;   // for the page: what the number stands for
        double lowest, highest;
        bool whole;
    };

    inline constexpr NumberDomain portNumbers { "port", 1, 65535, true };
    /** A song's tempo in beats per minute: what the click, the guide and the count can beat. */
    inline constexpr NumberDomain tempoBpm { "tempo", 1, 1000, false };
    /** A tempo against the song's own: what the stretch stages and renders can play. */
    inline constexpr NumberDomain tempoRatios { "ratio", 0.25, 4.0, false };
    /** A transposition: the widest shift the stretch stages and renders take. */
    inline constexpr NumberDomain semitoneShifts { "semitones", -24, 24, false };
    /** Seconds within a song or before it (positions, lengths, pads): a day is far beyond any song. */
    inline constexpr NumberDomain songSeconds { "seconds", -86400, 86400, false };

    /** A metre's beats in a bar, or the note that gets one: what the click and the count can sound. */
    inline constexpr NumberDomain metreParts { "compas", 1, 64, true };
    /** Bars: a song's length, a count, a click box; a day of music at any tempo a click beats. */
    inline constexpr NumberDomain barCounts { "compases", 0, 100000, true };
    /** A level in decibels: from far below silence (the page's -999 for "none" among them) to
        a boost whose gain still is a float's, and a mixer's loudest. */
    inline constexpr NumberDomain decibels { "dB", -1000, 40, false };
    /** A level as a linear gain (+24 dB). */
    inline constexpr NumberDomain linearGains { "ganancia", 0, 16, false };
    /** A budget in bytes: none to a petabyte, well inside what a signed 64-bit count holds. */
    inline constexpr NumberDomain byteBudgets { "bytes", 0, 1e15, true };
    /** Milliseconds of a fade or a cut: within a day. */
    inline constexpr NumberDomain songMilliseconds { "milisegundos", 0, 86400000, false };

    inline bool withinDomain (double value, const NumberDomain& d) noexcept
    {
        return std::isfinite (value) && value >= d.lowest && value <= d.highest && (! d.whole || value == std::floor (value));
    }

    class NumberOutsideItsDomain : public std::runtime_error
    {
    public:
        NumberOutsideItsDomain (const juce::String& keyName, const juce::var& givenValue, const NumberDomain& d)
            : std::runtime_error ((keyName + "=" + givenValue.toString().substring (0, 40) + " fuera de " + d.name + " "
                                   + juce::String (d.lowest) + ".." + juce::String (d.highest)).toStdString()),
              key (keyName), given (givenValue.toString().substring (0, 40)), domain (d)
        {
        }

        juce::String key, given;
        NumberDomain domain;
    };

    /** The number under key when it lies in its domain; the fallback when the key is absent;
        otherwise throws NumberOutsideItsDomain (a text or a flag counts as the number it converts to). */
    inline double numberWithin (const juce::var& message, const char* key, const NumberDomain& d, double fallback)
    {
        const juce::Identifier id (key);
        if (! message.hasProperty (id))
            return fallback;
        const auto raw = message.getProperty (id, {});
        const double value = toDouble (raw, std::numeric_limits<double>::quiet_NaN());
        if (! withinDomain (value, d))
            throw NumberOutsideItsDomain (key, raw, d);
        return value;
    }

    inline int portWithin (const juce::var& message, const char* key, int fallback)
    {
        return (int) numberWithin (message, key, portNumbers, fallback);
    }

    /** A tempo key whose missing or non-positive value means "the default" (120 for a song):
        a positive value must be a tempo the engine can beat, else throws. */
    inline double tempoOrDefault (const juce::var& message, const char* key, double fallback)
    {
        const juce::Identifier id (key);
        if (! message.hasProperty (id))
            return fallback;
        const auto raw = message.getProperty (id, {});
        const double value = toDouble (raw, 0.0);
        if (! (value > 0.0))
            return fallback;
        if (! withinDomain (value, tempoBpm))
            throw NumberOutsideItsDomain (key, raw, tempoBpm);
        return value;
    }

    /** A value already read, checked the same way. */
    inline double checkedWithin (double value, const char* key, const NumberDomain& d)
    {
        if (! withinDomain (value, d))
            throw NumberOutsideItsDomain (key, value, d);
        return value;
    }
}
