/*
 * Checks the conversions between seconds, beat indices, bars and tempo positions. The first part
 * queries finished beat maps: finding and snapping beats, counting bars and looking up the metre.
 * The second part integrates tempo maps into seconds, builds beat maps from them and compares
 * PreciseTimes with calculatePreciseTime. Tempo points sit at positions in quarter notes, whereas
 * beats and metre changes sit at seconds, so the two must not be mixed.
 */
#include "core/song/TimeMaps.h"

#include "BeatmapFixtures.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvantix::timing;
using fixtures::barsOf;
using fixtures::evenBeats;

namespace
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();

    const TimeSignature fourFour { 4, 4 };
}

//==============================================================================
struct BeatIndexRow { const char* name; double t; int index; double fractional; };

class BeatIndexAtTime : public ::testing::TestWithParam<BeatIndexRow> {};

TEST_P (BeatIndexAtTime, FindsTheLastBeatAtOrBeforeAndTheFraction)
{
    const auto& r = GetParam();
    // The spacing of 0.5 s is exact in binary, so expected fractions come out without rounding
    // noise.
    const auto map = evenBeats (4, 0.5, 4, 1.0);   // 1.0, 1.5, 2.0, 2.5
    EXPECT_EQ (findBeatIndexAtTime (map, r.t), r.index) << r.name;
    EXPECT_DOUBLE_EQ (fractionalBeatAtTime (map, r.t), r.fractional) << r.name;
}

// At 1.25 the fraction is 0.25 / 0.5 = 0.5, and at 2.75 the last gap is reused: 3 + 0.25 / 0.5 =
// 3.5. Before the first beat the fractional result is 0.0, the same as on it; only the index of -1
// tells them apart.
INSTANTIATE_TEST_SUITE_P (Rows, BeatIndexAtTime, ::testing::Values (
    BeatIndexRow { "before the first beat", 0.9, -1, 0.0 },
    BeatIndexRow { "on the first beat", 1.0, 0, 0.0 },
    BeatIndexRow { "between beats", 1.25, 0, 0.5 },
    BeatIndexRow { "on a middle beat", 2.0, 2, 2.0 },
    BeatIndexRow { "on the last beat", 2.5, 3, 3.0 },
    BeatIndexRow { "past the last beat extrapolates", 2.75, 3, 3.5 },
    BeatIndexRow { "not a number finds nothing", kNaN, -1, 0.0 }), corvantix::testing::RowName {});

TEST (TimeMaps, EmptyAndDegenerateMapsGiveNeutralAnswers)
{
    const Beatmap empty;
    EXPECT_EQ (findBeatIndexAtTime (empty, 1.0), -1);
    EXPECT_EQ (fractionalBeatAtTime (empty, 1.0), 0.0);
    EXPECT_EQ (fractionalBeatToTime (empty, 2.0), 0.0);
    // With no beat to snap to, the time comes back unchanged.
    EXPECT_EQ (snapToNearestBeat (3.3, empty), 3.3);
    EXPECT_EQ (countBeatsInBarAt (0.0, empty), 0);
    EXPECT_EQ (countBeatsInBarContaining (0.0, empty), 0);
    EXPECT_FALSE (isBarLineAt (empty, 0, {}, fourFour));

    const Beatmap single { { 4.0, 1, false } };
    // One beat has no gap to measure by, so a later time stays at index 0 and a later index stays
    // at that beat's time.
    EXPECT_EQ (fractionalBeatAtTime (single, 9.0), 0.0);
    EXPECT_EQ (fractionalBeatToTime (single, 5.0), 4.0);

    // Two beats at the same time: no gap to divide by.
    const Beatmap stacked { { 1.0, 1, false }, { 1.0, 2, false }, { 2.0, 3, false } };
    // The later of the two beats at 1.0 is the last one at or before it, so the answer is index 1
    // with no fraction.
    EXPECT_EQ (fractionalBeatAtTime (stacked, 1.0), 1.0);
}

struct BeatToTimeRow { const char* name; double b; double time; };

class FractionalBeatToTime : public ::testing::TestWithParam<BeatToTimeRow> {};

TEST_P (FractionalBeatToTime, InterpolatesAndExtrapolates)
{
    const auto& r = GetParam();
    // The gaps differ, 0.5 s and then 1.0 s, so using the wrong one shows up in the result.
    const Beatmap map { { 1.0, 1, false }, { 1.5, 2, false }, { 2.5, 3, false } };
    EXPECT_DOUBLE_EQ (fractionalBeatToTime (map, r.b), r.time) << r.name;
}

// Index 1.25 gives 1.5 + 0.25 * 1.0 = 1.75, and 3.5 gives 2.5 + 1.5 * 1.0 = 4.0. Only the far end
// extrapolates; negative indices stop at the first beat.
INSTANTIATE_TEST_SUITE_P (Rows, FractionalBeatToTime, ::testing::Values (
    BeatToTimeRow { "negative index gives the first beat", -3.0, 1.0 },
    BeatToTimeRow { "not a number gives the first beat", kNaN, 1.0 },
    BeatToTimeRow { "inside the first gap", 0.5, 1.25 },
    BeatToTimeRow { "inside an uneven gap", 1.25, 1.75 },
    BeatToTimeRow { "the last beat", 2.0, 2.5 },
    BeatToTimeRow { "past the end uses the last gap", 3.5, 4.0 }), corvantix::testing::RowName {});

TEST (TimeMaps, FractionalBeatsRoundTripAndHugeIndicesStayDefined)
{
    const auto map = evenBeats (16, 0.37, 4, 0.2);
    // The loop begins on the first beat, since earlier times collapse to 0 and cannot come back.
    // It runs past the last beat at 5.75, so extrapolation is covered too.
    for (double t = 0.2; t < 6.0; t += 0.173)
        EXPECT_NEAR (fractionalBeatToTime (map, fractionalBeatAtTime (map, t)), t, 1e-9) << t;

    // 1e300 fits no integer type, and converting it to an index unchecked would be undefined
    // behaviour. The result must stay finite here, while infinity itself passes through.
    EXPECT_TRUE (std::isfinite (fractionalBeatToTime (map, 1e300)));
    EXPECT_EQ (fractionalBeatToTime (map, kInf), kInf);
}

TEST (TimeMaps, SnapKeepsTheEarlierBeatOnATie)
{
    const auto map = evenBeats (4, 0.5, 4);
    // 0.25 is exactly halfway between the beats at 0.0 and 0.5. Times outside the map snap to its
    // first or last beat.
    EXPECT_EQ (snapToNearestBeat (0.25, map), 0.0);
    EXPECT_EQ (snapToNearestBeat (0.26, map), 0.5);
    EXPECT_EQ (snapToNearestBeat (-4.0, map), 0.0);
    EXPECT_EQ (snapToNearestBeat (99.0, map), 1.5);
}

//==============================================================================
TEST (TimeMaps, MetreLookupTakesTheFirstEntryBeforeTheMapStarts)
{
    const TimeSignatureMap metres { { 1.25, { 3, 4 } }, { 10.0, { 6, 8 } } };
    // Time 0.0 lies before the first entry, yet that entry applies and not the fallback of 4/4.
    // The fallback is used for an empty map, as the last check shows.
    EXPECT_EQ (getTimeSignatureAt (0.0, metres, fourFour), (TimeSignature { 3, 4 }));
    EXPECT_EQ (getTimeSignatureAt (9.99, metres, fourFour), (TimeSignature { 3, 4 }));
    EXPECT_EQ (getTimeSignatureAt (10.0, metres, fourFour), (TimeSignature { 6, 8 }));
    EXPECT_EQ (getTimeSignatureAt (kNaN, metres, fourFour), (TimeSignature { 3, 4 }));
    EXPECT_EQ (getTimeSignatureAt (5.0, {}, TimeSignature { 7, 8 }), (TimeSignature { 7, 8 }));
}

// atStart is the count when t must be a downbeat, containing the count when t may be any beat of
// the bar.
struct BarCountRow { const char* name; double t; int atStart; int containing; };

class BeatsInBar : public ::testing::TestWithParam<BarCountRow> {};

TEST_P (BeatsInBar, CountsIrregularBars)
{
    const auto& r = GetParam();
    const auto map = barsOf ({ 4, 3, 5 });   // downbeats at 0, 2.0, 3.5, closing one at 6.0
    EXPECT_EQ (countBeatsInBarAt (r.t, map), r.atStart) << r.name;
    EXPECT_EQ (countBeatsInBarContaining (r.t, map), r.containing) << r.name;
}

// A bar is closed by the next downbeat, so the one at 6.0 has nothing to count up to and gives 0.
// Even the containing count needs a beat at t: 0.25 lies inside the first bar but matches no beat.
INSTANTIATE_TEST_SUITE_P (Rows, BeatsInBar, ::testing::Values (
    BarCountRow { "first downbeat", 0.0, 4, 4 },
    BarCountRow { "within one millisecond of it", 0.0009, 4, 4 },
    BarCountRow { "a beat inside the bar", 1.0, 0, 4 },
    BarCountRow { "the three-beat bar", 2.0, 3, 3 },
    BarCountRow { "inside the five-beat bar", 5.5, 0, 5 },
    BarCountRow { "the closing downbeat opens no closed bar", 6.0, 0, 0 },
    BarCountRow { "between beats matches nothing", 0.25, 0, 0 }), corvantix::testing::RowName {});

TEST (TimeMaps, BarContainingAPickupUsesTheFirstDownbeatAfterIt)
{
    // A pickup (beats 3 and 4) before the first bar of three beats.
    const Beatmap map { { 0.0, 3, false }, { 0.5, 4, false }, { 1.0, 1, false }, { 1.5, 2, false },
                        { 2.0, 3, false }, { 2.5, 1, false } };
    // No downbeat precedes the beat at 0.5, so the bar from 1.0 to the downbeat at 2.5 is counted:
    // three beats.
    EXPECT_EQ (countBeatsInBarContaining (0.5, map), 3);
    EXPECT_EQ (countBeatsInBarAt (0.5, map), 0);
}

struct FirstBarRow { const char* name; double t; int numerator; int denominator; double bpm; double duration; double start; };

class FirstBarDuration : public ::testing::TestWithParam<FirstBarRow> {};

TEST_P (FirstBarDuration, MeasuresFromTheMapOrComputes)
{
    const auto& r = GetParam();
    const auto map = evenBeats (10, 0.5, 4, 1.0);   // 1.0 ... 5.5
    const auto [duration, start] = getFirstBarDuration (r.t, map, r.numerator, r.denominator, r.bpm);
    EXPECT_DOUBLE_EQ (duration, r.duration) << r.name;
    EXPECT_DOUBLE_EQ (start, r.start) << r.name;
}

// The start is the nearest beat: 1.1 gives 1.0 and 4.4 gives 4.5. From 4.5 the map has too few
// beats for a bar, so the mean beat of 0.5 s times 4 gives 2.0; the 60 bpm of the row would have
// given 4.0. Near the last beat the tempo is used and the start stays at t: a 6/8 bar at 120 lasts
// 6 * 0.5 * 4 / 8 = 1.5 s.
INSTANTIATE_TEST_SUITE_P (Rows, FirstBarDuration, ::testing::Values (
    FirstBarRow { "whole bar inside the map", 1.1, 4, 4, 120.0, 2.0, 1.0 },
    FirstBarRow { "near the end: mean beat times the numerator", 4.4, 4, 4, 60.0, 2.0, 4.5 },
    FirstBarRow { "at the last beat the bar is computed", 5.6, 4, 4, 60.0, 4.0, 5.6 },
    FirstBarRow { "computed 6/8 bar", 5.6, 6, 8, 120.0, 1.5, 5.6 },
    FirstBarRow { "zero tempo reads as 1 bpm", 5.6, 1, 4, 0.0, 60.0, 5.6 },
    FirstBarRow { "NaN tempo reads as 1 bpm", 5.6, 1, 4, kNaN, 60.0, 5.6 },
    FirstBarRow { "a negative numerator counts as one beat", 1.1, -3, 4, 120.0, 0.5, 1.0 }), corvantix::testing::RowName {});

TEST (TimeMaps, FirstBarOfAnEmptyMapIsComputedAtT)
{
    const auto [duration, start] = getFirstBarDuration (3.0, {}, 3, 4, 120.0);
    EXPECT_DOUBLE_EQ (duration, 1.5);
    EXPECT_DOUBLE_EQ (start, 3.0);
}

TEST (TimeMaps, BarLinesFollowTheMetreInForce)
{
    const Beatmap map { { 0.0, 1, false }, { 0.5, 4, false }, { 1.0, 5, false }, { 1.5, 0, false },
                        { 2.0, -3, false }, { 2.5, 4, false } };
    // A bar line is where beatNum - 1 divides evenly by the numerator. Numbers 1, 5 and -3 give 0,
    // 4 and -4 and pass in 4/4, while 4, 0 and 4 give 3, -1 and 3 and do not.
    const std::vector<bool> fourFourBars { true, false, true, false, true, false };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (isBarLineAt (map, i, {}, fourFour), fourFourBars[static_cast<std::size_t> (i)]) << i;

    const TimeSignatureMap threeFour { { 0.0, { 3, 4 } } };
    EXPECT_TRUE (isBarLineAt (map, 1, threeFour, fourFour));   // beat 4 opens the second bar of 3/4
    EXPECT_FALSE (isBarLineAt (map, 2, threeFour, fourFour));

    // A numerator of 0 would otherwise mean a division by zero; read as 1, it makes each of these
    // beats a bar line.
    const TimeSignatureMap noBeats { { 0.0, { 0, 4 } } };
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (isBarLineAt (map, i, noBeats, fourFour)) << "a numerator below 1 counts as 1";

    // Indices just outside either end are answered with false, not read from the map.
    EXPECT_FALSE (isBarLineAt (map, -1, {}, fourFour));
    EXPECT_FALSE (isBarLineAt (map, 6, {}, fourFour));

    // Subtracting 1 from the smallest 32-bit number overflows unless it is done in a wider type.
    const Beatmap extreme { { 0.0, std::numeric_limits<std::int32_t>::min(), false } };
    EXPECT_FALSE (isBarLineAt (extreme, 0, {}, fourFour));
}

//==============================================================================
struct PreciseTimeRow { const char* name; TempoMap map; double position; double seconds; };

class PreciseTime : public ::testing::TestWithParam<PreciseTimeRow> {};

TEST_P (PreciseTime, IntegratesTheTempoMap)
{
    const auto& r = GetParam();
    // The tolerance is far below a microsecond, so an expected value must carry the same
    // microsecond rounding as the result.
    EXPECT_NEAR (calculatePreciseTime (r.position, r.map), r.seconds, 1e-12) << r.name;
}

namespace
{
    // Seconds of a linear ramp in position from b0 to b1 over `length` quarters, to its end.
    double rampSeconds (double b0, double b1, double length) { return 60.0 * length * std::log (b1 / b0) / (b1 - b0); }
    // Mirrors the rounding of partial sums. One quarter at 7 bpm is 60 / 7 = 8.5714285... s and
    // becomes 8.571429. Where segments add up, each ramp has to be rounded before the next part is
    // added.
    double toMicros (double s) { return std::round (s * 1e6) / 1e6; }
}

// Tempos less than 0.5 bpm apart are held, not ramped: four quarters at 100 take 4 * 0.6 = 2.4 s,
// though the next point says 100.4. Halfway up the ramp from 60 to 120 the tempo is 90, hence
// rampSeconds (60, 90, 2). In the step row the first four quarters take 2 s at 120 and the next
// two take 2 s at 60, 4 s in all.
INSTANTIATE_TEST_SUITE_P (Rows, PreciseTime, ::testing::Values (
    PreciseTimeRow { "empty map", {}, 8.0, 0.0 },
    PreciseTimeRow { "constant 120", { { 0, 120 } }, 4.0, 2.0 },
    PreciseTimeRow { "position before the first point adds nothing", { { 4, 120 } }, 8.0, 2.0 },
    PreciseTimeRow { "position before every point", { { 4, 120 } }, 2.0, 0.0 },
    PreciseTimeRow { "under half a bpm holds", { { 0, 100 }, { 4, 100.4 }, { 8, 100.4 } }, 4.0, 2.4 },
    PreciseTimeRow { "half a bpm ramps", { { 0, 100 }, { 4, 100.5 } }, 4.0, toMicros (rampSeconds (100, 100.5, 4)) },
    PreciseTimeRow { "ramp 120 to 60 over a bar, then held", { { 0, 120 }, { 4, 60 } }, 8.0,
                     toMicros (toMicros (rampSeconds (120, 60, 4)) + 4.0) },
    PreciseTimeRow { "halfway up a ramp", { { 0, 60 }, { 4, 120 } }, 2.0, toMicros (rampSeconds (60, 90, 2)) },
    PreciseTimeRow { "a tempo step: two points at one position", { { 0, 120 }, { 4, 120 }, { 4, 60 } }, 6.0, 4.0 },
    PreciseTimeRow { "partial sums round to the microsecond", { { 0, 7 } }, 1.0, 8.571429 },
    PreciseTimeRow { "zero, negative and NaN tempos are skipped", { { 0, 120 }, { 2, 0 }, { 3, -60 }, { 3.5, kNaN }, { kNaN, 90 } },
                     4.0, 2.0 },
    PreciseTimeRow { "a NaN position is 0", { { 0, 120 } }, kNaN, 0.0 },
    PreciseTimeRow { "minus infinity adds nothing", { { 0, 120 } }, -kInf, 0.0 }), corvantix::testing::RowName {});

TEST (TimeMaps, AnInfinitePositionTakesForever)
{
    EXPECT_EQ (calculatePreciseTime (kInf, { { 0, 120 }, { 4, 90 } }), kInf);
}

//==============================================================================
namespace
{
    std::vector<double> timesOf (const Beatmap& map)
    {
        std::vector<double> times;
        for (const auto& b : map)
            times.push_back (b.time);
        return times;
    }

    std::vector<int> numbersOf (const Beatmap& map)
    {
        std::vector<int> numbers;
        for (const auto& b : map)
            numbers.push_back (b.beatNum);
        return numbers;
    }
}

TEST (TempoMapToBeatmap, SteadyTempoStopsBeforeTheDuration)
{
    const auto map = tempoMapToBeatmap ({ { 0, 120 } }, 2.0, fourFour, {}, 0.0);
    // A beat at exactly 2.0 would be the fifth; the duration is an exclusive limit.
    EXPECT_EQ (timesOf (map), (std::vector<double> { 0.0, 0.5, 1.0, 1.5 }));
    EXPECT_EQ (numbersOf (map), (std::vector<int> { 1, 2, 3, 4 }));
    for (const auto& b : map)
        EXPECT_FALSE (b.isPhantom);
}

TEST (TempoMapToBeatmap, AFirstPointLaterThanZeroIsExtendedBack)
{
    const auto map = tempoMapToBeatmap ({ { 8, 120 } }, 1.1, fourFour, {}, 0.3);
    // The tempo of the point at 8 already holds from position 0, so beats start at the offset of
    // 0.3. The third, at 1.3, is past the duration.
    EXPECT_EQ (timesOf (map), (std::vector<double> { 0.3, 0.8 }));
}

TEST (TempoMapToBeatmap, ANegativeOffsetDropsBeatsButKeepsTheirNumbers)
{
    const auto map = tempoMapToBeatmap ({ { 0, 120 } }, 1.5, fourFour, {}, -0.25);
    // The first beat falls at -0.25 and is dropped, but numbering has already counted it, so the
    // map opens with beat 2.
    EXPECT_EQ (timesOf (map), (std::vector<double> { 0.25, 0.75, 1.25 }));
    EXPECT_EQ (numbersOf (map), (std::vector<int> { 2, 3, 4 }));
}

TEST (TempoMapToBeatmap, MetreChangesRestartTheCount)
{
    const TimeSignatureMap toThree { { 0.0, { 4, 4 } }, { 1.0, { 3, 4 } } };
    // The change sits at 1.0 s, the third beat, which becomes a new beat 1 although the bar of 4/4
    // is only half full.
    EXPECT_EQ (numbersOf (tempoMapToBeatmap ({ { 0, 120 } }, 3.0, fourFour, toThree, 0.0)),
               (std::vector<int> { 1, 2, 1, 2, 3, 1 }));

    const TimeSignatureMap toEighths { { 0.0, { 4, 4 } }, { 1.0, { 4, 8 } } };
    const auto eighths = tempoMapToBeatmap ({ { 0, 120 } }, 2.0, fourFour, toEighths, 0.0);
    EXPECT_EQ (numbersOf (eighths), (std::vector<int> { 1, 2, 1, 2, 3, 4 }));
    // In 4/8 the beat is an eighth note, so from 1.0 s on the spacing halves from 0.5 to 0.25.
    EXPECT_EQ (timesOf (eighths), (std::vector<double> { 0.0, 0.5, 1.0, 1.25, 1.5, 1.75 }));

    const TimeSignatureMap lateThree { { 1.25, { 3, 4 } } };
    // The change at 1.25 lies between two beats, and the count is back at 1 on the beat at 1.5.
    EXPECT_EQ (numbersOf (tempoMapToBeatmap ({ { 0, 120 } }, 2.5, fourFour, lateThree, 0.0)),
               (std::vector<int> { 1, 2, 3, 1, 2 }));
}

TEST (TempoMapToBeatmap, SixEightBeatsAreEighthNotes)
{
    const auto map = tempoMapToBeatmap ({ { 0, 120 } }, 2.0, TimeSignature { 6, 8 }, {}, 0.0);
    ASSERT_EQ (map.size(), 8u);
    // The tempo counts quarter notes whatever the metre: at 120 a quarter lasts 0.5 s and the
    // eighth 0.25 s, which puts eight beats into 2 s.
    EXPECT_DOUBLE_EQ (map[1].time, 0.25);
    EXPECT_EQ (numbersOf (map), (std::vector<int> { 1, 2, 3, 4, 5, 6, 1, 2 }));
}

TEST (TempoMapToBeatmap, EveryBeatMatchesThePreciseTimeAcrossRampsAndSteps)
{
    // Unsorted on purpose: the beat map sorts its own copy.
    const TempoMap tempo { { 16, 90 }, { 0, 100 }, { 8, 140 }, { 8, 70 }, { 24, 90.3 }, { 40, 160 } };
    // Keeps 140 before 70 at position 8, as in the unsorted map. The order of points at one
    // position decides which tempo ends the ramp and which begins the next, so sorting must not
    // swap them.
    TempoMap sorted { { 0, 100 }, { 8, 140 }, { 8, 70 }, { 16, 90 }, { 24, 90.3 }, { 40, 160 } };

    const auto map = tempoMapToBeatmap (tempo, 30.0, fourFour, {}, 0.125);
    // More than 40 beats means that the beat at position 40, the last tempo point, is in the map,
    // so all the ramps are compared.
    ASSERT_GT (map.size(), 40u);
    // In 4/4 a beat is a quarter note and the positive offset drops none, so i is also the
    // position in quarters.
    for (std::size_t i = 0; i < map.size(); ++i)
        EXPECT_DOUBLE_EQ (map[i].time, calculatePreciseTime (static_cast<double> (i), sorted) + 0.125) << i;
}

struct DegenerateBeatmapRow { const char* name; TempoMap map; double duration; double offset; std::size_t beats; };

class DegenerateBeatmaps : public ::testing::TestWithParam<DegenerateBeatmapRow> {};

TEST_P (DegenerateBeatmaps, GiveBoundedResults)
{
    const auto& r = GetParam();
    EXPECT_EQ (tempoMapToBeatmap (r.map, r.duration, fourFour, {}, r.offset).size(), r.beats) << r.name;
}

// At 1e7 bpm a beat lasts 6 microseconds, so one second would hold over 160,000 beats; the cap
// stops at 1100. An infinite duration gives no beats at all and does not run up to the cap.
INSTANTIATE_TEST_SUITE_P (Rows, DegenerateBeatmaps, ::testing::Values (
    DegenerateBeatmapRow { "empty map", {}, 10.0, 0.0, 0 },
    DegenerateBeatmapRow { "zero duration", { { 0, 120 } }, 0.0, 0.0, 0 },
    DegenerateBeatmapRow { "negative duration", { { 0, 120 } }, -1.0, 0.0, 0 },
    DegenerateBeatmapRow { "NaN duration", { { 0, 120 } }, kNaN, 0.0, 0 },
    DegenerateBeatmapRow { "infinite duration", { { 0, 120 } }, kInf, 0.0, 0 },
    DegenerateBeatmapRow { "only unusable tempos", { { 0, 0 }, { 4, -5 }, { kNaN, 100 } }, 10.0, 0.0, 0 },
    DegenerateBeatmapRow { "a NaN offset counts as none", { { 0, 120 } }, 2.0, kNaN, 4 },
    DegenerateBeatmapRow { "the beat cap ends a runaway tempo", { { 0, 1e7 } }, 1.0, 0.0, 1100 },
    DegenerateBeatmapRow { "offset beyond the song", { { 0, 120 } }, 2.0, 5.0, 0 }), corvantix::testing::RowName {});

TEST (PreciseTimes, SameValuesAsTheWalkForAnyMapAndPosition)
{
    using namespace corvantix::timing;
    // A fixed seed gives the same maps on each run, so a trial number in a failure message can be
    // reproduced. Adding or removing a call to next() shifts all the values after it.
    std::uint32_t seed = 12345;
    // Unsigned arithmetic wraps without undefined behaviour. Dropping 8 bits leaves 24, and
    // dividing by 2^24 gives a value from 0 up to, but not including, 1.
    const auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return (seed >> 8) / double (1u << 24); };

    for (int trial = 0; trial < 300; ++trial)
    {
        TempoMap map;
        // Gives 1 to 12 points, so front() and back() below have an element to return.
        const int points = 1 + static_cast<int> (next() * 12);
        double time = next() * 2 - 1;
        for (int i = 0; i < points; ++i)
        {
            // Mostly rising with ramps and steps, sometimes out of order, repeated or unusable.
            const double r = next();
            // One draw decides the move: below 0.1 goes back by up to 8, from 0.1 to 0.2 repeats
            // the position, and the rest goes forward by up to 16.
            time += r < 0.1 ? -next() * 8 : (r < 0.2 ? 0.0 : next() * 16);
            // The same draw picks the tempo: above 0.95 it is zero, from there down to 0.93 NaN,
            // otherwise 40 to 200 bpm.
            const double bpm = r > 0.95 ? 0.0 : (r > 0.93 ? std::nan ("") : 40 + next() * 160);
            map.push_back ({ time, bpm });
        }
        // Built once for the map and then asked many times, unlike calculatePreciseTime, which
        // gets the map on each call.
        const PreciseTimes table (map);
        for (int q = 0; q < 40; ++q)
        {
            const double x = next() * 120 - 10;
            // Exact equality on purpose: the table has to round its partial sums as
            // calculatePreciseTime does, not merely come close. The queries run from -10 to 110
            // and so also fall before the first point.
            EXPECT_EQ (table.at (x), calculatePreciseTime (x, map)) << trial << " " << x;
        }
        // Random queries would hardly hit these: NaN, huge positions, and the exact places of the
        // first and last points listed.
        for (const double x : { std::nan (""), 1e300, -1e300, map.front().time, map.back().time })
        {
            const auto a = table.at (x), b = calculatePreciseTime (x, map);
            // NaN does not equal itself, so a plain comparison would fail where both sides give
            // NaN.
            EXPECT_TRUE (a == b || (std::isnan (a) && std::isnan (b))) << trial << " " << x;
        }
    }
    EXPECT_EQ (PreciseTimes ({}).at (4), calculatePreciseTime (4, {}));
}
