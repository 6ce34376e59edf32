/*
 * Splits a chord symbol into root, quality and bass and writes it back transposed, or as Latin
 * syllables, Roman numerals or Nashville numbers. The writers read through readChord, which turns
 * down words that only look like chords; text that cannot be read comes back as given. Notes are
 * handled as pitch classes: noteValue turns a name into a number, which is shifted and then used
 * as an index into a table of twelve names. transformChordLine applies the chosen form to the
 * chord tokens of a line and copies the rest.
 */
#include "core/chords/ChordSymbols.h"

#include "core/chords/ChordLineToken.h"
#include "core/chords/ChordToken.h"
#include "core/chords/KeyNames.h"
#include "core/chords/MusicText.h"

#include <array>

namespace corvantix::music
{
    namespace
    {
        bool isLetter (char c) { return c >= 'A' && c <= 'G'; }
        bool isAcc (char c) { return c == '#' || c == 'b'; }

        // Matches ASCII names exactly. The table holds A to G plain, with "#" and with "b", so a
        // root or bass produced by matchChordSymbol has a value. Unicode signs and double
        // accidentals give -1.
        int noteValue (std::string_view name)
        {
            struct Entry { std::string_view name; int value; };
            static constexpr Entry kValues[] = {
                { "C", 0 }, { "C#", 1 }, { "Db", 1 }, { "D", 2 }, { "D#", 3 }, { "Eb", 3 }, { "E", 4 },
                { "Fb", 4 }, { "F", 5 }, { "E#", 5 }, { "F#", 6 }, { "Gb", 6 }, { "G", 7 }, { "G#", 8 },
                { "Ab", 8 }, { "A", 9 }, { "A#", 10 }, { "Bb", 10 }, { "B", 11 }, { "Cb", 11 }, { "B#", 0 },
            };
            for (const auto& e : kValues)
                if (e.name == name) return e.value;
            return -1;
        }

        // Indexed by semitones above the key. Steps outside the major scale are spelled with a
        // flat: in key 0, F# has index 6 and reads as flat V.
        constexpr std::array<std::string_view, 12> kRomanNumerals { "I", "\xE2\x99\xADII", "II", "\xE2\x99\xADIII", "III", "IV",
                                                                    "\xE2\x99\xADV", "V", "\xE2\x99\xADVI", "VI", "\xE2\x99\xADVII", "VII" };
        // The literals are split before the digit because a hex escape takes in all hex digits
        // that follow it; "\xAD" and "2" written together would form one escape.
        constexpr std::array<std::string_view, 12> kNashville { "1", "\xE2\x99\xAD" "2", "2", "\xE2\x99\xAD" "3", "3", "4",
                                                                "\xE2\x99\xAD" "5", "5", "\xE2\x99\xAD" "6", "6", "\xE2\x99\xAD" "7", "7" };

        std::string_view latinSyllable (char letter)
        {
            switch (letter)
            {
                case 'C': return "Do";
                case 'D': return "Re";
                case 'E': return "Mi";
                case 'F': return "Fa";
                case 'G': return "Sol";
                case 'A': return "La";
                default: return "Si";
            }
        }

        // The note must be a name noteValue knows, since -1 would be taken for a pitch and give a
        // believable degree. The difference can be negative and has to wrap: G (7) in key 9 is -2,
        // which is degree 10, flat VII.
        std::size_t degreeOf (std::string_view note, int keyIndex)
        {
            return static_cast<std::size_t> (pitchClassOf (static_cast<long long> (noteValue (note)) - keyIndex));
        }

        // A word such as "Coro" or "Amen" matches the chord pattern as a root and a quality;
        // moving it would rewrite lyrics and headings. A quality that opens with letters
        // must open with the words chord qualities are written with, in every spelling in
        // use ("mi7", "ma7", "dom7", "minor", "Maj7" ...).
        bool qualityOpensLikeAChord (std::string_view quality)
        {
            // Only the leading letters are checked. "7sus4" has none and passes at once; the "oro"
            // of "Coro" fails because it does not split into the words.
            std::size_t n = 0;
            while (n < quality.size() && ((quality[n] >= 'a' && quality[n] <= 'z') || (quality[n] >= 'A' && quality[n] <= 'Z'))) ++n;
            static constexpr std::string_view kWords[] = { "m",   "mi",  "min", "minor", "ma",  "maj", "major", "M",
                                                           "Ma",  "MA",  "Maj", "MAJ",   "dim", "aug", "sus",   "add",
                                                           "alt", "dom", "omit", "no" };
            constexpr std::size_t kWindow = 8;  // longer than the longest word
            bool reach[kWindow] = { true };     // reach[k % kWindow]: the first k letters split into words
            for (std::size_t k = 1; k <= n; ++k)
            {
                bool ok = false;
                for (const auto w : kWords)
                    if (! ok && w.size() <= k && quality.substr (k - w.size(), w.size()) == w)
                        ok = reach[(k - w.size()) % kWindow];
                // A slot is overwritten after eight steps, and the longest word looks back five,
                // so the slots read above are still current. "madd" is reached as "m" and then
                // "add".
                reach[k % kWindow] = ok;
            }
            return reach[n % kWindow];
        }

        // "mi7", "minor" and "min7" are minor; "ma7" is major ("madd9" is m + add9).
        bool readsMinor (std::string_view q)
        {
            // isMinorQuality treats an "m" not followed by "aj" as minor, so "ma7" has to be
            // caught before it is asked.
            if (q.substr (0, 2) == "ma" && q.substr (0, 4) != "madd")
                return false;
            return isMinorQuality (q);
        }

        std::string_view withoutMinorWord (std::string_view q)
        {
            // Longest word first: trying "m" earlier would leave "inor7" from "minor7".
            for (const std::string_view w : { "minor", "min", "mi", "m" })
                if (q.substr (0, w.size()) == w)
                    return q.substr (w.size());
            return q;
        }

        std::optional<ParsedChord> readChord (std::string_view chord)
        {
            auto p = parseChord (chord);
            if (p && ! qualityOpensLikeAChord (p->quality))
                return std::nullopt;
            return p;
        }

        // Changes ASCII letters only, so the UTF-8 bytes of a flat sign in front of a numeral
        // survive.
        std::string lowerAscii (std::string_view s)
        {
            std::string o (s);
            for (auto& c : o)
                if (c >= 'A' && c <= 'Z') c = static_cast<char> (c - 'A' + 'a');
            return o;
        }
    }

    std::optional<ParsedChord> matchChordSymbol (std::string_view s)
    {
        if (s.empty() || ! isLetter (s[0]))
            return std::nullopt;
        // "." in the quality does not cross a line break.
        if (s.find_first_of ("\r\n") != std::string_view::npos)
            return std::nullopt;
        // An accidental right after the letter belongs to the root: "Bb7" is Bb with quality "7".
        const std::size_t rootLen = (s.size() > 1 && isAcc (s[1])) ? 2 : 1;
        const auto rest = s.substr (rootLen);
        ParsedChord out { std::string (s.substr (0, rootLen)), {}, {} };

        // The quality is lazy: the shortest one after which a slash bass ends the text.
        const auto n = rest.size();
        // "D/F#" leaves "/F#" after the root and ends here with an empty quality. "C6/9" fits
        // neither slash branch, because 9 is no note letter, and keeps "6/9" as its quality.
        if (n >= 3 && rest[n - 3] == '/' && isLetter (rest[n - 2]) && isAcc (rest[n - 1]))
        {
            out.quality = std::string (rest.substr (0, n - 3));
            out.bass = std::string (rest.substr (n - 2));
        }
        else if (n >= 2 && rest[n - 2] == '/' && isLetter (rest[n - 1]))
        {
            out.quality = std::string (rest.substr (0, n - 2));
            out.bass = std::string (rest.substr (n - 1));
        }
        else
        {
            out.quality = std::string (rest);
        }
        return out;
    }

    bool isMinorQuality (std::string_view q)
    {
        if (q.substr (0, 3) == "min" || q.substr (0, 3) == "dim") return true;
        if (q.substr (0, 2) == "\xC2\xB0" || q.substr (0, 2) == "\xC3\xB8") return true;
        return ! q.empty() && q[0] == 'm' && q.substr (1, 2) != "aj";
    }

    // noteValue knows only "#" and "b", so Unicode signs are replaced first.
    int noteToPitchClass (std::string_view note) { return noteValue (normalizeAccidentals (note)); }

    // The returned parts carry "#" and "b" even where the input had Unicode signs, and so do the
    // chords written from them.
    std::optional<ParsedChord> parseChord (std::string_view chord)
    {
        return matchChordSymbol (normalizeAccidentals (chord));
    }

    // Expects ASCII accidentals; an unknown name is returned unchanged. Negative shifts rely on
    // the wrap: D (2) moved by -3 is -1, pitch class 11.
    std::string transposeNote (std::string_view note, int semitones, bool preferFlats)
    {
        const auto v = noteValue (note);
        if (v < 0)
            return std::string (note);
        const auto pc = static_cast<std::size_t> (pitchClassOf (static_cast<long long> (v) + semitones));
        return std::string (preferFlats ? kChromaticKeysFlats[pc] : kChromaticKeysSharps[pc]);
    }

    std::string transposeChord (std::string_view chord, int semitones, bool preferFlats)
    {
        // With preferFlats a shift of zero still goes on, so that sharps are respelled as flats.
        if (semitones == 0 && ! preferFlats)
            return std::string (chord);

        // Has to come before readChord, which would accept "C-G" as root C with quality "-G" and
        // move only the C.
        if (isChordRun (chord))
        {
            // Makes the same choice as isChordRun, so the pieces cut here are the ones it has
            // checked.
            const char joiner = chord.find ('-') != std::string_view::npos ? '-' : ',';
            std::string out;
            out.reserve (chord.size() + 8);
            std::size_t start = 0;
            while (true)
            {
                const auto end = chord.find (joiner, start);
                out += transposeChord (chord.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start),
                                       semitones, preferFlats);
                if (end == std::string_view::npos) break;
                out.push_back (joiner);
                start = end + 1;
            }
            return out;
        }

        if (const auto p = readChord (chord))
        {
            auto out = transposeNote (p->root, semitones, preferFlats) + p->quality;
            if (! p->bass.empty())
                out += "/" + transposeNote (p->bass, semitones, preferFlats);
            return out;
        }

        // Reached by tokens such as "(Am)", which do not begin with a root letter. Recursing only
        // when the core differs from the input means the text gets shorter each time, so the
        // recursion ends.
        const auto c = classifyChordLineToken (chord);
        if (c.kind == ChordLineToken::Kind::chord && c.core != chord)
            return c.lead + transposeChord (c.core, semitones, preferFlats) + c.trail;
        return std::string (chord);
    }

    std::string toLatinNotation (std::string_view chord)
    {
        const auto p = readChord (chord);
        if (! p)
            return std::string (chord);
        // Only the letter is replaced; the accidental behind it is kept. "Bbm7/Ab" becomes
        // "Sibm7/Lab".
        auto out = std::string (latinSyllable (p->root[0])) + p->root.substr (1) + p->quality;
        if (! p->bass.empty())
            out += "/" + std::string (latinSyllable (p->bass[0])) + p->bass.substr (1);
        return out;
    }

    std::string toRomanNotation (std::string_view chord, int keyIndex)
    {
        const auto p = readChord (chord);
        if (! p)
            return std::string (chord);
        std::string numeral (kRomanNumerals[degreeOf (p->root, keyIndex)]);
        std::string_view suffix = p->quality;
        // Lower case already says minor, so the minor word is dropped: "Am" in key 0 is degree 9
        // and becomes "vi". "dim" is not such a word and stays, so "Bdim" gives "viidim".
        if (readsMinor (p->quality))
        {
            numeral = lowerAscii (numeral);
            suffix = withoutMinorWord (suffix);
        }
        auto out = numeral + std::string (suffix);
        // The bass is measured from the key, not from the chord's root, and stays in upper case:
        // "Am/C" in key 0 gives "vi/I".
        if (! p->bass.empty())
            out += "/" + std::string (kRomanNumerals[degreeOf (p->bass, keyIndex)]);
        return out;
    }

    std::string toNashvilleNotation (std::string_view chord, int keyIndex)
    {
        const auto p = readChord (chord);
        if (! p)
            return std::string (chord);
        // Unlike the Roman form, the number has no case to show minor, so the quality is kept
        // whole: "Am" in key 0 gives "6m".
        auto out = std::string (kNashville[degreeOf (p->root, keyIndex)]) + p->quality;
        if (! p->bass.empty())
            out += "/" + std::string (kNashville[degreeOf (p->bass, keyIndex)]);
        return out;
    }

    std::string transformChordLine (std::string_view line, int semitones, NotationSystem notation, int keyIndex,
                                    bool preferFlats)
    {
        // Used by the Roman and Nashville forms, which take the chord as written and shift the key
        // instead. With keyIndex 0 and semitones 2, a written D becomes "I".
        const int reference = pitchClassOf (static_cast<long long> (keyIndex) + semitones);
        std::string out;
        out.reserve (line.size());
        std::size_t i = 0;
        while (i < line.size())
        {
            // Whitespace is copied byte by byte, so tabs and runs of spaces are not collapsed.
            if (detail::isWhite (line[i])) { out.push_back (line[i++]); continue; }
            auto j = i;
            while (j < line.size() && ! detail::isWhite (line[j])) ++j;
            const auto token = line.substr (i, j - i);
            i = j;

            const auto c = classifyChordLineToken (token);
            if (c.kind != ChordLineToken::Kind::chord) { out.append (token); continue; }
            // Decorations go back around the converted core, so "(Am)" keeps its parentheses in
            // each notation.
            out += c.lead;
            switch (notation)
            {
                case NotationSystem::American: out += transposeChord (c.core, semitones, preferFlats); break;
                case NotationSystem::Latin: out += toLatinNotation (transposeChord (c.core, semitones, preferFlats)); break;
                case NotationSystem::Roman: out += toRomanNotation (c.core, reference); break;
                case NotationSystem::Nashville: out += toNashvilleNotation (c.core, reference); break;
            }
            out += c.trail;
        }
        return out;
    }
}
