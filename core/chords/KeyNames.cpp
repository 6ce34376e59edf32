/*
 * Reads a written key name into a pitch class and derives the spelling, transposed index and mode
 * from that. normalizeKeyToIndex is the centre: it composes accents, trims, drops a trailing mode
 * word, then tries the syllable names (DO, RE, MI) and after them the single letters A to G. Both
 * branches end in resolveToChromatic, which turns flats and rare sharps into an index of the sharp
 * table. The other key readers call it and differ in what they add or in how they report a name
 * that cannot be read.
 */
#include "core/chords/KeyNames.h"

#include "core/chords/MusicText.h"
#include "core/chords/Sanitizer.h"

namespace corvantix::music
{
    namespace
    {
        char lower (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }
        char upper (char c) { return (c >= 'a' && c <= 'z') ? static_cast<char> (c - 'a' + 'A') : c; }

        std::string toLower (std::string_view s) { std::string o (s); for (auto& c : o) c = lower (c); return o; }
        std::string toUpper (std::string_view s) { std::string o (s); for (auto& c : o) c = upper (c); return o; }

        // Only the text is folded, so word must be given in lower case.
        bool endsWithFolded (std::string_view text, std::string_view word)
        {
            if (text.size() < word.size()) return false;
            const auto tail = text.substr (text.size() - word.size());
            for (std::size_t i = 0; i < word.size(); ++i)
                if (lower (tail[i]) != word[i]) return false;
            return true;
        }

        int chromaticIndex (std::string_view name)
        {
            for (std::size_t i = 0; i < kChromaticKeysSharps.size(); ++i)
                if (kChromaticKeysSharps[i] == name) return static_cast<int> (i);
            return -1;
        }

        // Names in the sharp table match directly; the pairs cover the rest, so each letter A to
        // G, alone or with one "#" or "b", has an index. "Bb" goes through "A#" to 10, and "Cb"
        // through "B" to 11.
        std::optional<int> resolveToChromatic (std::string_view name)
        {
            if (const auto i = chromaticIndex (name); i != -1)
                return i;
            struct Pair { std::string_view from, to; };
            static constexpr Pair enharmonic[] = { { "Db", "C#" }, { "Eb", "D#" }, { "Fb", "E" }, { "Gb", "F#" }, { "Ab", "G#" },
                                                   { "Bb", "A#" }, { "Cb", "B" }, { "E#", "F" }, { "B#", "C" } };
            for (const auto& p : enharmonic)
                if (p.from == name) return chromaticIndex (p.to);
            return std::nullopt;
        }

        // "DÓ", "dó", "RÉ", "Fá#", "LÁ" lose their accent; no other letter or accent is folded.
        std::string sinAcentoLatino (std::string_view text)
        {
            // The accented vowels handled here are two bytes in UTF-8, with 0xC3 as the lead. The
            // casts matter because char may be signed, and a negative value would never equal
            // 0xC3.
            if (text.size() < 3 || static_cast<unsigned char> (text[1]) != 0xC3)
                return std::string (text);
            const auto v = static_cast<unsigned char> (text[2]);
            char plain = 0;
            switch (upper (text[0]))
            {
                case 'D': plain = v == 0xB3 ? 'o' : v == 0x93 ? 'O' : 0; break;
                case 'R': plain = v == 0xA9 ? 'e' : v == 0x89 ? 'E' : 0; break;
                case 'F':
                case 'L': plain = v == 0xA1 ? 'a' : v == 0x81 ? 'A' : 0; break;
                default: break;
            }
            if (plain == 0)
                return std::string (text);
            std::string out;
            out.reserve (text.size() - 1);
            out.push_back (text[0]);
            out.push_back (plain);
            // Letter and two-byte vowel took three bytes, so the rest starts at 3: "Dó#" (44 C3 B3
            // 23) becomes "Do#".
            out.append (text.substr (3));
            return out;
        }

        bool restIsMinorMark (std::string_view rest) { return toLower (detail::trim (rest)) == "m"; }
    }

    int pitchClassOf (long long value)
    {
        // The remainder takes the sign of value, so it lies between -11 and 11 and a negative one
        // needs one more octave: -13 gives -1, then 11.
        const auto r = static_cast<int> (value % 12);
        return r < 0 ? r + 12 : r;
    }

    std::size_t modeSuffixStart (std::string_view text)
    {
        static constexpr std::string_view kWords[] = { "mayor", "major", "menor", "minor", "maj", "min" };
        for (const auto w : kWords)
        {
            if (! endsWithFolded (text, w)) continue;
            // No blank is required before the word: "Dmin" gives 1, and "La menor" gives 2 after
            // stepping back over the space. Text that is only a mode word gives 0.
            auto start = text.size() - w.size();
            while (start > 0 && detail::isWhite (text[start - 1])) --start;
            return start;
        }
        return std::string_view::npos;
    }

    bool hasMinorSuffix (std::string_view text)
    {
        return endsWithFolded (text, "menor") || endsWithFolded (text, "minor") || endsWithFolded (text, "min");
    }

    // Expects text already in upper case, where a flat sign has become "B" and a minor mark "M";
    // so "BBM" stands for "Bbm".
    bool isCompactUpperKey (std::string_view t)
    {
        if (t.empty() || t[0] < 'A' || t[0] > 'G') return false;
        std::size_t i = 1;
        if (i < t.size() && (t[i] == '#' || t[i] == 'B')) ++i;
        if (i < t.size() && t[i] == 'M') ++i;
        return i == t.size();
    }

    std::optional<int> normalizeKeyToIndex (std::string_view key)
    {
        // Composing must come before the accent is dropped, since sinAcentoLatino knows only the
        // composed vowels and would miss an "o" followed by a separate U+0301.
        const auto composed = chord_import::sanitizer::normalize_unicode_nfc_lite (key);
        auto text = sinAcentoLatino (detail::trim (composed));
        if (text.empty())
            return std::nullopt;

        if (const auto m = modeSuffixStart (text); m != std::string_view::npos)
            text.erase (m);
        const std::string stripped (detail::trim (text));
        const auto upperText = toUpper (stripped);
        // Reached with nothing left when the key was just a mode word, such as "menor".
        if (upperText.empty())
            return std::nullopt;

        struct Syllable { std::string_view name; char letter; };
        static constexpr Syllable latinSorted[] = { { "SOL", 'G' }, { "DO", 'C' }, { "RE", 'D' }, { "MI", 'E' },
                                                    { "FA", 'F' }, { "LA", 'A' }, { "SI", 'B' } };
        // Syllables go before letters. The tail is cut from stripped, not upperText, which works
        // because upper-casing ASCII keeps the length. "SIb" leaves "b", becomes "Bb" and gives
        // 10; "Lam" leaves a minor mark that is dropped and gives 9.
        for (const auto& syl : latinSorted)
        {
            if (upperText.compare (0, syl.name.size(), syl.name) != 0)
                continue;
            auto rest = detail::trim (std::string_view (stripped).substr (syl.name.size()));
            std::string accidental;
            if (! rest.empty() && (rest[0] == '#' || rest[0] == 'b' || rest[0] == 'B'))
            {
                accidental = rest[0] == '#' ? "#" : "b";
                rest.remove_prefix (1);
            }
            if (restIsMinorMark (rest))
                rest = {};
            // Anything left over means the syllable was not the whole name, so "Dom7" falls
            // through and ends as no key.
            if (! rest.empty())
                continue;
            return resolveToChromatic (std::string (1, syl.letter) + accidental);
        }

        if (isCompactUpperKey (upperText))
        {
            const char letter = upperText[0];
            auto rest = detail::trim (std::string_view (stripped).substr (1));
            std::string accidental;
            if (! rest.empty() && (rest[0] == 'b' || rest[0] == '#'))
            {
                accidental = std::string (1, rest[0]);
                rest.remove_prefix (1);
            }
            else if (! rest.empty() && rest[0] == 'B')
            {
                const auto after = toLower (detail::trim (rest.substr (1)));
                if (after.empty() || after == "m")
                {
                    accidental = "b";
                    rest.remove_prefix (1);
                }
            }
            if (restIsMinorMark (rest))
                rest = {};
            if (detail::trim (rest).empty())
                return resolveToChromatic (std::string (1, letter) + accidental);
        }
        return std::nullopt;
    }

    std::string normalizeKeyToString (std::string_view key)
    {
        const auto i = normalizeKeyToIndex (key);
        return i ? std::string (kChromaticKeysSharps[static_cast<std::size_t> (*i)]) : std::string();
    }

    std::optional<int> getEffectiveKeyIndex (std::string_view key, int semitones)
    {
        const auto i = normalizeKeyToIndex (key);
        if (! i) return std::nullopt;
        // Summed in 64 bits: a count near the int limits must not overflow.
        return pitchClassOf (static_cast<long long> (*i) + semitones);
    }

    // The mode is read from the given key because the index drops it. A final "m" counts only in
    // lower case: "Am" gives 9 and true, "AM" gives 9 and false.
    std::optional<std::pair<int, bool>> normalizeKeyAndMode (std::string_view key)
    {
        const auto i = normalizeKeyToIndex (key);
        if (! i) return std::nullopt;
        const auto trimmed = detail::trim (key);
        const bool minor = hasMinorSuffix (trimmed) || (! trimmed.empty() && trimmed.back() == 'm');
        return std::make_pair (*i, minor);
    }

    // The fallback 0 is also the index of C, so a caller that must tell them apart needs
    // normalizeKeyToIndex.
    int getSongKeyIndex (const std::string* key)
    {
        if (key == nullptr || key->empty())
            return 0;
        return normalizeKeyToIndex (*key).value_or (0);
    }
}
