/*
 * Groups the code points of a text into visible characters. graphemeColumns makes one pass,
 * deciding for each code point whether it joins the one before, and graphemeStarts derives the
 * start positions from its result.
 */
#include "core/chords/Graphemes.h"

namespace corvantix::music
{
    namespace
    {
        struct Range { char32_t from, to; };
        // Combining marks, joiners, variation selectors, skin tones and tags (the page's list too).
        constexpr Range kJoining[] = {
            { 0x300, 0x36F },   { 0x483, 0x489 },   { 0x591, 0x5BD },   { 0x610, 0x61A },   { 0x64B, 0x65F },
            { 0x670, 0x670 },   { 0x900, 0x903 },   { 0x93A, 0x93C },   { 0x93E, 0x94F },   { 0x951, 0x957 },
            { 0x962, 0x963 },   { 0xE31, 0xE31 },   { 0xE34, 0xE3A },   { 0xE47, 0xE4E },   { 0x1AB0, 0x1AFF },
            { 0x1DC0, 0x1DFF }, { 0x200C, 0x200D }, { 0x20D0, 0x20FF }, { 0x302A, 0x302F }, { 0x3099, 0x309A },
            { 0xFE00, 0xFE0F }, { 0xFE20, 0xFE2F }, { 0x1F3FB, 0x1F3FF }, { 0xE0020, 0xE007F }, { 0xE0100, 0xE01EF },
        };
        // The joiner is also in kJoining, so it attaches to what precedes it and then draws in
        // whatever follows.
        constexpr char32_t kZwj = 0x200D;
        bool isFlagHalf (char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
    }

    bool joinsThePrevious (char32_t c)
    {
        for (const auto& r : kJoining)
            if (c >= r.from && c <= r.to)
                return true;
        return false;
    }

    // "e", U+0301, "x" gives 0, 0, 1 and a final 2, the total. Empty text gives a single 0.
    std::vector<std::size_t> graphemeColumns (std::u32string_view text)
    {
        std::vector<std::size_t> columns (text.size() + 1, 0);
        std::size_t count = 0;
        int flags = 0;   // flag halves in a row, ending at the previous code point
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const auto c = text[i];
            const bool flag = isFlagHalf (c);
            // The first code point cannot join, even if it is a combining mark, so count is at
            // least 1 when count - 1 is stored.
            const bool joins = i > 0
                               && (joinsThePrevious (c) || text[i - 1] == kZwj || (text[i - 1] == U'\r' && c == U'\n')
                                   || (flag && flags % 2 == 1));
            if (! joins)
                ++count;
            columns[i] = count - 1;
            // Flag halves pair up: four in a row get columns 0, 0, 1, 1, because the third
            // restarts the count at 1.
            flags = flag ? (joins ? flags + 1 : 1) : 0;
        }
        columns[text.size()] = count;
        return columns;
    }

    std::vector<std::size_t> graphemeStarts (std::u32string_view text)
    {
        const auto columns = graphemeColumns (text);
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (i == 0 || columns[i] != columns[i - 1])
                starts.push_back (i);
        return starts;
    }
}
