/*
 * Cleans UTF-8 text in a fixed series of passes, each taking a view and returning a string of its
 * own. sanitize hands each pass the output of the one before and records the names of those that
 * reported a change. Passes that swap or drop single characters run on mapCodePoints, which
 * decodes with readUtf8; passes that judge whole lines run on mapLines, which splits at line feeds
 * and joins again. The optional changed flag is raised but not cleared here, so a caller sets it
 * to false first.
 */
#include "core/chords/Sanitizer.h"

#include "core/chords/ChordLineToken.h"
#include "core/chords/MusicText.h"
#include "core/chords/Watermarks.h"

#include <algorithm>
#include <array>
#include <optional>

namespace corvantix::chord_import::sanitizer
{
    namespace
    {
        using music::detail::isWhite;

        void mark (bool* changed) { if (changed != nullptr) *changed = true; }

        // Continuation bytes have 10 as their top two bits, 0x80 to 0xBF.
        bool isContinuation (unsigned char c) { return (c & 0xC0) == 0x80; }

        // Keeps enough to rebuild the text with joinLines: "a\nb\n" gives "a", "b" and an empty
        // last line, and joining them restores the final line feed. Empty text gives no lines. The
        // views point into text.
        std::vector<std::string_view> splitLines (std::string_view text)
        {
            std::vector<std::string_view> lines;
            std::size_t start = 0;
            while (start < text.size())
            {
                const auto lf = text.find ('\n', start);
                if (lf == std::string_view::npos)
                {
                    lines.push_back (text.substr (start));
                    return lines;
                }
                lines.push_back (text.substr (start, lf - start));
                start = lf + 1;
            }
            if (! text.empty())
                lines.emplace_back();  // the text ended with a line feed
            return lines;
        }

        template <typename Lines>
        std::string joinLines (const Lines& lines)
        {
            std::string out;
            for (std::size_t i = 0; i < lines.size(); ++i)
            {
                if (i > 0) out.push_back ('\n');
                out += lines[i];
            }
            return out;
        }

        // Applies `replace` to every code point: nullopt keeps the original bytes, an
        // empty u32 value (0xFFFFFFFF) removes it, anything else is written in its place.
        constexpr char32_t kRemove = 0xFFFFFFFF;

        template <typename Replace>
        std::string mapCodePoints (std::string_view text, bool* changed, Replace replace)
        {
            std::string out;
            out.reserve (text.size());
            for (std::size_t pos = 0; pos < text.size();)
            {
                const auto start = pos;
                const auto cp = readUtf8 (text, pos);
                const std::optional<char32_t> r = replace (cp);
                // Kept characters are copied as the bytes they were read from, not encoded again,
                // so malformed bytes pass through unchanged.
                if (! r) { out.append (text.substr (start, pos - start)); continue; }
                mark (changed);
                if (*r != kRemove) appendUtf8 (out, *r);
            }
            return out;
        }

        struct DecompPair { char32_t base, mark, composed; };

        const std::vector<DecompPair>& nfcLitePairs()
        {
            static const std::vector<DecompPair> PAIRS = [] {
                std::vector<DecompPair> p;
                // Bases and composed letters are paired by position, so both strings need the same
                // length and order.
                auto add = [&] (char32_t markCp, std::u32string_view bases, std::u32string_view composed)
                {
                    for (std::size_t i = 0; i < bases.size(); ++i)
                        p.push_back ({ bases[i], markCp, composed[i] });
                };
                add (0x0301, U"AEIOUaeiou", U"ÁÉÍÓÚáéíóú");
                add (0x0303, U"NnAaOo", U"ÑñÃãÕõ");
                add (0x0308, U"Uu", U"Üü");
                add (0x0302, U"AaEeOo", U"ÂâÊêÔô");
                add (0x0300, U"AaEeOo", U"ÀàÈèÒò");
                add (0x0327, U"Cc", U"Çç");
                return p;
            }();
            return PAIRS;
        }

        // Maps Cyrillic and Greek letters to the Latin letter they are to be read as, for instance
        // U+0410 to "A". The letter's neighbours play no part, so a listed letter is replaced
        // wherever it stands; one not listed gives nullopt and keeps its bytes.
        std::optional<char32_t> homoglyph (char32_t cp)
        {
            struct Entry { char32_t from; char to; };
            static const std::array<Entry, 33> MAP { {
                { 0x0410, 'A' }, { 0x0412, 'B' }, { 0x0415, 'E' }, { 0x041A, 'K' }, { 0x041C, 'M' }, { 0x041D, 'H' },
                { 0x041E, 'O' }, { 0x0420, 'P' }, { 0x0421, 'C' }, { 0x0422, 'T' }, { 0x0425, 'X' },
                { 0x0430, 'a' }, { 0x0435, 'e' }, { 0x043E, 'o' }, { 0x0440, 'p' }, { 0x0441, 'c' }, { 0x0443, 'y' },
                { 0x0445, 'x' },
                { 0x0391, 'A' }, { 0x0392, 'B' }, { 0x0395, 'E' }, { 0x0397, 'H' }, { 0x0399, 'I' }, { 0x039A, 'K' },
                { 0x039C, 'M' }, { 0x039D, 'N' }, { 0x039F, 'O' }, { 0x03A1, 'P' }, { 0x03A4, 'T' }, { 0x03A5, 'Y' },
                { 0x03A7, 'X' }, { 0x03A6, 'F' }, { 0x03A9, 'O' },
            } };
            for (const auto& e : MAP)
                if (e.from == cp)
                    return static_cast<char32_t> (e.to);
            return std::nullopt;
        }

        // Gives back as many lines as it got, provided perLine returns no line feed. Emptying a
        // line therefore leaves a blank one and the lines below keep their numbers.
        template <typename PerLine>
        std::string mapLines (std::string_view text, bool* changed, PerLine perLine)
        {
            const auto lines = splitLines (text);
            std::vector<std::string> out;
            out.reserve (lines.size());
            for (const auto line : lines)
                out.push_back (perLine (line, changed));
            return joinLines (out);
        }
    }

    // Decodes one code point and moves pos past it. A broken or cut-off sequence yields its first
    // byte as the value and moves one byte, so loops over pos always advance; at the end it
    // returns 0 and leaves pos alone. Overlong forms are decoded, not refused. Example: C3 B3
    // starts with 3, then (3 << 6) | 0x33 gives 0xF3.
    char32_t readUtf8 (std::string_view text, std::size_t& pos)
    {
        if (pos >= text.size())
            return 0;
        const auto c = static_cast<unsigned char> (text[pos]);
        if (c < 0x80) { ++pos; return c; }

        int extra = 0;
        char32_t cp = 0;
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else { ++pos; return c; }

        // The lead byte and its extra bytes must all lie inside the text before any of them is
        // read.
        if (text.size() - pos <= static_cast<std::size_t> (extra)) { ++pos; return c; }
        for (int k = 1; k <= extra; ++k)
        {
            const auto n = static_cast<unsigned char> (text[pos + static_cast<std::size_t> (k)]);
            if (! isContinuation (n)) { ++pos; return c; }
            cp = (cp << 6) | (n & 0x3F);
        }
        pos += static_cast<std::size_t> (extra) + 1;
        return cp;
    }

    // True means that reading with readUtf8 and writing with appendUtf8 gives the same bytes,
    // which the early return of normalize_unicode_nfc_lite depends on. It is not full validation:
    // surrogates and values above U+10FFFF pass, because they too come back unchanged.
    bool is_shortest_form_utf8 (std::string_view text)
    {
        const auto n = text.size();
        auto cont = [&] (std::size_t i) { return i < n && isContinuation (static_cast<unsigned char> (text[i])); };
        for (std::size_t i = 0; i < n;)
        {
            const auto c = static_cast<unsigned char> (text[i]);
            if (c < 0x80) { ++i; continue; }
            // C0 and C1 are left out because they could only encode values below 0x80, which fit
            // in one byte.
            if (c >= 0xC2 && c <= 0xDF && cont (i + 1)) { i += 2; continue; }
            if ((c & 0xF0) == 0xE0 && cont (i + 1) && cont (i + 2))
            {
                // E0 needs A0 or more after it to be above U+07FF
                if (c == 0xE0 && static_cast<unsigned char> (text[i + 1]) < 0xA0) return false;
                i += 3;
                continue;
            }
            if (c >= 0xF0 && c <= 0xF7 && cont (i + 1) && cont (i + 2) && cont (i + 3))
            {
                if (c == 0xF0 && static_cast<unsigned char> (text[i + 1]) < 0x90) return false;
                i += 4;
                continue;
            }
            return false;
        }
        return true;
    }

    // Picks the shortest form by range without checking that cp is a valid character. U+00E9 takes
    // two bytes: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give A9.
    void appendUtf8 (std::string& text, char32_t cp)
    {
        if (cp < 0x80) { text.push_back (static_cast<char> (cp)); return; }
        if (cp < 0x800)
        {
            text.push_back (static_cast<char> (0xC0 | (cp >> 6)));
            text.push_back (static_cast<char> (0x80 | (cp & 0x3F)));
            return;
        }
        if (cp <= 0xFFFF)
        {
            text.push_back (static_cast<char> (0xE0 | (cp >> 12)));
            text.push_back (static_cast<char> (0x80 | ((cp >> 6) & 0x3F)));
            text.push_back (static_cast<char> (0x80 | (cp & 0x3F)));
            return;
        }
        text.push_back (static_cast<char> (0xF0 | ((cp >> 18) & 0x07)));
        text.push_back (static_cast<char> (0x80 | ((cp >> 12) & 0x3F)));
        text.push_back (static_cast<char> (0x80 | ((cp >> 6) & 0x3F)));
        text.push_back (static_cast<char> (0x80 | (cp & 0x3F)));
    }

    std::string normalize_line_endings (std::string_view text, bool* changed)
    {
        // Copied a run at a time between carriage returns: a pasted text can be megabytes.
        std::string out;
        out.reserve (text.size());
        for (std::size_t i = 0; i < text.size();)
        {
            // With no carriage return left, find gives npos, and min turns it into the end of the
            // text.
            const auto r = std::min (text.find ('\r', i), text.size());
            out.append (text.substr (i, r - i));
            if (r == text.size()) break;
            mark (changed);
            out.push_back ('\n');
            i = r + 1;
            // CR LF counts as one line end, and a lone CR as one too: "a\r\nb\rc" becomes
            // "a\nb\nc".
            if (i < text.size() && text[i] == '\n') ++i;
        }
        return out;
    }

    // U+2060 and U+2061 are not in this list and must stay out of it: they are the markers that
    // hold a row's indication. U+200D is in it, so emoji joined by it come apart into single ones.
    std::string strip_zero_width_chars (std::string_view text, bool* changed)
    {
        return mapCodePoints (text, changed, [] (char32_t cp) -> std::optional<char32_t> {
            switch (cp)
            {
                case 0x200B: case 0x200C: case 0x200D: case 0xFEFF: case 0x200E: case 0x200F: case 0x061C: case 0x180E:
                    return kRemove;
                default:
                    return std::nullopt;
            }
        });
    }

    std::string strip_bidi_overrides (std::string_view text, bool* changed)
    {
        // U+202A..U+202E and U+2066..U+2069 read from a lead byte 0xE2, or 0xF0 in an overlong
        // form: text with neither has none.
        if (text.find ('\xE2') == std::string_view::npos && text.find ('\xF0') == std::string_view::npos)
            return std::string (text);
        return mapCodePoints (text, changed, [] (char32_t cp) -> std::optional<char32_t> {
            if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return kRemove;
            return std::nullopt;
        });
    }

    std::string strip_soft_hyphens (std::string_view text, bool* changed)
    {
        // U+00AD, or a stray 0xAD byte that reads as it: text without that byte has none.
        if (text.find ('\xAD') == std::string_view::npos)
            return std::string (text);
        return mapCodePoints (text, changed, [] (char32_t cp) -> std::optional<char32_t> {
            if (cp == 0x00AD) return kRemove;
            return std::nullopt;
        });
    }

    std::string normalize_unicode_nfc_lite (std::string_view text, bool* changed)
    {
        // Every mark it composes is U+0300 to U+0327, lead byte 0xCC: text without one
        // (and that decodes to itself) is already composed.
        if (text.find ('\xCC') == std::string_view::npos && is_shortest_form_utf8 (text))
            return std::string (text);
        std::vector<char32_t> cps;
        cps.reserve (text.size());
        // Past the early return the whole text is decoded and written anew, so a stray byte comes
        // out as the code point of its value: E9 alone becomes C3 A9.
        for (std::size_t pos = 0; pos < text.size();)
            cps.push_back (readUtf8 (text, pos));

        const auto& pairs = nfcLitePairs();
        std::string out;
        out.reserve (text.size());
        for (std::size_t i = 0; i < cps.size(); ++i)
        {
            if (i + 1 < cps.size())
            {
                const auto it = std::find_if (pairs.begin(), pairs.end(), [&] (const DecompPair& p) {
                    return p.base == cps[i] && p.mark == cps[i + 1];
                });
                if (it != pairs.end())
                {
                    appendUtf8 (out, it->composed);
                    mark (changed);
                    // Skips the mark just used. The composed letter is not tried with a further
                    // mark, which is then written as it is, like a mark whose pair is not in the
                    // table.
                    ++i;
                    continue;
                }
            }
            appendUtf8 (out, cps[i]);
        }
        return out;
    }

    std::string normalize_fullwidth_to_ascii (std::string_view text, bool* changed)
    {
        return mapCodePoints (text, changed, [] (char32_t cp) -> std::optional<char32_t> {
            // The full-width forms lie in ASCII order at a fixed distance of 0xFEE0: U+FF23
            // becomes 0x43, "C".
            if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - 0xFEE0;
            if (cp == 0x3000) return U' ';
            return std::nullopt;
        });
    }

    std::string normalize_nbsp_to_space (std::string_view text, bool* changed)
    {
        return mapCodePoints (text, changed, [] (char32_t cp) -> std::optional<char32_t> {
            // U+3000 is absent because the full-width pass turns it into a space. The ranges stop
            // short of U+2060, so indication markers survive here as well.
            if (cp == 0x00A0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F)
                return U' ';
            return std::nullopt;
        });
    }

    std::string normalize_homoglyphs (std::string_view text, bool* changed)
    {
        return mapCodePoints (text, changed, [] (char32_t cp) { return homoglyph (cp); });
    }

    std::string strip_watermarks (std::string_view text, bool* changed)
    {
        return mapLines (text, changed, [] (std::string_view line, bool* flag) {
            if (! isWatermarkLine (line)) return std::string (line);
            mark (flag);
            return std::string();
        });
    }

    // Overwrites filler with spaces and never changes the length, so each chord keeps its column
    // over the lyric. Runs of two or more "a" go first, then a single "a" directly before a
    // capital A to G: "aaaAmaG" becomes "   Am G". It changes any line it is given; the caller
    // decides whether the result is wanted.
    std::string healCorruptedChordLine (std::string_view line)
    {
        std::string first (line);
        for (std::size_t i = 0; i < first.size();)
        {
            if (first[i] != 'a') { ++i; continue; }
            auto j = i;
            while (j < first.size() && first[j] == 'a') ++j;
            if (j - i >= 2)
                std::fill (first.begin() + static_cast<std::ptrdiff_t> (i), first.begin() + static_cast<std::ptrdiff_t> (j), ' ');
            i = j;
        }
        std::string second = first;
        for (std::size_t i = 0; i + 1 < first.size(); ++i)
            if (first[i] == 'a' && first[i + 1] >= 'A' && first[i + 1] <= 'G')
                second[i] = ' ';
        return second;
    }

    std::string strip_invisible_filler (std::string_view text, bool* changed)
    {
        return mapLines (text, changed, [] (std::string_view line, bool* flag) {
            std::size_t as = 0;
            bool onlyFiller = ! line.empty();
            for (const char c : line)
            {
                if (c == 'a') ++as;
                else if (! isWhite (c)) { onlyFiller = false; break; }
            }
            // Three is the least number of "a" that counts as filler: "a a a" is emptied, while
            // "aa" and a line of blanks stay.
            if (onlyFiller && as >= 3)
            {
                mark (flag);
                return std::string();
            }
            bool padded = false;
            for (std::size_t i = 0; i + 1 < line.size() && ! padded; ++i)
                padded = line[i] == 'a' && line[i + 1] >= 'A' && line[i + 1] <= 'G';
            if (padded)
            {
                auto healed = healCorruptedChordLine (line);
                // An "a" before a capital can also occur in lyrics, so the healed line replaces
                // the original only if it now reads as a chord line.
                if (music::isChordLine (healed))
                {
                    mark (flag);
                    return healed;
                }
            }
            return std::string (line);
        });
    }

    std::string trim_trailing_whitespace_per_line (std::string_view text, bool* changed)
    {
        return mapLines (text, changed, [] (std::string_view line, bool* flag) {
            auto e = line.size();
            while (e > 0 && isWhite (line[e - 1])) --e;
            if (e != line.size()) mark (flag);
            return std::string (line.substr (0, e));
        });
    }

    // Empty text gives an empty report with no passes run.
    SanitizationReport sanitize (std::string_view text)
    {
        SanitizationReport report;
        if (text.empty())
            return report;

        using Step = std::string (*) (std::string_view, bool*);
        struct Named { const char* name; Step step; };
        // The order matters. Line endings come first because the line passes split only at line
        // feeds. Zero-width characters go before composing, or one between a letter and its accent
        // would keep them apart. Homoglyphs go before the filler pass, so a Cyrillic U+0430 is
        // counted as "a". Trimming is last because healing can leave spaces at the end of a line,
        // and non-breaking spaces are plain by then.
        static constexpr Named kSteps[] = {
            { "normalize_line_endings", normalize_line_endings },
            { "strip_zero_width_chars", strip_zero_width_chars },
            { "strip_bidi_overrides", strip_bidi_overrides },
            { "strip_soft_hyphens", strip_soft_hyphens },
            { "normalize_unicode_nfc_lite", normalize_unicode_nfc_lite },
            { "normalize_fullwidth_to_ascii", normalize_fullwidth_to_ascii },
            { "normalize_nbsp_to_space", normalize_nbsp_to_space },
            { "normalize_homoglyphs", normalize_homoglyphs },
            { "strip_watermarks", strip_watermarks },
            { "strip_invisible_filler", strip_invisible_filler },
            { "trim_trailing_whitespace_per_line", trim_trailing_whitespace_per_line },
        };
        report.text = std::string (text);
        for (const auto& s : kSteps)
        {
            bool changed = false;
            // The step reads a view of report.text while it runs, so it must return a separate
            // string; the old text is replaced only after it has finished.
            report.text = s.step (report.text, &changed);
            if (changed)
                report.applied.emplace_back (s.name);
        }
        return report;
    }
}
