#pragma once

#include <cstddef>
#include <string_view>

// The site watermark lines of pasted chord sheets (licence numbers, copyright lines,
// bare links, advertisement breaks). Each form is matched by hand over the whole line,
// in linear time: the equivalent backtracking patterns stall or overflow the stack on
// long lines. ASCII letters are folded where the form is case-insensitive; "\s" is the
// six ASCII white-space bytes.
namespace corvantix::chord_import::sanitizer
{
    inline constexpr std::size_t kWatermarkForms = 9;

    /** Whether form `index` (0 to 8) covers the whole line. */
    bool matchesWatermarkForm (std::size_t index, std::string_view line);

    /** Whether any of the nine forms covers the whole line. */
    bool isWatermarkLine (std::string_view line);
}
