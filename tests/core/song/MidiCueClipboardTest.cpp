/*
 * Checks how cues are copied out of one place and pasted into another, where a place is either a
 * timed section or a click box made of bars and beats. Small builders make cues and places, a
 * snapshot turns the cues into offsets from the start of their place, and a paste turns those
 * offsets back into cues for the destination. Beat offsets go through a beat map, or through the
 * box's own bars and beats, and seconds are the fallback. Pastes report what to insert, what to
 * delete, how many entries were skipped as duplicates and how many fell out of range. The tests
 * share constant data only, so they can run in any order.
 */
#include "core/song/MidiCueClipboard.h"

#include "BeatmapFixtures.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <limits>

namespace midicueclipboard
{

using namespace corvantix::midi_cues;
using corvantix::state::FormaDeClick;
using corvantix::timing::Beatmap;
using corvantix::timing::fixtures::evenBeats;

namespace
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    // The cue is placed by its time alone and keeps the default anchor kind. The velocity of 100
    // is there to be found again after a snapshot and after a paste, so changing it breaks those
    // checks.
    MidiCue timed (std::string id, double t, std::string bus = "b1", int value = 60)
    {
        MidiCue c;
        c.id = std::move (id);
        c.time = t;
        c.hasTime = true;
        c.busId = std::move (bus);
        c.value = value;
        c.velocity = 100;
        c.name = "cue";
        return c;
    }

    // The cue belongs to a box through clickEntryId, with its position held as bars, beats and a
    // fraction of a beat; no time is set. The message type and the loop flag differ from what
    // timed() sets, so that the box snapshot test can see them carried over.
    MidiCue inBox (std::string id, std::string box, int bars, int beats, double sub, std::string bus = "b1")
    {
        MidiCue c;
        c.id = std::move (id);
        c.anchorKind = AnchorKind::clickEntry;
        c.clickEntryId = std::move (box);
        c.offsetBars = bars;
        c.offsetBeats = beats;
        c.offsetSubBeat = sub;
        c.busId = std::move (bus);
        c.messageType = MessageType::cc;
        c.description = "d";
        c.disableOnLoop = true;
        return c;
    }

    LugarDeMarcadores section (std::string id, double start, double duration)
    {
        // The id is copied here, not moved: the next initializer in the same braces still reads it
        // to build the name, and braces evaluate from left to right.
        return LugarDeMarcadores::deSeccion ({ id, std::string ("name-") + id, start, duration });
    }

    // The defaults give 4 beats per bar at 120 bpm, so a box of 4 bars ends at beat 16. Tests pass
    // 0 for the tempo or for the beats per bar to get a shape that cannot be measured.
    LugarDeMarcadores box (std::string id, int bars, double bpm = 120, int n = 4, int d = 4)
    {
        return LugarDeMarcadores::deRecuadro ({ std::move (id), "box", FormaDeClick { bpm, n, d, bars, false, false, 0, 0 } });
    }

    // 120 bpm: a beat every 0.5 s, 60 beats over 30 s.
    const Beatmap kMap = evenBeats (60, 0.5, 4);

    std::vector<double> times (const std::vector<MidiCue>& cues)
    {
        std::vector<double> out;
        for (const auto& c : cues)
            out.push_back (c.time);
        return out;
    }
}

//==============================================================================
struct BeatPosRow { const char* name; Beatmap map; double time; std::optional<double> expected; };
class TimeToBeatRows : public ::testing::TestWithParam<BeatPosRow> {};

TEST_P (TimeToBeatRows, FractionalBeatOfATime)
{
    const auto& r = GetParam();
    const auto got = timeToBeatPosition (r.time, r.map);
    // This has to be an ASSERT: it ends the test on a mismatch, so that below a present result
    // guarantees a present expected value and both can be dereferenced.
    ASSERT_EQ (got.has_value(), r.expected.has_value()) << r.name;
    if (got)
    {
        EXPECT_DOUBLE_EQ (*got, *r.expected) << r.name;
    }
}

// Positions count from 0 at the first beat and run on past both ends using the nearest gap. With
// beats every 0.5 s from 0, the eighth beat has index 7 at 3.5 s, so 4.5 s is two gaps later, at
// 9. With the first beat at 1.0 s, 0.5 s is one gap earlier, at -1. Where the first two beats
// share a time the gap is zero and cannot be divided by; the answer is then the beat's own index,
// 0.
INSTANTIATE_TEST_SUITE_P (Rows, TimeToBeatRows, ::testing::Values (
    BeatPosRow { "empty map", {}, 1.0, std::nullopt },
    BeatPosRow { "one beat", { { 3.0, 1, false } }, 99.0, 0.0 },
    BeatPosRow { "on a beat", evenBeats (8, 0.5, 4), 1.0, 2.0 },
    BeatPosRow { "between beats", evenBeats (8, 0.5, 4), 1.25, 2.5 },
    BeatPosRow { "before the first beat", evenBeats (8, 0.5, 4, 1.0), 0.5, -1.0 },
    BeatPosRow { "past the last beat", evenBeats (8, 0.5, 4), 4.5, 9.0 },
    BeatPosRow { "a repeated beat time", { { 0, 1, false }, { 0, 2, false }, { 1, 3, false } }, -1.0, 0.0 },
    BeatPosRow { "not a number", evenBeats (8, 0.5, 4), kNaN, std::nullopt }), corvantix::testing::RowName {});

TEST (MidiCueClipboard, BeatPositionsMapBackToTimes)
{
    EXPECT_FALSE (beatPositionToTime (1.0, {}).has_value());
    EXPECT_EQ (beatPositionToTime (7.5, { { 3.0, 1, false } }), 3.0) << "a map of one beat";
    // The first beat is at 1.0 s, so position 2.5 is 1.0 + 2.5 * 0.5 = 2.25 s. The last beat is
    // index 7 at 4.5 s, which puts position 9 at 5.5 s.
    const auto map = evenBeats (8, 0.5, 4, 1.0);
    EXPECT_EQ (beatPositionToTime (2.5, map), 2.25);
    EXPECT_EQ (beatPositionToTime (-1.0, map), 0.5);
    EXPECT_EQ (beatPositionToTime (9.0, map), 5.5) << "extrapolated from the last gap";
    EXPECT_FALSE (beatPositionToTime (kNaN, map).has_value());
    // The times cover a point before the map, points on and between beats, and points past the
    // last beat. The tolerance is needed because values such as 1.3 have no exact binary form.
    for (const double t : { 0.5, 1.0, 1.3, 4.0, 4.6, 7.0 })
        EXPECT_NEAR (*beatPositionToTime (*timeToBeatPosition (t, map), map), t, 1e-12) << t;
}

TEST (MidiCueClipboard, ExtractAndDeleteByPlaceAndBus)
{
    const std::vector<MidiCue> cues { timed ("a", 1.0), timed ("b", 2.0, "b2"), timed ("c", 8.0), inBox ("d", "k1", 0, 0, 0),
                                      inBox ("e", "k2", 0, 0, 0) };
    EXPECT_EQ (computeDeleteForSection (cues, section ("s", 0, 8), std::nullopt), (std::vector<std::string> { "a", "b" }))
        << "the section's end is not inside it";
    EXPECT_EQ (computeDeleteForSection (cues, section ("s", 0, 8), std::string ("b2")), (std::vector<std::string> { "b" }));
    EXPECT_EQ (computeDeleteForSection (cues, box ("k1", 2), std::nullopt), (std::vector<std::string> { "d" }));
    EXPECT_TRUE (computeDeleteForSection (cues, section ("s", 20, kNaN), std::nullopt).empty());

    // The stored time of 1.0 would fall inside the section; the cleared flag alone keeps the cue
    // out.
    MidiCue untimed = timed ("x", 1.0);
    untimed.hasTime = false;
    EXPECT_TRUE (extractCuesInSection ({ untimed }, section ("s", 0, 8), std::nullopt).empty());
}

TEST (MidiCueClipboard, SnapshotOfASectionInBeatsAndSeconds)
{
    const auto place = section ("a", 2.0, 8.0);
    // The bus filter is recorded in the clip but does not filter here: the cue on b2 is still
    // copied. Callers who want one bus must extract those cues first, as the paste test for the
    // same section does. Offsets count from the section start at 2.0 s, so 4.25 s is 2.25 s in, or
    // 4.5 beats of 0.5 s.
    const auto clip = buildClipboardSnapshot ({ timed ("x", 3.0), timed ("y", 4.25, "b2") }, place, std::string ("b1"), kMap);
    EXPECT_EQ (clip.count, 2);
    EXPECT_EQ (clip.sourceSectionName, "name-a");
    EXPECT_EQ (clip.sourceBusFilter, std::string ("b1"));
    EXPECT_EQ (clip.copiedAt, "");
    ASSERT_EQ (clip.entries.size(), 2u);
    EXPECT_EQ (clip.entries[0].beatOffset, 2.0);
    EXPECT_EQ (clip.entries[0].segundos, 1.0);
    EXPECT_EQ (clip.entries[1].beatOffset, 4.5);
    EXPECT_EQ (clip.entries[1].busId, "b2");
    EXPECT_EQ (clip.entries[1].velocity, 100);

    const auto noMap = buildClipboardSnapshot ({ timed ("x", 3.0) }, place, std::nullopt, {});
    EXPECT_FALSE (noMap.entries[0].beatOffset.has_value());
    EXPECT_EQ (noMap.entries[0].segundos, 1.0);
}

TEST (MidiCueClipboard, SnapshotOfABox)
{
    // One bar of 4 beats plus 2 beats plus 0.5 gives 6.5 beats, and at 0.5 s per beat 3.25 s. No
    // beat map is needed, since the box has its own tempo. The cue anchored to the other box is
    // left out.
    const auto clip = buildClipboardSnapshot ({ inBox ("x", "k1", 1, 2, 0.5), inBox ("y", "other", 0, 0, 0) }, box ("k1", 4), std::nullopt, {});
    ASSERT_EQ (clip.count, 1);
    EXPECT_EQ (clip.entries[0].beatOffset, 6.5);
    EXPECT_DOUBLE_EQ (*clip.entries[0].segundos, 3.25);
    EXPECT_EQ (clip.entries[0].messageType, MessageType::cc);
    EXPECT_TRUE (clip.entries[0].disableOnLoop);

    const auto invalid = buildClipboardSnapshot ({ inBox ("x", "k1", 1, 0, 0) }, box ("k1", 4, 0.0), std::nullopt, {});
    EXPECT_FALSE (invalid.entries[0].segundos.has_value()) << "a shape with no beats gives no seconds";
}

TEST (MidiCueClipboard, PasteLandsOnTheSameBeatsWhereTheTempoDiffers)
{
    // 0.5 s beats up to 10 s, then 0.25 s beats.
    Beatmap map = evenBeats (20, 0.5, 4);
    // The first loop beat is at 10.0 s, right after the one at 9.5 s, so beat numbers run on
    // without a break and beat 20 is where the tempo changes.
    for (int i = 0; i < 40; ++i)
        map.push_back ({ 10.0 + 0.25 * i, i % 4 + 1, false });

    const auto clip = buildClipboardSnapshot ({ timed ("x", 1.0), timed ("y", 2.25) }, section ("a", 0, 8), std::nullopt, map);
    // The cue at 2.25 s is 4.5 beats in. The target starts at beat 20, so it lands on beat 24.5,
    // which is 10 + 4.5 * 0.25 = 11.125 s. Pasting by seconds would have given 12.25 s.
    const auto r = computePasteForSection (clip, section ("b", 10, 4), {}, map, PasteMode::append, { "n1", "n2" });
    EXPECT_EQ (times (r.toInsert), (std::vector<double> { 10.5, 11.125 }));
    EXPECT_EQ (r.toInsert[0].id, "n1");
    EXPECT_EQ (r.toInsert[0].anchorKind, AnchorKind::section);
    EXPECT_TRUE (r.toInsert[0].hasTime);
    EXPECT_EQ (r.toInsert[0].velocity, 100);
    EXPECT_EQ (r.outOfRange, 0);
}

TEST (MidiCueClipboard, PasteIntoTheSameSection)
{
    const std::vector<MidiCue> existing { timed ("x", 1.0), timed ("y", 2.0), timed ("z", 3.0, "b2"), timed ("far", 20.0) };
    const auto place = section ("a", 0, 8);
    const auto clip = buildClipboardSnapshot (extractCuesInSection (existing, place, std::string ("b1")), place, std::string ("b1"), kMap);

    // Both entries meet the very cues they were copied from, so appending adds nothing and counts
    // them as skipped.
    const auto append = computePasteForSection (clip, place, existing, kMap, PasteMode::append, {});
    EXPECT_TRUE (append.toInsert.empty());
    EXPECT_EQ (append.skipped, 2);
    EXPECT_TRUE (append.toDelete.empty());
    EXPECT_TRUE (destinationHasExistingCues (clip, place, existing));

    // Cues about to be deleted must not count as duplicates, or replacing in place would delete x
    // and y and insert nothing. The cue on b2 survives because the clip recorded the filter b1,
    // and the one at 20 s because it is outside the section.
    const auto replace = computePasteForSection (clip, place, existing, kMap, PasteMode::replace, {});
    EXPECT_EQ (replace.toDelete, (std::vector<std::string> { "x", "y" })) << "only the copied bus";
    EXPECT_EQ (times (replace.toInsert), (std::vector<double> { 1.0, 2.0 }));
    EXPECT_EQ (replace.skipped, 0);
}

TEST (MidiCueClipboard, PasteIntoAShorterSectionCountsWhatFallsOutside)
{
    const auto clip = buildClipboardSnapshot ({ timed ("x", 1.0), timed ("y", 2.5), timed ("z", 3.0), timed ("w", 3.0004) },
                                              section ("a", 0, 8), std::nullopt, kMap);
    const auto r = computePasteForSection (clip, section ("c", 20, 2.5), {}, kMap, PasteMode::append, { "1" });
    // 22.5 lies within 1 ms past the end and is taken; 23 is out; 23.0004 too.
    EXPECT_EQ (times (r.toInsert), (std::vector<double> { 21.0, 22.5 }));
    EXPECT_EQ (r.toInsert[1].id, "") << "more entries than generated ids";
    EXPECT_EQ (r.outOfRange, 2);
    // The clip has no bus filter, yet a cue inside the section on a bus that none of its entries
    // use does not count as existing.
    EXPECT_FALSE (destinationHasExistingCues (clip, section ("c", 20, 2.5), { timed ("q", 21.0, "other") }));
}

TEST (MidiCueClipboard, PasteFallsBackToSecondsAndRefusesEntriesWithNeither)
{
    MidiCueClipboard clip;
    ClipboardCueEntry bySeconds;
    bySeconds.segundos = 1.5;
    ClipboardCueEntry neither;
    ClipboardCueEntry notANumber;
    notANumber.segundos = kNaN;
    clip.entries = { bySeconds, neither, notANumber };

    // With an empty map there are no beats to go by, so 1.5 s is added to the section start at 10.
    // Entries that give no usable position are counted as out of range rather than dropped
    // silently.
    const auto r = computePasteForSection (clip, section ("b", 10, 4), {}, {}, PasteMode::append, {});
    EXPECT_EQ (times (r.toInsert), (std::vector<double> { 11.5 }));
    EXPECT_EQ (r.outOfRange, 2);
    EXPECT_FALSE (entryToCueForSection (neither, { "b", "", 10, 4 }, kMap, "id").has_value());
}

TEST (MidiCueClipboard, PasteIntoABoxOnBarsAndBeats)
{
    MidiCueClipboard clip;
    const auto entry = [] (std::optional<double> beat, std::optional<double> secs, std::string bus = "b1")
    {
        ClipboardCueEntry e;
        e.beatOffset = beat;
        e.segundos = secs;
        e.busId = std::move (bus);
        return e;
    };
    clip.entries = { entry (7.5, std::nullopt), entry (std::nullopt, 1.25), entry (16.0, std::nullopt), entry (-0.5, std::nullopt),
                     entry (std::nullopt, -1.0), entry (kNaN, std::nullopt), entry (2.0, std::nullopt), entry (2.0000004, std::nullopt),
                     entry (2.0, std::nullopt, "b2") };

    const std::vector<MidiCue> existing { inBox ("old", "k1", 0, 2, 0), inBox ("elsewhere", "k2", 0, 0, 0) };
    // Beat 7.5 splits into bar 1, beat 3 and a half. Beat 16 is the end of the box and is already
    // outside. The last entry shares beat 2 with the existing cue but is on b2, so it is inserted:
    // duplicates are judged per bus. The nine entries divide into 3 inserted, 4 out of range and 2
    // skipped.
    const auto r = computePasteForSection (clip, box ("k1", 4), existing, {}, PasteMode::append, { "i0", "i1" });

    ASSERT_EQ (r.toInsert.size(), 3u);
    EXPECT_EQ (r.toInsert[0].offsetBars, 1);
    EXPECT_EQ (r.toInsert[0].offsetBeats, 3);
    EXPECT_EQ (r.toInsert[0].offsetSubBeat, 0.5);
    EXPECT_EQ (r.toInsert[0].clickEntryId, "k1");
    EXPECT_EQ (r.toInsert[0].anchorKind, AnchorKind::clickEntry);
    EXPECT_FALSE (r.toInsert[0].hasTime);
    EXPECT_EQ (r.toInsert[0].id, "i0");
    EXPECT_EQ (r.toInsert[1].offsetBeats, 2) << "1.25 s at 120 bpm is 2.5 beats";
    EXPECT_EQ (r.toInsert[1].offsetSubBeat, 0.5);
    EXPECT_EQ (r.toInsert[2].busId, "b2");
    EXPECT_EQ (r.outOfRange, 4) << "past the box, negative beat, negative seconds, not a number";
    EXPECT_EQ (r.skipped, 2) << "on the existing cue's beat, also within 1e-6 beat of it";

    // Only the cue in the target box is deleted. The entries are also compared with those already
    // accepted from the same paste, so the first one on beat 2 goes in and its near twin is
    // skipped.
    const auto replace = computePasteForSection (clip, box ("k1", 4), existing, {}, PasteMode::replace, {});
    EXPECT_EQ (replace.toDelete, (std::vector<std::string> { "old" }));
    EXPECT_EQ (replace.skipped, 1) << "the two entries on beat 2 of bus b1 collide with each other";

    const auto noBeats = computePasteForSection (clip, box ("k1", 4, 120, 0), {}, {}, PasteMode::append, {});
    EXPECT_TRUE (noBeats.toInsert.empty());
    EXPECT_EQ (noBeats.outOfRange, static_cast<int> (clip.entries.size()));
}

TEST (MidiCueClipboard, HugeBeatOffsetsAreOutOfRange)
{
    MidiCueClipboard clip;
    ClipboardCueEntry e;
    // The value is finite, so a check for NaN or infinity lets it through. Its bar number does not
    // fit in an int, and converting such a double is undefined behaviour in C++, so the range must
    // be ruled out before the split into bars and beats.
    e.beatOffset = 1e300;
    clip.entries = { e };
    EXPECT_EQ (computePasteForSection (clip, box ("k1", 4), {}, {}, PasteMode::append, {}).outOfRange, 1);
    EXPECT_EQ (computePasteForSection (clip, section ("s", 0, 10), {}, kMap, PasteMode::append, {}).outOfRange, 1);
}

} // namespace midicueclipboard
