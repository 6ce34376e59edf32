/*
 * Chooses the song that follows and tells when to move on to it, working only from the arguments,
 * so the caller keeps the plan's armed and fired state.
 */
#include "core/song/SongAdvance.h"

#include <cmath>

namespace corvantix::state
{
    NextSongDecision decideNextSong (std::int32_t currentIndex, std::int32_t songCount, std::string_view transition,
                                     bool carriedFlag) noexcept
    {
        // The last song has no successor: with 3 songs, index 2 returns the default decision.
        // Widening keeps songCount - 1 from overflowing.
        if (currentIndex < 0 || static_cast<std::int64_t> (currentIndex) >= static_cast<std::int64_t> (songCount) - 1)
            return {};

        std::int32_t kind = 1;
        if (transition == "AUTO")
            kind = 2;
        else if (transition == "AUTOLINK")
            kind = 3;
        else if (transition == "OVERLAP" || transition == "CROSSFADE")
            kind = 4;

        return { kind, currentIndex + 1, carriedFlag };
    }

    bool evaluateAdvanceTrigger (const AdvanceTriggerInputs& in) noexcept
    {
        if (! (in.planArmed && ! in.planFired && in.planForCurrentSong))
            return false;

        // In this mode the click alone decides; play state, loops, seeks and position are not
        // consulted.
        if (in.finPorClic)
            return in.clickEndReached && ! in.overlapTransitionPending;

        if (! (in.isPlaying || in.songEnded) || in.loopRegionActive || in.boundarySeekActive)
            return false;

        if (in.clickSectionActive || in.countInActive || in.overlapTransitionPending)
            return false;

        // Comes before the end-time test, so a finished song advances even without a usable
        // endSec.
        if (in.songEnded)
            return true;

        // Only a real end time fires by position: a missing or NaN one would fire at once,
        // cutting the song off at its first tick.
        const bool hasEnd = std::isfinite (in.endSec) && in.endSec > 0.0;
        return hasEnd && std::isfinite (in.positionSec) && in.endSec <= in.positionSec;
    }
}
