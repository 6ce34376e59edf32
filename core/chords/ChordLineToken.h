#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What a whitespace-separated token of a chart line is: a separator, a repeat mark,
// a chord (with decorations peeled off) or other text; and whether a whole line reads
// as a line of chords.
namespace corvantix::music
{
    struct ChordLineToken
    {
        enum class Kind : std::uint8_t { separator = 0, repetition = 1, chord = 2, other = 3 };

        Kind kind = Kind::other;
        std::string lead;   // decoration before the core
        std::string core;   // the recognised part; the whole token when nothing was peeled
        std::string trail;  // decoration after the core
    };

    /** Non-empty and made only of "-", "/", ">", "|", en dash, em dash and right arrow. */
    bool isChordSeparator (std::string_view token);

    /** 2 or 3 bytes: "x"/"X" at exactly one end, ASCII digits elsewhere ("x2", "12X"). */
    bool isRepetitionToken (std::string_view token);

    /** Two or more chord tokens joined by "-" (or, when there is no "-", by ","). */
    bool isChordRun (std::string_view token);

    /** Classifies a token; `isChord` decides what a single chord is. */
    ChordLineToken classifyChordLineTokenWith (std::string_view token,
                                               const std::function<bool (std::string_view)>& isChord);

    ChordLineToken classifyChordLineToken (std::string_view token);

    bool isChordLine (std::string_view line);

    /** Whether at least one token of the line is a chord (separators and repeats do not count). */
    bool hasChordTokens (std::string_view line);

    /** The trimmed line has at least 3 characters, begins with U+2060 and ends with U+2061. */
    bool isIndicationLine (std::string_view line);
}
