#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A chart line cut into chord, indication, text and space segments for display.
namespace corvantix::music
{
    struct LineSegment
    {
        enum class Type : std::uint8_t { chord = 0, indication = 1, text = 2, space = 3 };

        Type type = Type::text;
        std::string value;  // the bytes of the line that the segment covers
    };

    /** The segments in order; their values concatenated give the line back. */
    std::vector<LineSegment> parseLineSegments (std::string_view line);
}
