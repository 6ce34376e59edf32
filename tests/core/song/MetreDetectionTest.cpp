/*
 * Checks how a metre is read from numbered beats, how times turn into section offsets and back,
 * and where the count into a section starts. Metre detection measures bars from downbeat to
 * downbeat, either for one overall answer or for a map of changes. The count-in looks for a bar in
 * the beat map and works one out from tempo and metre when the map cannot give it. Invalid tempos
 * and metres are read as 1 instead of being refused.
 */
#include "core/song/MetreDetection.h"

#include "BeatmapFixtures.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace metredetection
{

using namespace corvantix::timing;
using fixtures::barsOf;
using fixtures::evenBeats;

namespace
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const TimeSignature fourFour { 4, 4 };

    // Marks beats 0, 3, 6 and so on, which includes downbeats, so a detector that skipped phantom
    // beats would measure other bar lengths. The map is taken by value and the caller's stays as
    // it was.
    Beatmap withPhantoms (Beatmap map)
    {
        for (std::size_t i = 0; i < map.size(); i += 3)
            map[i].isPhantom = true;
        return map;
    }
}

//==============================================================================
struct DetectRow { const char* name; Beatmap map; TimeSignature expected; };

class DetectMetre : public ::testing::TestWithParam<DetectRow> {};

TEST_P (DetectMetre, TakesTheCommonestBarLength)
{
    const auto& r = GetParam();
    EXPECT_EQ (detectTimeSignatureFromBeatmap (r.map), r.expected) << r.name;
}

// Bars of 3, 4 and 5 are given in quarters, those of 6, 7 and 12 in eighths. Without two downbeats
// there is no bar to measure, so the largest beat number stands in: 2 and 3 give 3/4. A number of
// -7 is raised to 1.
INSTANTIATE_TEST_SUITE_P (Rows, DetectMetre, ::testing::Values (
    DetectRow { "empty map", {}, { 4, 4 } },
    DetectRow { "steady 4/4", barsOf ({ 4, 4, 4 }), { 4, 4 } },
    DetectRow { "a tie goes to the smaller bar", barsOf ({ 3, 4, 3, 4 }), { 3, 4 } },
    DetectRow { "sevens are eighths", barsOf ({ 7, 7 }), { 7, 8 } },
    DetectRow { "twelves are eighths", barsOf ({ 12, 12, 4 }), { 12, 8 } },
    DetectRow { "one downbeat: the largest beat number", evenBeats (6, 0.5, 6), { 6, 8 } },
    DetectRow { "no downbeat at all", Beatmap { { 0.0, 2, false }, { 0.5, 3, false } }, { 3, 4 } },
    DetectRow { "no downbeat and nonsense numbers", Beatmap { { 0.0, -7, false } }, { 1, 4 } },
    DetectRow { "phantom beats are beats", withPhantoms (barsOf ({ 5, 5, 4 })), { 5, 4 } }), corvantix::testing::RowName {});

struct DetectMapRow { const char* name; Beatmap map; TimeSignatureMap expected; };

class DetectMetreMap : public ::testing::TestWithParam<DetectMapRow> {};

TEST_P (DetectMetreMap, NeedsTwoBarsToAgree)
{
    const auto& r = GetParam();
    EXPECT_EQ (detectTimeSignatureMapFromBeatmap (r.map), r.expected) << r.name;
}

namespace
{
    // Downbeat times of barsOf() with 0.5 s beats.
    TimeSignatureMapEntry at (double beatsBefore, int n, int d) { return { 0.5 * beatsBefore, { n, d } }; }

    Beatmap pickupThenBars()
    {
        Beatmap map { { 0.0, 3, false }, { 0.5, 4, false } };
        for (const auto& b : barsOf ({ 4, 4 }))
            map.push_back ({ b.time + 1.0, b.beatNum, false });
        return map;
    }
}

// A new length needs a second bar in a row, except in the first and the last complete bar. Rare
// lengths are dropped even there: one 2 among 12 bars is about 8%, under the tenth required. In
// the last row 9 and 8 are each 1 of 22 and dropped, and 3 and 4 only alternate, so nothing is
// confirmed. The overall metre then decides: ten bars of each tie, and the smaller gives 3/4.
INSTANTIATE_TEST_SUITE_P (Rows, DetectMetreMap, ::testing::Values (
    DetectMapRow { "empty map", {}, { { 0.0, { 4, 4 } } } },
    DetectMapRow { "one downbeat", evenBeats (3, 0.5, 3), { { 0.0, { 3, 4 } } } },
    DetectMapRow { "a lone short bar is not confirmed", barsOf ({ 4, 4, 3, 4, 4 }), { at (0, 4, 4) } },
    DetectMapRow { "two short bars are a change", barsOf ({ 4, 4, 3, 3, 4, 4 }), { at (0, 4, 4), at (8, 3, 4), at (14, 4, 4) } },
    DetectMapRow { "the first bar needs no confirmation", barsOf ({ 3, 4, 4, 4, 4 }), { at (0, 3, 4), at (3, 4, 4) } },
    DetectMapRow { "nor does the last complete bar", barsOf ({ 4, 4, 4, 6 }), { at (0, 4, 4), at (12, 6, 8) } },
    DetectMapRow { "a length in under a tenth of the bars is ignored", barsOf ({ 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2 }),
                   { at (0, 4, 4) } },
    DetectMapRow { "the first entry sits on its downbeat, not at 0", pickupThenBars(), { { 1.0, { 4, 4 } } } },
    DetectMapRow { "phantom beats still count", withPhantoms (barsOf ({ 7, 7, 7 })), { at (0, 7, 8) } },
    DetectMapRow { "alternating bars only emit the first and the last", barsOf ({ 5, 3, 5, 3, 5, 3 }),
                   { at (0, 5, 4), at (21, 3, 4) } },
    DetectMapRow { "nothing confirmed falls back to the overall metre at 0",
                   barsOf ({ 9, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 8 }), { { 0.0, { 3, 4 } } } }), corvantix::testing::RowName {});

//==============================================================================
namespace
{
    const std::vector<PositioningSection> sections { { "intro", 0.0, 8.0 }, { "verse", 8.0, 16.0 }, { "chorus", 24.0, 8.0 } };
}

TEST (SectionPositions, FindsTheSectionWithAMillisecondOfSlack)
{
    // The verse starts at 8.0. 7.9985 is 1.5 ms early and stays in the intro, while 7.9995 is
    // within the 1 ms of slack. Nothing ends the last section, so 100 s still belongs to the
    // chorus.
    EXPECT_EQ (findSectionAtTime (7.9985, sections)->id, "intro");
    EXPECT_EQ (findSectionAtTime (7.9995, sections)->id, "verse");
    EXPECT_EQ (findSectionAtTime (100.0, sections)->id, "chorus");
    EXPECT_FALSE (findSectionAtTime (-1.0, sections).has_value());
    EXPECT_FALSE (findSectionAtTime (kNaN, sections).has_value());
    EXPECT_FALSE (findSectionAtTime (1.0, {}).has_value());
}

struct OffsetRow { const char* name; double t; MusicalContext ctx; SnapMode snap; std::optional<SectionOffset> expected; };

class SectionOffsets : public ::testing::TestWithParam<OffsetRow> {};

TEST_P (SectionOffsets, CountBarsBeatsAndFractions)
{
    const auto& r = GetParam();
    EXPECT_EQ (timeToSectionOffset (r.t, sections, r.ctx, r.snap), r.expected) << r.name;
}

// 11.25 is 3.25 s into the verse, or 6.5 beats at 120: bar 1, beat 2, fraction 0.5. Snapping to
// beats gives 7, and snapping to bars turns 1.625 into 2. At 39.0 the chorus offset is 30 beats,
// or 7.5 bars, which rounds to 8 and is then held at the 4 bars that its 8 s contain.
INSTANTIATE_TEST_SUITE_P (Rows, SectionOffsets, ::testing::Values (
    OffsetRow { "no section yet", -1.0, { 120, 4 }, SnapMode::None, std::nullopt },
    OffsetRow { "unsnapped", 11.25, { 120, 4 }, SnapMode::None, SectionOffset { "verse", 1, 2, 0.5 } },
    OffsetRow { "beat snap rounds half up", 11.25, { 120, 4 }, SnapMode::Beat, SectionOffset { "verse", 1, 3, 0.0 } },
    OffsetRow { "half-beat snap", 11.2, { 120, 4 }, SnapMode::HalfBeat, SectionOffset { "verse", 1, 2, 0.5 } },
    OffsetRow { "bar snap", 11.25, { 120, 4 }, SnapMode::Bar, SectionOffset { "verse", 2, 0, 0.0 } },
    OffsetRow { "bar snap past the end clamps to the section", 39.0, { 120, 4 }, SnapMode::Bar,
                SectionOffset { "chorus", 4, 0, 0.0 } },
    OffsetRow { "unknown snap values do not snap", 11.25, { 120, 4 }, static_cast<SnapMode> (9),
                SectionOffset { "verse", 1, 2, 0.5 } },
    OffsetRow { "zero tempo and numerator read as 1", 10.5, { 0, 0 }, SnapMode::None, SectionOffset { "verse", 0, 0, 2.5 / 60.0 } },
    OffsetRow { "one-beat bars", 10.5, { 120, 0 }, SnapMode::None, SectionOffset { "verse", 5, 0, 0.0 } },
    OffsetRow { "NaN tempo reads as 1 bpm", 9.0, { kNaN, 4 }, SnapMode::None, SectionOffset { "verse", 0, 0, 1.0 / 60.0 } }), corvantix::testing::RowName {});

TEST (SectionPositions, OffsetsTurnBackIntoTimes)
{
    EXPECT_DOUBLE_EQ (sectionOffsetToTime (10.0, 1, 2, 0.5, { 120, 4 }), 13.25);
    EXPECT_DOUBLE_EQ (sectionOffsetToTime (0.0, 1, 0, 0.0, { 0, 0 }), 60.0);

    // The product is near 4.6e18 beats, far beyond 32 bits, so it has to be formed in floating
    // point or a wider type.
    const auto big = sectionOffsetToTime (0.0, std::numeric_limits<std::int32_t>::max(), 0, 0.0,
                                          { 120, std::numeric_limits<std::int32_t>::max() });
    EXPECT_GT (big, 1e17) << "bars times beats is worked out without integer overflow";

    // These times all lie in the verse, so its start at 8.0 is the right base for the way back.
    for (double t : { 8.0, 9.3, 13.75, 20.1 })
    {
        const auto o = timeToSectionOffset (t, sections, { 120, 4 }, SnapMode::None);
        ASSERT_TRUE (o.has_value());
        EXPECT_NEAR (sectionOffsetToTime (8.0, o->bar, o->beat, o->fraction, { 120, 4 }), t, 1e-12);
    }
}

//==============================================================================
struct AnnouncementRow
{
    const char* name;
    double t;
    HandoffKind kind;
    double countStart, target;
    int beats, beatsPerCount;
    bool fromBeatmap;
};

class Announcement : public ::testing::TestWithParam<AnnouncementRow> {};

TEST_P (Announcement, FindsTheBarLeadingIntoTheBarLine)
{
    const auto& r = GetParam();
    const auto map = evenBeats (24, 0.5, 4);   // 0 ... 11.5, bar lines every 2 s
    const auto a = resolveSectionAnnouncement (r.t, r.kind, map, {}, 120.0, fourFour);
    EXPECT_DOUBLE_EQ (a.countStart, r.countStart) << r.name;
    EXPECT_DOUBLE_EQ (a.target, r.target) << r.name;
    EXPECT_EQ (a.beats, r.beats) << r.name;
    EXPECT_EQ (a.beatsPerCount, r.beatsPerCount) << r.name;
    EXPECT_EQ (a.fromBeatmap, r.fromBeatmap) << r.name;
    if (r.kind == HandoffKind::NearestBar)
    {
        // The shorter call must agree with the full one for the nearest bar line, the only kind it
        // offers.
        EXPECT_DOUBLE_EQ (findCountInTime (r.t, map, {}, 120.0, fourFour), r.countStart) << r.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, Announcement, ::testing::Values (
    AnnouncementRow { "on a bar line", 2.0, HandoffKind::NearestBar, 0.0, 2.0, 4, 1, true },
    AnnouncementRow { "just after it", 2.6, HandoffKind::NearestBar, 0.0, 2.0, 4, 1, true },
    AnnouncementRow { "a beat a hair after t counts as before", 3.4995, HandoffKind::NearestBar, 2.0, 4.0, 4, 1, true },
    AnnouncementRow { "halfway: the later bar line", 3.0, HandoffKind::NearestBar, 2.0, 4.0, 4, 1, true },
    AnnouncementRow { "halfway, at or before", 3.0, HandoffKind::BarAtOrBefore, 0.0, 2.0, 4, 1, true },
    AnnouncementRow { "other kinds behave as nearest", 3.0, static_cast<HandoffKind> (7), 2.0, 4.0, 4, 1, true },
    AnnouncementRow { "the first downbeat: computed bar", 0.0, HandoffKind::NearestBar, -2.0, 0.0, 4, 1, false },
    AnnouncementRow { "1.4 gaps past the end stays in the map", 11.5 + 0.7, HandoffKind::NearestBar, 8.0, 10.0, 4, 1, true },
    AnnouncementRow { "3 gaps past the end is computed", 13.0, HandoffKind::NearestBar, 11.0, 13.0, 4, 1, false },
    AnnouncementRow { "3 gaps before the start is computed", -1.5, HandoffKind::NearestBar, -3.5, -1.5, 4, 1, false }), corvantix::testing::RowName {});

TEST (Announcement, ANaNTimeIsComputedNotLookedUp)
{
    const auto a = resolveSectionAnnouncement (kNaN, HandoffKind::NearestBar, evenBeats (8, 0.5, 4), {}, 120.0, fourFour);
    EXPECT_TRUE (std::isnan (a.countStart));
    EXPECT_TRUE (std::isnan (a.target));
    EXPECT_EQ (a.beats, 4);
    EXPECT_FALSE (a.fromBeatmap);
}

TEST (Announcement, ComputedBarsCountCompoundMetresInDottedQuarters)
{
    const auto sixEight = resolveSectionAnnouncement (5.0, HandoffKind::NearestBar, {}, {}, 120.0, { 6, 8 });
    // The tempo counts quarters, so an eighth lasts 0.25 s at 120 bpm. A 6/8 bar takes 1.5 s and
    // starts at 3.5; a 12/8 bar takes 3 s and starts at 2.0, with three beats to a count.
    EXPECT_DOUBLE_EQ (sixEight.countStart, 3.5);
    EXPECT_EQ (sixEight.beats, 6);
    EXPECT_EQ (sixEight.beatsPerCount, 1);

    const auto twelveEight = resolveSectionAnnouncement (5.0, HandoffKind::NearestBar, {}, {}, 120.0, { 12, 8 });
    EXPECT_DOUBLE_EQ (twelveEight.countStart, 2.0);
    EXPECT_EQ (twelveEight.beats, 12);
    EXPECT_EQ (twelveEight.beatsPerCount, 3);

    const auto noTempo = resolveSectionAnnouncement (5.0, HandoffKind::NearestBar, {}, {}, 0.0, { 0, 0 });
    // Tempo, numerator and denominator are each read as 1. The bar is then one whole note of four
    // quarters at 60 s each, so the count starts at -235.
    EXPECT_DOUBLE_EQ (noTempo.countStart, 5.0 - 1 * 4.0 * 60.0);
    EXPECT_EQ (noTempo.beats, 1);
}

TEST (Announcement, IrregularBarsAndMetreMapsComeFromTheBeatmap)
{
    // 9/8 bars then 4/4 bars, numbered by the metre map.
    Beatmap map;
    for (int i = 0; i < 18; ++i)
        map.push_back ({ 0.25 * i, i % 9 + 1, false });
    for (int i = 0; i < 9; ++i)
        map.push_back ({ 4.5 + 0.5 * i, i % 4 + 1, false });
    // Bar lines fall at 0 and 2.25 in 9/8, then at 4.5, 6.5 and 8.5 in 4/4. The passed 4/4 must
    // not override this map.
    const TimeSignatureMap metres { { 0.0, { 9, 8 } }, { 4.5, { 4, 4 } } };

    const auto intoSecondBar = resolveSectionAnnouncement (2.25, HandoffKind::NearestBar, map, metres, 120.0, fourFour);
    EXPECT_DOUBLE_EQ (intoSecondBar.countStart, 0.0);
    EXPECT_EQ (intoSecondBar.beats, 9);
    EXPECT_EQ (intoSecondBar.beatsPerCount, 3);
    EXPECT_TRUE (intoSecondBar.fromBeatmap);

    // The target is the first 4/4 bar line, but the bar counted is the one before it, so the count
    // has the nine beats of the old metre.
    const auto intoCommonTime = resolveSectionAnnouncement (4.5, HandoffKind::NearestBar, map, metres, 120.0, fourFour);
    EXPECT_DOUBLE_EQ (intoCommonTime.countStart, 2.25);
    EXPECT_EQ (intoCommonTime.beats, 9);

    const auto inCommonTime = resolveSectionAnnouncement (6.5, HandoffKind::NearestBar, map, metres, 120.0, fourFour);
    EXPECT_DOUBLE_EQ (inCommonTime.countStart, 4.5);
    EXPECT_EQ (inCommonTime.beats, 4);
    EXPECT_EQ (inCommonTime.beatsPerCount, 1);
}

TEST (Announcement, NoBarLineInTheMapFallsBackAtTheNearestBeat)
{
    const Beatmap noDownbeats { { 0.0, 2, false }, { 0.5, 3, false }, { 1.0, 4, false } };
    // The map is near enough to give a beat but has no downbeat. The target moves from 0.6 to the
    // beat at 0.5, and a computed 4/4 bar of 2 s leads into it.
    const auto a = resolveSectionAnnouncement (0.6, HandoffKind::NearestBar, noDownbeats, {}, 120.0, fourFour);
    EXPECT_DOUBLE_EQ (a.target, 0.5);
    EXPECT_DOUBLE_EQ (a.countStart, -1.5);
    EXPECT_FALSE (a.fromBeatmap);
}

} // namespace metredetection
