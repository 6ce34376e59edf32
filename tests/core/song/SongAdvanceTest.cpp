/*
 * Checks two pure decisions behind moving from one song to the next. The first half feeds a
 * position in the list and a transition name to decideNextSong and compares the whole decision.
 * The second half starts from inputs that would fire the advance, lets a row spoil or alter them,
 * and asks evaluateAdvanceTrigger whether it still fires. Both are table driven, so a new case is
 * a new row, and no state passes from one row to another.
 */
#include "core/song/SongAdvance.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace songadvance
{

using namespace corvantix::state;

// In the expected decision the first value is the kind of move, the second the index to move to,
// and the third repeats the flag. Without a next song it is { 0, -1, false } even when the flag
// came in as true.
struct NextSongRow { const char* name; std::int32_t current, count; const char* transition; bool flag; NextSongDecision expected; };

class NextSong : public ::testing::TestWithParam<NextSongRow> {};

TEST_P (NextSong, MapsTheTransitionToTheKindOfMove)
{
    const auto& r = GetParam();
    EXPECT_EQ (decideNextSong (r.current, r.count, r.transition, r.flag), r.expected) << r.name;
}

// With a next song the index is current + 1, so song 1 of 3 with AUTO gives { 2, 2, true }.
// OVERLAP and CROSSFADE share kind 4, and names are matched by exact case, so "auto" and unknown
// names fall to kind 1. The smallest count is there because count - 1 would overflow a 32-bit
// integer.
INSTANTIATE_TEST_SUITE_P (Rows, NextSong, ::testing::Values (
    NextSongRow { "the last song has no next", 2, 3, "AUTO", true, { 0, -1, false } },
    NextSongRow { "no current song", -1, 3, "AUTO", true, { 0, -1, false } },
    NextSongRow { "past the list", 5, 3, "", true, { 0, -1, false } },
    NextSongRow { "an empty list", 0, 0, "", true, { 0, -1, false } },
    NextSongRow { "the smallest count does not overflow", 0, std::numeric_limits<std::int32_t>::min(), "", true, { 0, -1, false } },
    NextSongRow { "an ordinary transition", 0, 3, "", false, { 1, 1, false } },
    NextSongRow { "lower case is ordinary", 0, 3, "auto", true, { 1, 1, true } },
    NextSongRow { "AUTO", 1, 3, "AUTO", true, { 2, 2, true } },
    NextSongRow { "AUTOLINK", 0, 2, "AUTOLINK", false, { 3, 1, false } },
    NextSongRow { "OVERLAP", 0, 2, "OVERLAP", true, { 4, 1, true } },
    NextSongRow { "CROSSFADE", 0, 2, "CROSSFADE", false, { 4, 1, false } },
    NextSongRow { "anything else", 0, 2, "FADE", true, { 1, 1, true } }), corvantix::testing::RowName {});

namespace
{
    // A plan armed for the playing song, the position past its end.
    AdvanceTriggerInputs ready()
    {
        // Fields not set here keep their defaults. The rows count on those defaults holding
        // nothing back, since the unedited inputs must fire.
        AdvanceTriggerInputs in;
        in.planArmed = true;
        in.planForCurrentSong = true;
        in.isPlaying = true;
        // Position 200 lies 20 s past the end at 180, so a row that doesn't fire was stopped by
        // its own edit.
        in.positionSec = 200.0;
        in.endSec = 180.0;
        return in;
    }

    // Comparisons such as >= with NaN are false, but a negated test such as !(position < end)
    // would be true and fire at once.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// A row names only its difference from ready(); fires is the answer after that edit.
struct TriggerRow { const char* name; std::function<void (AdvanceTriggerInputs&)> change; bool fires; };

class AdvanceTrigger : public ::testing::TestWithParam<TriggerRow> {};

TEST_P (AdvanceTrigger, FiresOnlyWhenNothingHoldsItBack)
{
    const auto& r = GetParam();
    // A fresh copy per row, so edits cannot add up.
    auto in = ready();
    r.change (in);
    EXPECT_EQ (evaluateAdvanceTrigger (in), r.fires) << r.name;
}

// Several holding rows also set songEnded, which proves that the hold wins even over an ended
// song. With finPorClic the position no longer counts: clickEndReached fires, even stopped and
// with a loop armed, yet a pending overlap still blocks it. An end time of zero or below must
// count as absent, because position 200 is already past it.
INSTANTIATE_TEST_SUITE_P (Rows, AdvanceTrigger, ::testing::Values (
    TriggerRow { "past the end time", [] (AdvanceTriggerInputs&) {}, true },
    TriggerRow { "exactly at the end time", [] (AdvanceTriggerInputs& in) { in.positionSec = 180.0; }, true },
    TriggerRow { "before the end time", [] (AdvanceTriggerInputs& in) { in.positionSec = 179.99; }, false },
    TriggerRow { "no plan armed", [] (AdvanceTriggerInputs& in) { in.planArmed = false; }, false },
    TriggerRow { "already fired", [] (AdvanceTriggerInputs& in) { in.planFired = true; }, false },
    TriggerRow { "a plan for another song", [] (AdvanceTriggerInputs& in) { in.planForCurrentSong = false; in.songEnded = true; }, false },
    TriggerRow { "stopped and not ended", [] (AdvanceTriggerInputs& in) { in.isPlaying = false; }, false },
    TriggerRow { "ended while stopped", [] (AdvanceTriggerInputs& in) { in.isPlaying = false; in.songEnded = true; in.positionSec = 0; }, true },
    TriggerRow { "an armed loop holds it back", [] (AdvanceTriggerInputs& in) { in.loopRegionActive = true; }, false },
    TriggerRow { "an armed boundary seek holds it back", [] (AdvanceTriggerInputs& in) { in.boundarySeekActive = true; in.songEnded = true; }, false },
    TriggerRow { "a click section is busy", [] (AdvanceTriggerInputs& in) { in.clickSectionActive = true; in.songEnded = true; }, false },
    TriggerRow { "a count-in is busy", [] (AdvanceTriggerInputs& in) { in.countInActive = true; in.songEnded = true; }, false },
    TriggerRow { "an overlap is busy", [] (AdvanceTriggerInputs& in) { in.overlapTransitionPending = true; in.songEnded = true; }, false },
    TriggerRow { "an ended song fires before its end time", [] (AdvanceTriggerInputs& in) { in.songEnded = true; in.positionSec = 10; }, true },
    TriggerRow { "ending by click ignores the position", [] (AdvanceTriggerInputs& in) { in.finPorClic = true; }, false },
    TriggerRow { "ending by click fires once the click completed",
                 [] (AdvanceTriggerInputs& in) { in.finPorClic = true; in.clickEndReached = true; in.isPlaying = false; in.loopRegionActive = true; }, true },
    TriggerRow { "ending by click waits for an overlap",
                 [] (AdvanceTriggerInputs& in) { in.finPorClic = true; in.clickEndReached = true; in.overlapTransitionPending = true; }, false },
    TriggerRow { "a plan without an end time waits for the end of the song", [] (AdvanceTriggerInputs& in) { in.endSec = AdvanceTriggerInputs {}.endSec; }, false },
    TriggerRow { "a NaN end time does not fire at once", [] (AdvanceTriggerInputs& in) { in.endSec = kNaN; }, false },
    TriggerRow { "a zero end time does not fire at once", [] (AdvanceTriggerInputs& in) { in.endSec = 0.0; }, false },
    TriggerRow { "a negative end time does not fire at once", [] (AdvanceTriggerInputs& in) { in.endSec = -1.0; }, false },
    TriggerRow { "an infinite end time never fires by position",
                 [] (AdvanceTriggerInputs& in) { in.endSec = std::numeric_limits<double>::infinity(); in.positionSec = 1e300; }, false },
    TriggerRow { "a NaN position does not fire", [] (AdvanceTriggerInputs& in) { in.positionSec = kNaN; }, false },
    TriggerRow { "without an end time the song's end still fires", [] (AdvanceTriggerInputs& in) { in.endSec = kNaN; in.songEnded = true; }, true }),
    corvantix::testing::RowName {});

} // namespace songadvance
