/*
 * Trims and splits text by moving indexes over its bytes; the results are views into the caller's
 * text and must not outlive it.
 */
#include "core/chords/MusicText.h"

namespace corvantix::music::detail
{
    std::string_view trim (std::string_view text)
    {
        std::size_t b = 0, e = text.size();
        while (b < e && isWhite (text[b])) ++b;
        while (e > b && isWhite (text[e - 1])) --e;
        return text.substr (b, e - b);
    }

    std::vector<std::string_view> splitWhitespace (std::string_view text)
    {
        std::vector<std::string_view> out;
        std::size_t i = 0;
        while (i < text.size())
        {
            while (i < text.size() && isWhite (text[i])) ++i;
            const auto start = i;
            while (i < text.size() && ! isWhite (text[i])) ++i;
            // Trailing blanks leave start at the end of the text, so they add nothing.
            if (i > start)
                out.push_back (text.substr (start, i - start));
        }
        return out;
    }
}
