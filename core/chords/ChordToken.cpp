/*
 * Decides whether a token is a chord symbol by consuming it from left to right: root, quality run,
 * altered degrees, parenthesised groups, slash bass, with nothing left over. isChordToken applies
 * the length limits, rewrites Unicode accidentals if there may be some, and calls
 * chordTokenGrammarMatches, which reads the root and leaves the rest to matchesAfterRoot. The
 * helpers take positions in the same view and copy no text.
 */
#include "core/chords/ChordToken.h"

#include "core/chords/MusicText.h"

#include <array>

namespace corvantix::music
{
    namespace
    {
        using detail::isDigit;

        // A new word must have at most three bytes, because isQualityRun looks back no further,
        // and its bytes must be accepted by isQualityRunByte, or the run would stop inside it.
        constexpr std::array<std::string_view, 11> kQualityWords { "maj", "min", "m", "dim", "aug", "sus", "add",
                                                                   "\xC2\xB0", "\xC3\xB8", "+", "M" };
        constexpr std::array<std::string_view, 9> kParenWords { "maj", "min", "m", "dim", "aug", "sus", "add", "omit", "no" };

        // pos must not exceed s.size(), or the unsigned subtraction wraps around.
        bool startsWith (std::string_view s, std::size_t pos, std::string_view w)
        {
            return s.size() - pos >= w.size() && s.compare (pos, w.size(), w) == 0;
        }

        // Bytes that may appear in the run of quality words and digits. None of them can
        // start what follows the run ("#", "b", "(", "/"), so the run ends at the first
        // byte outside this set.
        bool isQualityRunByte (unsigned char c)
        {
            if (isDigit (static_cast<char> (c))) return true;
            switch (c)
            {
                // The two-byte signs are admitted here as single bytes; isQualityRun then refuses
                // a half or a wrong pairing, since it compares whole words.
                case 'm': case 'a': case 'j': case 'i': case 'n': case 'd': case 'u': case 'g': case 's':
                case '+': case 'M': case 0xC2: case 0xB0: case 0xC3: case 0xB8:
                    return true;
                default:
                    return false;
            }
        }

        // Whether [from, to) splits into quality words and single digits. The words are at
        // most three bytes long, so a window of the last four positions is enough.
        bool isQualityRun (std::string_view s, std::size_t from, std::size_t to)
        {
            bool reach[4] = { true, false, false, false };  // reach[k % 4]: [from, from + k) splits
            for (std::size_t k = 1; k <= to - from; ++k)
            {
                const auto end = from + k;
                // For "maj7", "m" makes position 1 reachable, "maj" makes 3 reachable from 0, and
                // the digit 7 makes 4 reachable from 3. An empty range counts as a valid run.
                bool ok = isDigit (s[end - 1]) && reach[(k - 1) % 4];
                for (const auto w : kQualityWords)
                    if (! ok && w.size() <= k && startsWith (s, end - w.size(), w))
                        ok = reach[(k - w.size()) % 4];
                reach[k % 4] = ok;
            }
            return reach[(to - from) % 4];
        }

        bool isRootLetter (char c) { return c >= 'A' && c <= 'G'; }
        bool isAccidental (char c) { return c == '#' || c == 'b'; }

        // One "(word? [#b]? [+-]? d{1,2})" group at pos; returns its end or npos.
        std::size_t parenGroupEnd (std::string_view s, std::size_t pos)
        {
            // Reads the part after the optional word, up to and including ")". One or two digits
            // are required, so "(sus)" and "(123)" both fail.
            auto tryFrom = [&] (std::size_t i) -> std::size_t
            {
                if (i < s.size() && isAccidental (s[i])) ++i;
                if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
                if (i >= s.size() || ! isDigit (s[i])) return std::string_view::npos;
                ++i;
                if (i < s.size() && isDigit (s[i])) ++i;
                if (i >= s.size() || s[i] != ')') return std::string_view::npos;
                return i + 1;
            };
            if (auto end = tryFrom (pos + 1); end != std::string_view::npos)
                return end;
            // A word that matches but leads nowhere does not end the search: in "(maj7)" the "m"
            // alone would leave "aj7", while "maj" leaves "7)".
            for (const auto w : kParenWords)
                if (startsWith (s, pos + 1, w))
                    if (auto end = tryFrom (pos + 1 + w.size()); end != std::string_view::npos)
                        return end;
            return std::string_view::npos;
        }

        bool matchesAfterRoot (std::string_view s, std::size_t i)
        {
            auto runEnd = i;
            while (runEnd < s.size() && isQualityRunByte (static_cast<unsigned char> (s[runEnd]))) ++runEnd;
            if (! isQualityRun (s, i, runEnd))
                return false;
            i = runEnd;

            while (i < s.size() && isAccidental (s[i]))
            {
                // An altered degree needs one or two digits, as in "b5" or "#11". The quality run
                // is not resumed afterwards, so "C7b9sus4" is refused.
                if (i + 1 >= s.size() || ! isDigit (s[i + 1])) return false;
                i += 2;
                if (i < s.size() && isDigit (s[i])) ++i;
            }
            while (i < s.size() && s[i] == '(')
            {
                const auto end = parenGroupEnd (s, i);
                if (end == std::string_view::npos) return false;
                i = end;
            }
            if (i < s.size() && s[i] == '/')
            {
                // The slash must introduce a note, so "C6/9" is not a chord token here.
                if (i + 1 >= s.size() || ! isRootLetter (s[i + 1])) return false;
                i += 2;
                if (i < s.size() && isAccidental (s[i])) ++i;
            }
            // Leftover bytes mean the token is not a chord, however well it began.
            return i == s.size();
        }
    }

    std::string normalizeAccidentals (std::string_view text)
    {
        std::string out;
        // Replacing a sign turns three bytes into one, so the output fits in the reserved space.
        out.reserve (text.size());
        for (std::size_t i = 0; i < text.size();)
        {
            if (startsWith (text, i, "\xE2\x99\xAF")) { out.push_back ('#'); i += 3; }
            else if (startsWith (text, i, "\xE2\x99\xAD")) { out.push_back ('b'); i += 3; }
            else out.push_back (text[i++]);
        }
        return out;
    }

    bool chordTokenGrammarMatches (std::string_view s)
    {
        if (s.empty() || ! isRootLetter (s[0]))
            return false;
        // The accidental is first read as part of the root: "Cb5" matches as Cb with a 5.
        if (s.size() > 1 && isAccidental (s[1]) && matchesAfterRoot (s, 2))
            return true;
        return matchesAfterRoot (s, 1);
    }

    bool isChordToken (std::string_view token)
    {
        // A UTF-16 unit needs at most three bytes in UTF-8, so valid text over 60 bytes is also
        // over 20 units and can be refused without counting.
        if (token.empty() || token.size() > 60)
            return false;
        std::size_t utf16Units = 0;
        for (const char ch : token)
        {
            const auto c = static_cast<unsigned char> (ch);
            if (c >= 0x80 && c <= 0xBF) continue;
            // Lead bytes F0 to F4 start characters that take a surrogate pair in UTF-16, hence two
            // units.
            utf16Units += (c >= 0xF0 && c <= 0xF4) ? 2 : 1;
        }
        if (utf16Units > 20)
            return false;
        // Both signs begin with the byte 0xE2; a token without it needs no rewritten copy.
        if (token.find ('\xE2') == std::string_view::npos)
            return chordTokenGrammarMatches (token);
        return chordTokenGrammarMatches (normalizeAccidentals (token));
    }
}
