#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Key names typed by people or taken from sheets ("Bb", "F#m", "La menor", "Dó") read
// as a key index: the pitch class of the tonic, 0 to 11 with C = 0.
namespace corvantix::music
{
    inline constexpr std::array<std::string_view, 12> kChromaticKeysSharps { "C", "C#", "D", "D#", "E", "F",
                                                                             "F#", "G", "G#", "A", "A#", "B" };
    inline constexpr std::array<std::string_view, 12> kChromaticKeysFlats { "C", "Db", "D", "Eb", "E", "F",
                                                                            "Gb", "G", "Ab", "A", "Bb", "B" };

    std::optional<int> normalizeKeyToIndex (std::string_view key);

    /** The sharp spelling of the key's tonic, or empty when it is no key. */
    std::string normalizeKeyToString (std::string_view key);

    /** The key moved by any number of semitones, reduced into 0 to 11. */
    std::optional<int> getEffectiveKeyIndex (std::string_view key, int semitones);

    /** The key index and whether the key is minor. */
    std::optional<std::pair<int, bool>> normalizeKeyAndMode (std::string_view key);

    /** 0 for a null, empty or unusable key; else its index. */
    int getSongKeyIndex (const std::string* key);

    /** Reduces any integer into 0 to 11 without overflow. */
    int pitchClassOf (long long value);

    // The mode-word forms, matched by hand (linear in the blanks before the word).
    /** Where a trailing "white space, then mayor|major|menor|minor|maj|min" (ASCII case
        folded) starts, or npos. */
    std::size_t modeSuffixStart (std::string_view text);
    /** Whether the text ends with "menor", "minor" or "min", ASCII case folded. */
    bool hasMinorSuffix (std::string_view text);
    /** Whether the whole text is a letter A-G, an optional "#" or "B", an optional "M". */
    bool isCompactUpperKey (std::string_view text);
}
