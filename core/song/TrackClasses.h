#pragma once

#include <string>
#include <string_view>

/** What kind of sound a track or a group bus carries. Pure and stateless; any thread. */
namespace corvantix::audio
{
    /** Percussive or otherwise unpitched (click, cues, spoken guide, effects): by the exact
        instrument type first, then by words of the normalised name. */
    bool isPercussiveTrack (std::string_view instrumentType, std::string_view name);

    /** A sung part, by exact instrument type only. */
    bool isVocalTrack (std::string_view instrumentType);

    /** A group bus whose sound is not pitched (click, guide, drums, percussion, loops, fx). */
    bool isPercussiveGroup (std::string_view groupId);

    /** Lower-case letters a-z and blanks only: Latin-1 letters in UTF-8 fold to their plain
        letter, every other byte becomes a blank. Never longer than the input. */
    std::string normalizeForMatch (std::string_view text);
}
