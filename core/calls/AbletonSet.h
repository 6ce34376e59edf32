#pragma once

#include "core/calls/ImportedSection.h"
#include "core/song/TimeMaps.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** What a song needs of an Ableton Live set: tempo and its automation, metre and its
    changes, the arrangement's length and its locators as sections. Reads Live 11
    ("MasterTrack") and Live 12 ("MainTrack") sets. The XML is parsed with pugixml's default
    options, which expand no DTD and no entity. Pure, any thread.
*/
namespace corvantix::song
{
    struct AbletonParseResult
    {
        ParsedSections sections;                        // seconds, sorted by start
        timing::TempoMap tempoMap;                      // times in beats; starts at beat 0 when parsed
        std::optional<timing::TimeSignature> timeSignature;
        timing::TimeSignatureMap timeSignatureMap;      // seconds; empty unless the metre changes
        double duration = 0.0;                          // s; 0 when the set gives none
        bool parsed = false;
    };

    /** A set is never inflated beyond this: a real set's XML is a few tens of megabytes,
        and a small crafted stream must not be able to exhaust memory. */
    inline constexpr std::size_t kMaxInflatedSetBytes = 256u * 1024u * 1024u;

    /** A gzip or zlib stream of a set's XML; anything that does not inflate is unparsed. */
    AbletonParseResult parseAbletonFile (const std::vector<std::uint8_t>& bytes);
    AbletonParseResult parseAbletonXML (std::string_view xmlText);

    /** A raw deflate stream, whole and ending properly, of at most `cap` bytes of output;
        the empty text otherwise. */
    std::string inflateRawDeflate (const std::uint8_t* data, std::size_t length, std::size_t cap = kMaxInflatedSetBytes);
}
