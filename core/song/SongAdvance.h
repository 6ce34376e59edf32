#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

/** How a performance moves from one song of the set list to the next: the kind of move the
    written transition asks for, and whether an armed next-song plan must fire now (asked by
    the engine tick every 16 ms while a plan is armed). Pure functions.
*/
namespace corvantix::state
{
    struct NextSongDecision
    {
        std::int32_t advanceKind = 0;   // 0 none, 1 ordinary, 2 "AUTO", 3 "AUTOLINK", 4 "OVERLAP"/"CROSSFADE"
        std::int32_t nextIndex = -1;
        bool carriedFlag = false;       // the caller's flag, returned unchanged (false with no next song)

        bool operator== (const NextSongDecision&) const = default;
    };

    /** What the tick knows of the armed plan and the transport. */
    struct AdvanceTriggerInputs
    {
        bool planArmed = false;
        bool planFired = false;
        bool planForCurrentSong = false;   // the plan's "forSongId" is the song loaded now
        bool isPlaying = false;
        bool songEnded = false;
        double positionSec = 0.0;
        /** The plan's "endSec". A plan without one carries NaN (the default), and so does any
            end that is not a positive number: such a plan advances only when the song ends. */
        double endSec = std::numeric_limits<double>::quiet_NaN();
        bool loopRegionActive = false;
        bool boundarySeekActive = false;
        bool clickSectionActive = false;
        bool countInActive = false;
        bool overlapTransitionPending = false;
        bool finPorClic = false;        // the song ends with a click section
        bool clickEndReached = false;   // ... which has completed
    };

    NextSongDecision decideNextSong (std::int32_t currentIndex, std::int32_t songCount, std::string_view transition,
                                     bool carriedFlag) noexcept;

    /** Whether the engine must advance to the next song now. */
    bool evaluateAdvanceTrigger (const AdvanceTriggerInputs& inputs) noexcept;
}
