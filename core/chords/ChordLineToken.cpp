/*
 * Sorts the tokens of a chart line into separators, repeat marks, chords and other text, and
 * judges whole lines from the result. A token is first tested as it stands; if nothing fits,
 * decorations are peeled off in stages and the remainder is tested again. isChordLine and
 * hasChordTokens split a line on whitespace and send the tokens through classifyChordLineToken, so
 * both levels follow the same rules. No state is kept between calls.
 */
#include "core/chords/ChordLineToken.h"

#include "core/chords/ChordToken.h"
#include "core/chords/IndicacionDeFila.h"
#include "core/chords/MusicText.h"

#include <vector>

namespace corvantix::music
{
    namespace
    {
        using Kind = ChordLineToken::Kind;

        // Length of the separator character at pos, or 0.
        std::size_t separatorAt (std::string_view s, std::size_t pos)
        {
            // pos must be below s.size(): the byte is read unchecked.
            const char c = s[pos];
            if (c == '-' || c == '/' || c == '>' || c == '|')
                return 1;
            if (s.size() - pos >= 3)
            {
                const auto three = s.substr (pos, 3);
                if (three == "\xE2\x80\x93" || three == "\xE2\x80\x94" || three == "\xE2\x86\x92")
                    return 3;
            }
            return 0;
        }
    }

    bool isChordSeparator (std::string_view token)
    {
        if (token.empty())
            return false;
        for (std::size_t i = 0; i < token.size();)
        {
            const auto n = separatorAt (token, i);
            if (n == 0) return false;
            // Advances by the whole character, so a three-byte arrow is not entered halfway. "|->"
            // passes in three steps, while "-7" fails at the 7.
            i += n;
        }
        return true;
    }

    bool isRepetitionToken (std::string_view token)
    {
        if (token.size() != 2 && token.size() != 3)
            return false;
        const auto isX = [] (char c) { return c == 'x' || c == 'X'; };
        const bool front = isX (token.front()), back = isX (token.back());
        // Equal ends reject "12", "xx" and "x2x" together. "xx2" gets past this test and fails on
        // the digit check below.
        if (front == back)
            return false;
        const auto digits = front ? token.substr (1) : token.substr (0, token.size() - 1);
        for (const char c : digits)
            if (! detail::isDigit (c))
                return false;
        return true;
    }

    bool isChordRun (std::string_view token)
    {
        if (token.empty())
            return false;
        // The hyphen takes precedence: "C-G,D" is cut only at "-", then fails because "G,D" is not
        // a single chord token.
        char joiner = 0;
        if (token.find ('-') != std::string_view::npos) joiner = '-';
        else if (token.find (',') != std::string_view::npos) joiner = ',';
        else return false;

        std::size_t pieces = 0, start = 0;
        while (true)
        {
            const auto end = token.find (joiner, start);
            const auto piece = token.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start);
            // An empty piece refuses the whole token, so "C-" and "C--G" are not runs.
            if (piece.empty() || ! isChordToken (piece))
                return false;
            ++pieces;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        return pieces >= 2;
    }

    ChordLineToken classifyChordLineTokenWith (std::string_view token,
                                               const std::function<bool (std::string_view)>& isChord)
    {
        ChordLineToken out;
        out.core = std::string (token);
        if (token.empty())
            return out;
        // The caller's isChord may accept any text, so separators and repeat marks are settled
        // before it is asked.
        if (isChordSeparator (token)) { out.kind = Kind::separator; return out; }
        if (isRepetitionToken (token)) { out.kind = Kind::repetition; return out; }
        if (isChord (token) || isChordRun (token)) { out.kind = Kind::chord; return out; }

        const auto n = token.size();
        // Tests the bytes [f, t) and fills in the result only on success. A failed attempt leaves
        // kind as other and the whole token in core, ready for the next stage or the final return.
        auto trial = [&] (std::size_t f, std::size_t t)
        {
            if (f >= t) return false;
            const auto piece = token.substr (f, t - f);
            Kind kind;
            if (isRepetitionToken (piece)) kind = Kind::repetition;
            else if (isChord (piece) || isChordRun (piece)) kind = Kind::chord;
            else return false;
            out.kind = kind;
            out.lead = std::string (token.substr (0, f));
            out.core = std::string (piece);
            out.trail = std::string (token.substr (t));
            return true;
        };

        std::size_t b = 0;
        while (b < n && (token[b] == '|' || token[b] == '/')) ++b;
        std::size_t e = n;
        while (e > b && (token[e - 1] == '|' || token[e - 1] == '/')) --e;
        // "|G/" ends here with lead "|", core "G" and trail "/".
        if ((b != 0 || e != n) && trial (b, e))
            return out;

        auto b2 = b, e2 = e;
        // At most one parenthesis is peeled per side, and either may be missing, so "(Am" and
        // "Am)" both yield "Am".
        if (b < n && token[b] == '(') b2 = b + 1;
        if (e > b2 && token[e - 1] == ')') e2 = e - 1;
        if (b2 != b || e2 != e)
        {
            if (trial (b2, e2)) return out;
            if (e2 <= b2) return out;
        }
        else if (e2 <= b2)
        {
            return out;
        }

        // Punctuation is trimmed inside the closing parenthesis: "(Am,)" gives lead "(", core "Am"
        // and trail ",)".
        auto d = e2;
        while (d > b2 && (token[d - 1] == ',' || token[d - 1] == '.' || token[d - 1] == ';')) --d;
        if (d != e2 && trial (b2, d))
            return out;
        return out;
    }

    ChordLineToken classifyChordLineToken (std::string_view token)
    {
        return classifyChordLineTokenWith (token, [] (std::string_view t) { return isChordToken (t); });
    }

    bool isChordLine (std::string_view line)
    {
        auto all = detail::splitWhitespace (detail::trim (line));
        if (all.empty())
            return false;
        // Brackets around the whole line are unwrapped in a loop, so deep nesting costs no stack.
        std::size_t first = 0, last = all.size();
        // Requiring three tokens leaves at least one inside the brackets, so last - 1 stays a
        // valid index.
        while (last - first >= 3 && all[first] == "(" && all[last - 1] == ")")
        {
            ++first;
            --last;
        }

        int chords = 0;
        bool previousWasSeparator = false;
        for (auto i = first; i < last; ++i)
        {
            const auto c = classifyChordLineToken (all[i]);
            // The first token of other text settles the line. It needs two chords before it, and
            // then either a separator directly in front or a parenthesised remark that closes at
            // the end: "C G (dos veces)" passes, "C G dos" does not.
            if (c.kind == Kind::other)
            {
                if (chords < 2) return false;
                if (previousWasSeparator) return true;
                return ! all[i].empty() && all[i].front() == '(' && all[last - 1].back() == ')';
            }
            if (c.kind == Kind::chord) ++chords;
            previousWasSeparator = c.kind == Kind::separator;
        }
        return chords >= 1;
    }

    bool hasChordTokens (std::string_view line)
    {
        for (const auto token : detail::splitWhitespace (detail::trim (line)))
            if (classifyChordLineToken (token).kind == Kind::chord)
                return true;
        return false;
    }

    bool isIndicationLine (std::string_view line)
    {
        const auto t = detail::trim (line);
        std::size_t characters = 0;
        for (const char ch : t)
        {
            const auto c = static_cast<unsigned char> (ch);
            // Skips UTF-8 continuation bytes, so characters are counted instead of bytes.
            if (c < 0x80 || c > 0xBF) ++characters;
        }
        // The count is tested first: three characters mean at least three bytes, so t.size() - 3
        // cannot wrap around.
        return characters >= 3 && t.substr (0, 3) == acordes::kAbre && t.substr (t.size() - 3) == acordes::kCierra;
    }
}
