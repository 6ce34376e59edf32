/*
 * Decides whether a line of pasted text is, from its first byte to its last, one of nine fixed
 * kinds of site notice. isWatermarkLine tries the forms in index order through
 * matchesWatermarkForm and stops at the first match. Eight of the matchers walk forward with a
 * Cursor, whose literal steps move on a match and stay put otherwise, while the CCLI one works
 * backwards from the end of the line. Nothing is kept between calls, and the Cursor reads the
 * caller's bytes without copying them.
 */
#include "core/chords/Watermarks.h"

#include "core/chords/MusicText.h"

namespace corvantix::chord_import::sanitizer
{
    namespace
    {
        using music::detail::isDigit;
        using music::detail::isWhite;

        // Bytes from 0x80 up pass through unchanged, so the UTF-8 bytes of accented letters and
        // signs are compared exactly even when a Cursor folds.
        char lowerAscii (char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c; }

        bool isWordByte (char c)
        {
            return isDigit (c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }

        // A cursor over the line; every step is deterministic, so no backtracking is needed.
        struct Cursor
        {
            std::string_view s;
            std::size_t i = 0;
            bool folds = false;

            bool atEnd() const { return i == s.size(); }
            std::size_t skipWhite() { const auto b = i; while (i < s.size() && isWhite (s[i])) ++i; return i - b; }
            bool white1() { return skipWhite() > 0; }
            // Tests without moving. The index never passes the end of the text, so the subtraction
            // cannot wrap, and a remainder shorter than w is simply no match.
            bool peek (std::string_view w) const
            {
                if (s.size() - i < w.size()) return false;
                for (std::size_t k = 0; k < w.size(); ++k)
                {
                    const char a = s[i + k], b = w[k];
                    if (folds ? lowerAscii (a) != lowerAscii (b) : a != b) return false;
                }
                return true;
            }
            // A failed match leaves i where it was, which lets a caller ignore the result for an
            // optional part or try another alternative from the same place.
            bool lit (std::string_view w) { if (! peek (w)) return false; i += w.size(); return true; }
            bool litAny (std::string_view a, std::string_view b) { return lit (a) || lit (b); }
            bool finishWithWhite() { skipWhite(); return atEnd(); }
            bool restHasNoLineBreak() const
            {
                return s.find_first_of ("\r\n", i) == std::string_view::npos;
            }
        };

        // ws* "("? [^()]* \b "CCLI" ws+ "song" ws+ "#" ws* digits+ ws* ")"? ws*, case folded.
        bool cclI (std::string_view s)
        {
            // Read from the right because the tail is rigid and the prefix is free text: there is
            // one place where "CCLI" can stand, so nothing is retried. For "(CCLI Song # 12345)"
            // the steps take off ")", "12345", "#", the space, "Song", the space and "CCLI",
            // leaving "(" as the prefix.
            auto e = s.size();
            while (e > 0 && isWhite (s[e - 1])) --e;
            if (e > 0 && s[e - 1] == ')')
            {
                --e;
                while (e > 0 && isWhite (s[e - 1])) --e;
            }
            const auto digitsEnd = e;
            while (e > 0 && isDigit (s[e - 1])) --e;
            if (e == digitsEnd) return false;
            while (e > 0 && isWhite (s[e - 1])) --e;
            if (e == 0 || s[e - 1] != '#') return false;
            --e;
            auto w = e;
            while (e > 0 && isWhite (s[e - 1])) --e;
            if (e == w) return false;
            // Checked before e - 4 is formed, since the unsigned subtraction would wrap on a
            // shorter remainder.
            if (e < 4) return false;
            Cursor song { s, e - 4, true };
            if (! song.peek ("song")) return false;
            e -= 4;
            w = e;
            while (e > 0 && isWhite (s[e - 1])) --e;
            if (e == w || e < 4) return false;
            Cursor ccli { s, e - 4, true };
            if (! ccli.peek ("ccli")) return false;
            e -= 4;

            // The prefix: leading white space, at most one "(" right after it, no other bracket.
            const auto prefix = s.substr (0, e);
            // This is the word boundary: "XCCLI Song # 1" fails. A byte outside ASCII is not a
            // word byte, so an accented letter right before "CCLI" does not block the match.
            if (! prefix.empty() && isWordByte (prefix.back())) return false;
            std::size_t k = 0;
            while (k < prefix.size() && isWhite (prefix[k])) ++k;
            if (k < prefix.size() && prefix[k] == '(') ++k;
            return prefix.find_first_of ("()", k) == std::string_view::npos;
        }

        bool copyrightSign (std::string_view s)
        {
            Cursor c { s, 0, false };
            c.skipWhite();
            if (! c.lit ("\xC2\xA9")) return false;
            c.skipWhite();
            // The digit tells a dated notice from other uses of the sign: "© 2019 Name" matches
            // and "© Name" does not. What follows the digit is free, apart from line breaks.
            if (c.atEnd() || ! isDigit (s[c.i])) return false;
            ++c.i;
            return c.restHasNoLineBreak();
        }

        bool copyrightWord (std::string_view s)
        {
            Cursor c { s, 0, true };
            c.skipWhite();
            if (! c.lit ("copyright") || ! c.white1() || ! c.lit ("\xC2\xA9")) return false;
            return c.restHasNoLineBreak();
        }

        bool allRightsReserved (std::string_view s)
        {
            Cursor c { s, 0, true };
            c.skipWhite();
            if (! c.lit ("all") || ! c.white1() || ! c.lit ("rights") || ! c.white1() || ! c.lit ("reserved")) return false;
            c.lit (".");
            return c.finishWithWhite();
        }

        bool bareWord (Cursor& c)
        {
            const auto b = c.i;
            while (! c.atEnd() && ! isWhite (c.s[c.i])) ++c.i;
            return c.i > b && c.finishWithWhite();
        }

        bool link (std::string_view s)
        {
            Cursor c { s, 0, false };
            c.skipWhite();
            if (! c.lit ("http")) return false;
            c.lit ("s");
            return c.lit ("://") && bareWord (c);
        }

        bool wwwLink (std::string_view s)
        {
            Cursor c { s, 0, false };
            c.skipWhite();
            return c.lit ("www.") && bareWord (c);
        }

        // "(el contenido)? continua despues del|de la anuncio|publicidad"
        bool continuaDespues (std::string_view s)
        {
            Cursor c { s, 0, true };
            c.skipWhite();
            // Once "el" is read there is no way back to the short form, and none is needed,
            // because that form starts with "contin".
            if (c.lit ("el"))
                if (! c.white1() || ! c.lit ("contenido") || ! c.white1()) return false;
            if (! c.lit ("contin") || ! c.litAny ("\xC3\xBA", "u") || ! c.lit ("a") || ! c.white1()) return false;
            if (! c.lit ("despu") || ! c.litAny ("\xC3\xA9", "e") || ! c.lit ("s") || ! c.white1()) return false;
            if (! c.lit ("de")) return false;
            // "del" continues directly after "de", while "de la" has white space there. The failed
            // "l" does not move the cursor, so the second spelling starts from the same spot.
            if (! c.lit ("l"))
                if (! c.white1() || ! c.lit ("la")) return false;
            if (! c.white1()) return false;
            if (c.lit ("an"))
            {
                if (! c.litAny ("\xC3\xBA", "u") || ! c.lit ("ncio")) return false;
            }
            else if (! c.lit ("publicidad"))
            {
                return false;
            }
            return c.finishWithWhite();
        }

        // "continua apos o anuncio|a publicidade"
        bool continuaApos (std::string_view s)
        {
            Cursor c { s, 0, true };
            c.skipWhite();
            if (! c.lit ("contin") || ! c.litAny ("\xC3\xBA", "u") || ! c.lit ("a") || ! c.white1()) return false;
            if (! c.lit ("ap") || ! c.litAny ("\xC3\xB3", "o") || ! c.lit ("s") || ! c.white1()) return false;
            // Here the article fixes the noun: "o" must lead to "anuncio" and "a" to
            // "publicidade", unlike the Spanish form, which takes either noun after either
            // article.
            if (c.lit ("o"))
            {
                if (! c.white1() || ! c.lit ("an") || ! c.litAny ("\xC3\xBA", "u") || ! c.lit ("ncio")) return false;
            }
            else if (! c.lit ("a") || ! c.white1() || ! c.lit ("publicidade"))
            {
                return false;
            }
            return c.finishWithWhite();
        }

        bool advertisement (std::string_view s)
        {
            Cursor c { s, 0, true };
            c.skipWhite();
            if (c.lit ("publicidad"))
                c.lit ("e");
            else if (! c.lit ("advertisement") && ! c.lit ("sponsored"))
                return false;
            return c.finishWithWhite();
        }
    }

    bool matchesWatermarkForm (std::size_t index, std::string_view line)
    {
        // The cases must run from 0 to kWatermarkForms - 1 without gaps, because isWatermarkLine
        // counts through them. An index past the end is answered with false.
        switch (index)
        {
            case 0: return cclI (line);
            case 1: return copyrightSign (line);
            case 2: return copyrightWord (line);
            case 3: return allRightsReserved (line);
            case 4: return link (line);
            case 5: return wwwLink (line);
            case 6: return continuaDespues (line);
            case 7: return continuaApos (line);
            case 8: return advertisement (line);
            default: return false;
        }
    }

    bool isWatermarkLine (std::string_view line)
    {
        for (std::size_t k = 0; k < kWatermarkForms; ++k)
            if (matchesWatermarkForm (k, line))
                return true;
        return false;
    }
}
