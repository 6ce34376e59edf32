/*
 * Runs decideBoundaryAction over a table of playback situations and pins which rule wins, which
 * actions it sends and which dispatch it hands back. Each row edits a fresh copy of one small song
 * and supplies the dispatch left by an earlier decision, so both the choice of rule and the
 * difference from what is already armed get tested. A second call, fed the dispatch just returned,
 * then checks that the decision has settled. The last two tests cover the helpers that convert
 * transition texts and reshape the song map.
 */
#include "core/song/BoundaryDecision.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <functional>

using namespace corvantix::state;

namespace
{
    // intro 0-8, verse 8-24, chorus 24-32, bridge 32-40.
    //   e0 intro | e1 verse (trims 0.5 / 1) | e2 click "fixed" | e3 chorus (trim 0.25) | e4 click "loop" | e5 bridge
    BoundarySnapshot song()
    {
        BoundarySnapshot s;
        s.isPlaying = true;
        s.hasCurrentSong = true;
        // Index 1 is e1, so an unedited row plays the verse block: 8 + 0.5 = 8.5 up to 24 - 1 =
        // 23. Most expected regions and triggers below come from these two numbers.
        s.songMapIndex = 1;
        // The last value is a length, not an end: the chorus starts at 24 and runs 8, so it ends
        // at 32.
        s.sections = { { "intro", 0, 8 }, { "verse", 8, 16 }, { "chorus", 24, 8 }, { "bridge", 32, 8 } };
        // Click entries carry an empty section id and take up no song time of their own; a jump to
        // one needs a later section entry for its target.
        s.entries = { { "e0", "intro", 0, 0, false, "" },     { "e1", "verse", 0.5, 1.0, false, "" },
                      { "e2", "", 0, 0, true, "fixed" },      { "e3", "chorus", 0.25, 0, false, "" },
                      { "e4", "", 0, 0, true, "loop" },       { "e5", "bridge", 0, 0, false, "" } };
        return s;
    }

    // Sets the seek and its pending entry index together, because a jump onto an entry records
    // both. A jump with no entry behind it has to be built by hand, as two rows below do.
    BoundaryDispatch armedSeek (double trigger, double target, std::int32_t pending)
    {
        BoundaryDispatch d;
        d.activeBoundarySeek = BoundarySeek { trigger, target };
        d.pendingSongMapIndex = pending;
        return d;
    }

    // The action that withdraws an armed seek; when a seek is replaced, it has to come before the
    // new one.
    const SetBoundarySeekAction disarm { false, 0, 0 };
}

// One case: the edit to the song, the dispatch remembered from before, and the whole decision
// wanted. Actions are expected only where the armed state differs from the wanted one.
struct BoundaryRow
{
    const char* name;
    std::function<void (BoundarySnapshot&)> situation;
    BoundaryDispatch armed;
    BoundaryDecision expected;
};

class BoundaryRules : public ::testing::TestWithParam<BoundaryRow> {};

TEST_P (BoundaryRules, DecideAndNameTheRule)
{
    const auto& r = GetParam();
    // A new song for each row, so one row's edits can't leak into the next.
    auto s = song();
    r.situation (s);

    const auto d = decideBoundaryAction (s, r.armed);
    EXPECT_EQ (d.priorityTag, r.expected.priorityTag) << r.name;
    EXPECT_EQ (d.setClickSectionRepeat, r.expected.setClickSectionRepeat) << r.name;
    EXPECT_EQ (d.setLoopRegion, r.expected.setLoopRegion) << r.name;
    // Compares the whole list in order, so arming the new seek before disarming the old one would
    // fail.
    EXPECT_EQ (d.setBoundarySeek, r.expected.setBoundarySeek) << r.name;
    EXPECT_TRUE (d.newDispatch == r.expected.newDispatch) << r.name;

    // Asking again with the dispatch it returned sends nothing new.
    const auto again = decideBoundaryAction (s, d.newDispatch);
    EXPECT_EQ (again.priorityTag, d.priorityTag) << r.name;
    EXPECT_FALSE (again.setClickSectionRepeat.has_value()) << r.name;
    EXPECT_TRUE (again.setBoundarySeek.empty()) << r.name;
    EXPECT_TRUE (again.newDispatch == d.newDispatch) << r.name;
    // Sending the loop clear a second time is let through; sending an active region again fails,
    // since that region is already armed.
    if (! again.setLoopRegion || again.setLoopRegion->active)
    {
        EXPECT_FALSE (again.setLoopRegion.has_value()) << r.name;
    }
}

namespace
{
    // Takes the dispatch by value and returns the changed copy, so these helpers nest inside a row
    // without touching shared state.
    BoundaryDispatch withClickRepeat (BoundaryDispatch d, const char* id, bool value)
    {
        d.activeClickRepeat = ClickRepeat { id, value };
        return d;
    }

    // The one-shot flag tells a repeat from an endless loop over the same bounds; it lives in the
    // dispatch only and is not part of the SetLoopRegion action.
    BoundaryDispatch withLoop (BoundaryDispatch d, double start, double end, bool oneShot)
    {
        d.activeLoopRegion = LoopRegion { start, end };
        d.loopRegionIsOneShot = oneShot;
        return d;
    }

    // Actions left out stay empty, so a row that doesn't mention a seek, loop or click repeat also
    // asserts that none is sent.
    BoundaryDecision expect (const char* tag, BoundaryDispatch after, std::vector<SetBoundarySeekAction> seeks = {},
                             std::optional<SetLoopRegion> loop = std::nullopt,
                             std::optional<SetClickSectionRepeat> click = std::nullopt)
    {
        BoundaryDecision d;
        d.priorityTag = tag;
        d.newDispatch = std::move (after);
        d.setBoundarySeek = std::move (seeks);
        d.setLoopRegion = std::move (loop);
        d.setClickSectionRepeat = std::move (click);
        return d;
    }

    auto nothing = [] (BoundarySnapshot&) {};
}

// An empty tag means no rule decided. The first and third rows start from the same dispatch and
// differ in what survives: while not playing, all of it is kept, but an entry whose section can't
// be found forgets the click repeat and still holds the seek 5 to 6. No action goes out in either
// case.
INSTANTIATE_TEST_SUITE_P (Idle, BoundaryRules, ::testing::Values (
    BoundaryRow { "not playing keeps everything, the click repeat too",
                  [] (BoundarySnapshot& s) { s.isPlaying = false; },
                  withClickRepeat (armedSeek (5, 6, 3), "e2", true), expect ("", withClickRepeat (armedSeek (5, 6, 3), "e2", true)) },
    BoundaryRow { "no current song", [] (BoundarySnapshot& s) { s.hasCurrentSong = false; }, armedSeek (5, 6, 3),
                  expect ("", armedSeek (5, 6, 3)) },
    BoundaryRow { "an entry without a known section decides nothing but drops the click repeat",
                  [] (BoundarySnapshot& s) { s.entries[1].sectionId = "missing"; },
                  withClickRepeat (armedSeek (5, 6, 3), "e2", true), expect ("", armedSeek (5, 6, 3)) },
    BoundaryRow { "section mode without a current section",
                  [] (BoundarySnapshot& s) { s.editModeIsSections = true; s.currentSectionId = ""; }, {}, expect ("", {}) }),
    corvantix::testing::RowName {});

// The flag pair is loop, then repeat. A repeat that was never armed differs from one armed as
// false: the third row sends false, while the second, where false is already armed, sends nothing.
// A click entry in loop mode ignores even a set repeat flag and leaves the earlier block's region
// 8.5 to 23 alone.
INSTANTIATE_TEST_SUITE_P (Click, BoundaryRules, ::testing::Values (
    BoundaryRow { "a fixed click entry arms its repeat and disarms the seek",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 2; s.entryLoopRepeat["e2"] = { false, true }; },
                  withClickRepeat (armedSeek (23, 24, 3), "e2", false),
                  expect ("P0-CLICK", withClickRepeat ({}, "e2", true), { disarm }, std::nullopt, SetClickSectionRepeat { "e2", true }) },
    BoundaryRow { "a fixed click entry already armed the same way",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 2; },
                  withClickRepeat ({}, "e2", false), expect ("P0-CLICK", withClickRepeat ({}, "e2", false)) },
    BoundaryRow { "a fixed click entry with no flags arms a repeat of false",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 2; }, {},
                  expect ("P0-CLICK", withClickRepeat ({}, "e2", false), {}, std::nullopt, SetClickSectionRepeat { "e2", false }) },
    BoundaryRow { "a loop click entry sends no repeat",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 4; s.entryLoopRepeat["e4"] = { true, true }; },
                  withLoop ({}, 8.5, 23, false), expect ("P0-CLICK", withLoop ({}, 8.5, 23, false)) }),
    corvantix::testing::RowName {});

// The region is compared by its bounds. In the third row 8.5 to 23 is already active, so only the
// one-shot flag changes and no action is sent; in the last row entry 3 gives 24 + 0.25 = 24.25 to
// 32, so a new region goes out. Looping also wins over the click entry that follows the verse.
INSTANTIATE_TEST_SUITE_P (Loop, BoundaryRules, ::testing::Values (
    BoundaryRow { "infinite loop with nothing chosen loops the trimmed block",
                  [] (BoundarySnapshot& s) { s.isInfiniteLoop = true; }, {},
                  expect ("P1-LOOP", withLoop ({}, 8.5, 23, false), {}, SetLoopRegion { true, 8.5, 23 }) },
    BoundaryRow { "the entry's loop flag loops and disarms a seek",
                  [] (BoundarySnapshot& s) { s.entryLoopRepeat["e1"] = { true, false }; }, armedSeek (23, 24, 3),
                  expect ("P1-LOOP", withLoop ({}, 8.5, 23, false), { disarm }, SetLoopRegion { true, 8.5, 23 }) },
    BoundaryRow { "a loop over the repeat of the same block stops being one-shot",
                  [] (BoundarySnapshot& s) { s.entryLoopRepeat["e1"] = { true, false }; }, withLoop ({}, 8.5, 23, true),
                  expect ("P1-LOOP", withLoop ({}, 8.5, 23, false)) },
    BoundaryRow { "a loop of another block moves the region",
                  [] (BoundarySnapshot& s) { s.isInfiniteLoop = true; s.songMapIndex = 3; }, withLoop ({}, 8.5, 23, false),
                  expect ("P1-LOOP", withLoop ({}, 24.25, 32, false), {}, SetLoopRegion { true, 24.25, 32 }) }),
    corvantix::testing::RowName {});

// A chosen next entry beats a loop and clears its region, but a repeat keeps its region. Jumping
// by section id aims at the section's plain start, 24 for the chorus, while leaving through click
// entry e2 lands on e3 with its trim, 24.25. With no target the jump rule still decides: an armed
// seek stays as it was, and a loop that isn't a repeat is cleared all the same.
INSTANTIATE_TEST_SUITE_P (Jump, BoundaryRules, ::testing::Values (
    BoundaryRow { "looping with a next entry chosen: the jump wins and the loop is cleared",
                  [] (BoundarySnapshot& s) { s.entryLoopRepeat["e1"] = { true, false }; s.nextEntryIndex = 5; },
                  withLoop ({}, 8.5, 23, false),
                  [] { auto d = expect ("P2-JUMP", {}, { { true, 23, 32 } }, SetLoopRegion { false, 0, 0 });
                       // The trigger is the verse's trimmed end, 24 - 1 = 23, and the target is
                       // the bridge's start, 32.
                       d.newDispatch.activeBoundarySeek = BoundarySeek { 23, 32 };
                       d.newDispatch.pendingSongMapIndex = 5;
                       return d; }() },
    BoundaryRow { "repeating with a next entry keeps its loop region",
                  [] (BoundarySnapshot& s) { s.entryLoopRepeat["e1"] = { false, true }; s.nextEntryIndex = 0; },
                  withLoop ({}, 8.5, 23, true),
                  expect ("P2-JUMP", withLoop (armedSeek (23, 0, 0), 8.5, 23, true), { { true, 23, 0 } }) },
    BoundaryRow { "a next click entry jumps to where it leaves to",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 0; s.nextEntryIndex = 2; }, {},
                  expect ("P2-JUMP", armedSeek (8, 24.25, 2), { { true, 8, 24.25 } }) },
    BoundaryRow { "a next click entry at the end has no target",
                  [] (BoundarySnapshot& s) { s.entries.resize (5); s.songMapIndex = 0; s.nextEntryIndex = 4; },
                  armedSeek (1, 2, 1), expect ("P2-JUMP-NO-TARGET", armedSeek (1, 2, 1)) },
    BoundaryRow { "a next entry out of range has no target",
                  [] (BoundarySnapshot& s) { s.nextEntryIndex = 6; }, {}, expect ("P2-JUMP-NO-TARGET", {}) },
    BoundaryRow { "a next entry whose section is missing has no target",
                  [] (BoundarySnapshot& s) { s.nextEntryIndex = 5; s.entries[5].sectionId = "nowhere"; }, {},
                  expect ("P2-JUMP-NO-TARGET", {}) },
    BoundaryRow { "no target still clears the loop of a block that does not repeat",
                  [] (BoundarySnapshot& s) { s.nextSectionId = "nowhere"; }, withLoop ({}, 8.5, 23, false),
                  expect ("P2-JUMP-NO-TARGET", {}, {}, SetLoopRegion { false, 0, 0 }) },
    BoundaryRow { "a next section: the first entry after the current that plays it",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 0; s.nextSectionId = "chorus"; s.entries.push_back ({ "e6", "chorus", 0, 0, false, "" }); },
                  {}, expect ("P2-JUMP", armedSeek (8, 24, 3), { { true, 8, 24 } }) },
    BoundaryRow { "a next section only earlier in the map: the first from the start",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 5; s.nextSectionId = "verse"; }, {},
                  expect ("P2-JUMP", armedSeek (40, 8, 1), { { true, 40, 8 } }) },
    BoundaryRow { "a next section no entry plays: a seek without a pending entry",
                  [] (BoundarySnapshot& s) { s.entries[0].sectionId = "verse"; s.songMapIndex = 0; s.entries[1].sectionId = "verse";
                                             // Every section entry now plays the verse, so no
                                             // entry is left for the bridge. Entry 0 has no trims,
                                             // which puts the trigger at the verse's full end, 24.
                                             s.entries[3].sectionId = "verse"; s.entries[5].sectionId = "verse"; s.nextSectionId = "bridge"; },
                  {}, [] { auto d = expect ("P2-JUMP", {}, { { true, 24, 32 } });
                           // The pending index stays unset, as no entry plays the target section.
                           d.newDispatch.activeBoundarySeek = BoundarySeek { 24, 32 };
                           return d; }() },
    BoundaryRow { "a changed next entry first disarms the seek armed for another",
                  [] (BoundarySnapshot& s) { s.nextEntryIndex = 5; }, armedSeek (23, 24.25, 3),
                  expect ("P2-JUMP", armedSeek (23, 32, 5), { disarm, { true, 23, 32 } }) },
    BoundaryRow { "the same jump already armed sends nothing",
                  [] (BoundarySnapshot& s) { s.nextEntryIndex = 5; }, armedSeek (23, 32, 5), expect ("P2-JUMP", armedSeek (23, 32, 5)) }),
    corvantix::testing::RowName {});

// With both flags set, as in the second row, repeat wins over loop. The first row already has the
// right bounds armed, so just the one-shot flag changes.
INSTANTIATE_TEST_SUITE_P (Repeat, BoundaryRules, ::testing::Values (
    BoundaryRow { "repeating an armed region only turns on the one-shot flag",
                  [] (BoundarySnapshot& s) { s.entryLoopRepeat["e1"] = { false, true }; }, withLoop ({}, 8.5, 23, false),
                  expect ("P3-REPEAT", withLoop ({}, 8.5, 23, true)) },
    BoundaryRow { "repeating arms a one-shot region and disarms the seek",
                  [] (BoundarySnapshot& s) { s.entryLoopRepeat["e1"] = { true, true }; }, armedSeek (23, 24, 3),
                  expect ("P3-REPEAT", withLoop ({}, 8.5, 23, true), { disarm }, SetLoopRegion { true, 8.5, 23 }) }),
    corvantix::testing::RowName {});

// These rules come last, once no loop, repeat or choice applies. Before a click entry the seek has
// equal trigger and target, 23 and 23, so the song time doesn't move and the seek only carries
// pending entry 2. When no rule matches, whatever is still armed, seek or loop region, is
// withdrawn.
INSTANTIATE_TEST_SUITE_P (SongMap, BoundaryRules, ::testing::Values (
    BoundaryRow { "nothing chosen before a click entry: a seek onto the block's end",
                  nothing, {}, expect ("P3.5-CLICK-ENTRY-TRIGGER", armedSeek (23, 23, 2), { { true, 23, 23 } }) },
    BoundaryRow { "a jump written into the song map",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 0;
                                             // Only the third transition counts: the first leaves
                                             // entry 0 but is no jump, the second leaves entry 2,
                                             // and the fourth is a later match. Its own times are
                                             // used, so the trigger is 7.5 and not the intro's end
                                             // at 8.
                                             s.transitions = { { 0, 4, BoundaryTransitionKind::LinearGap, 1, 2 }, { 2, 0, BoundaryTransitionKind::Jump, 3, 4 },
                                                               { 0, 3, BoundaryTransitionKind::Jump, 7.5, 24 }, { 0, 1, BoundaryTransitionKind::Jump, 9, 9 } }; },
                  {}, expect ("P4-SONGMAP-JUMP", armedSeek (7.5, 24, 3), { { true, 7.5, 24 } }) },
    BoundaryRow { "a written jump to another entry replaces the armed one",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 0; s.transitions = { { 0, 5, BoundaryTransitionKind::Jump, 7.5, 32 } }; },
                  armedSeek (7.5, 24, 3), expect ("P4-SONGMAP-JUMP", armedSeek (7.5, 32, 5), { disarm, { true, 7.5, 32 } }) },
    BoundaryRow { "nothing applies: the armed seek is disarmed",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 0; }, armedSeek (7.5, 24, 3), expect ("FALL-DEACTIVATE", {}, { disarm }) },
    BoundaryRow { "nothing applies and nothing is armed",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 5; }, withLoop ({}, 1, 2, false),
                  expect ("FALL-DEACTIVATE", {}, {}, SetLoopRegion { false, 0, 0 }) }),
    corvantix::testing::RowName {});

// Trims belong to entries, so the verse here spans 8 to 24 and not 8.5 to 23. An entry index of 17
// falls back to the same section rules without the edit mode being set.
INSTANTIATE_TEST_SUITE_P (Sections, BoundaryRules, ::testing::Values (
    BoundaryRow { "section mode ignores entries, their flags and the song map",
                  [] (BoundarySnapshot& s) { s.editModeIsSections = true; s.currentSectionId = "verse"; s.entryLoopRepeat["e1"] = { true, true };
                                             s.transitions = { { 1, 0, BoundaryTransitionKind::Jump, 3, 4 } }; },
                  armedSeek (1, 2, 1), expect ("FALL-DEACTIVATE", {}, { disarm }) },
    BoundaryRow { "section mode loops the whole section",
                  [] (BoundarySnapshot& s) { s.editModeIsSections = true; s.currentSectionId = "verse"; s.currentSectionIsLooping = true; },
                  {}, expect ("P1-LOOP", withLoop ({}, 8, 24, false), {}, SetLoopRegion { true, 8, 24 }) },
    BoundaryRow { "section mode repeats the whole section",
                  [] (BoundarySnapshot& s) { s.editModeIsSections = true; s.currentSectionId = "chorus"; s.currentSectionIsRepeating = true; },
                  {}, expect ("P3-REPEAT", withLoop ({}, 24, 32, true), {}, SetLoopRegion { true, 24, 32 }) },
    BoundaryRow { "section mode jumps to a section without a pending entry",
                  [] (BoundarySnapshot& s) { s.editModeIsSections = true; s.currentSectionId = "intro"; s.nextSectionId = "bridge"; },
                  {}, [] { auto d = expect ("P2-JUMP", {}, { { true, 8, 32 } });
                           // A section jump has no entry to name, so no pending index is expected.
                           d.newDispatch.activeBoundarySeek = BoundarySeek { 8, 32 };
                           return d; }() },
    BoundaryRow { "section mode with only a next entry has no target",
                  [] (BoundarySnapshot& s) { s.editModeIsSections = true; s.currentSectionId = "intro"; s.nextEntryIndex = 3; },
                  {}, expect ("P2-JUMP-NO-TARGET", {}) },
    BoundaryRow { "a song-map index out of range plays by sections",
                  [] (BoundarySnapshot& s) { s.songMapIndex = 17; s.currentSectionId = "bridge"; s.currentSectionIsLooping = true; },
                  {}, expect ("P1-LOOP", withLoop ({}, 32, 40, false), {}, SetLoopRegion { true, 32, 40 }) }),
    corvantix::testing::RowName {});

TEST (BoundaryDecision, TransitionKindsReadAndWriteTheirTexts)
{
    for (const auto kind : { BoundaryTransitionKind::Contiguous, BoundaryTransitionKind::LinearGap, BoundaryTransitionKind::Jump })
        EXPECT_EQ (boundaryTransitionKindFromText (textOf (kind)), kind);
    // The round trip above would pass with any consistent spelling, so this pins the actual text.
    EXPECT_EQ (textOf (BoundaryTransitionKind::LinearGap), "linear-gap");
    // Matching is case-sensitive, and text that isn't recognised reads as Contiguous.
    EXPECT_EQ (boundaryTransitionKindFromText ("JUMP"), BoundaryTransitionKind::Contiguous);
}

TEST (BoundaryDecision, ClickExitViewsOfTheSongMap)
{
    const auto s = song();
    const auto entries = toClickExitEntries (s.entries);
    // Stops the test on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ (entries.size(), 6u);
    EXPECT_EQ (entries[2].kind, "click");
    EXPECT_EQ (entries[3].kind, "section");
    EXPECT_EQ (entries[3].trimStart, 0.25);
    EXPECT_EQ (toClickExitSections (s.sections)[2].startTime, 24.0);
    // An empty id finds nothing, which is what a click entry's section id leads to.
    EXPECT_EQ (findSection (s.sections, ""), nullptr);
    EXPECT_EQ (findSection (s.sections, "bridge")->startTime, 32.0);
}
