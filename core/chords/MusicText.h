#pragma once

#include <string>
#include <string_view>
#include <vector>

// Byte-level text helpers shared by the chord-symbol code. White space here is
// the six ASCII white-space bytes; no byte from 0x80 up is white space.
namespace corvantix::music::detail
{
    inline bool isWhite (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    inline bool isDigit (char c) { return c >= '0' && c <= '9'; }

    std::string_view trim (std::string_view text);

    /** The maximal runs of non-white bytes, in order; never an empty element. */
    std::vector<std::string_view> splitWhitespace (std::string_view text);
}
