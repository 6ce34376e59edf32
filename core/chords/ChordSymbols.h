#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Chord symbols in letter notation: parsing into root, quality and bass, transposition,
// and the Latin, Roman and Nashville forms, alone or over a whole chart line.
namespace corvantix::music
{
    struct ParsedChord
    {
        std::string root;     // A-G with an optional "#" or "b"
        std::string quality;  // everything between root and bass, as written; may be empty
        std::string bass;     // slash bass note, or empty
    };

    enum class NotationSystem : std::uint8_t { American = 0, Latin = 1, Roman = 2, Nashville = 3 };

    /** Whole-text match of root, quality and an optional trailing slash bass, without
        accidental normalisation. A line break in the text means no match. */
    std::optional<ParsedChord> matchChordSymbol (std::string_view chord);

    /** Whether the quality begins minor-like: "m" not followed by "aj", "min", "dim", "°", "ø". */
    bool isMinorQuality (std::string_view quality);

    /** Pitch class 0-11 of a note name (Unicode signs accepted), or -1. */
    int noteToPitchClass (std::string_view note);

    std::optional<ParsedChord> parseChord (std::string_view chord);
    std::string transposeNote (std::string_view note, int semitones, bool preferFlats);
    std::string transposeChord (std::string_view chord, int semitones, bool preferFlats);
    std::string toLatinNotation (std::string_view chord);
    std::string toRomanNotation (std::string_view chord, int keyIndex);
    std::string toNashvilleNotation (std::string_view chord, int keyIndex);

    /** Converts every chord of the line; everything else is copied byte for byte. */
    std::string transformChordLine (std::string_view line, int semitones, NotationSystem notation, int keyIndex,
                                    bool preferFlats);
}
