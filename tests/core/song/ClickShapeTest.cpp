/*
 * Checks the timing arithmetic of a click track: a shape made of tempo, metre, bar count, a loop
 * flag and an optional tempo ramp is turned into beat lengths, elapsed seconds, ticks, sample
 * counts and cue offsets. Most tests feed rows of shapes through the functions and compare with
 * values worked out by hand, or check two functions against each other, such as a conversion and
 * its inverse. Invalid shapes, tempos and rates are expected to give zero or an empty list. The
 * last tests compare a prepared shape, which carries a table of beat starts when there is a ramp,
 * with the plain shape it was built from.
 */
#include "core/song/ClickShape.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvantix::state
{
    // Stays in the namespace of the type it prints, because GoogleTest finds PrintTo through
    // argument-dependent lookup; moved into clickshape it would no longer be picked up when a cue
    // comparison fails.
    void PrintTo (const CueProgramado& c, std::ostream* os) { *os << "{" << c.indice << ", " << c.muestra << "}"; }
}

namespace clickshape
{

using namespace corvantix::state;

namespace
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();

    FormaDeClick plain (double bpm, int n, int d, int bars) { return { bpm, n, d, bars, false, false, 0.0, 0.0 }; }

    // The steady tempo is fixed at 120, which differs from the start tempos passed in, so a shape
    // whose ramp is refused shows up as 0.5 s quarter beats instead of, say, 0.6 s at 100 bpm.
    FormaDeClick ramp (double from, double to, int n, int d, int bars)
    {
        return { 120.0, n, d, bars, false, true, from, to };
    }
}

//==============================================================================
struct BeatLengthRow { const char* name; FormaDeClick shape; double beat; std::int64_t beats; };

class ClickBeatLength : public ::testing::TestWithParam<BeatLengthRow> {};

// A beat lasts 60 / bpm * 4 / denominator seconds: 6/8 at 120 gives 0.5 * 0.5 = 0.25. The
// iteration length is checked as beat times count, which holds only because no row here has a ramp
// in force.
TEST_P (ClickBeatLength, FollowsTempoAndNoteValue)
{
    const auto& r = GetParam();
    EXPECT_DOUBLE_EQ (segundosDelGolpe (r.shape, 0), r.beat) << r.name;
    EXPECT_EQ (golpesPorIteracion (r.shape), r.beats) << r.name;
    EXPECT_DOUBLE_EQ (segundosDeLaIteracion (r.shape), r.beat * static_cast<double> (r.beats)) << r.name;
}

// The loop row carries 8 bars and a 60 to 180 ramp, yet expects 2 * 3 = 6 beats of 0.5 s, so both
// the bar count and the ramp are ignored for loops. The tempo 1e-320 is positive and finite, but
// 60 divided by it overflows to infinity, so testing for a tempo above zero is not enough.
INSTANTIATE_TEST_SUITE_P (Rows, ClickBeatLength, ::testing::Values (
    BeatLengthRow { "4/4 at 120", plain (120, 4, 4, 2), 0.5, 8 },
    BeatLengthRow { "6/8 at 120", plain (120, 6, 8, 1), 0.25, 6 },
    BeatLengthRow { "7/8 at 90", plain (90, 7, 8, 1), 60.0 / 90.0 * 0.5, 7 },
    BeatLengthRow { "loop shapes are two bars whatever compases says", FormaDeClick { 120, 3, 4, 8, true, true, 60, 180 }, 0.5, 6 },
    BeatLengthRow { "no bars", plain (120, 4, 4, 0), 0.0, 0 },
    BeatLengthRow { "denominator 1 is invalid", plain (120, 4, 1, 2), 0.0, 0 },
    BeatLengthRow { "zero tempo is invalid", plain (0, 4, 4, 2), 0.0, 0 },
    BeatLengthRow { "negative tempo is invalid", plain (-90, 4, 4, 2), 0.0, 0 },
    BeatLengthRow { "NaN tempo is invalid", plain (kNaN, 4, 4, 2), 0.0, 0 },
    BeatLengthRow { "infinite tempo is invalid", plain (kInf, 4, 4, 2), 0.0, 0 },
    BeatLengthRow { "a vanishing tempo is invalid", plain (1e-320, 4, 4, 2), 0.0, 0 },
    BeatLengthRow { "no beats per bar is invalid", plain (120, 0, 4, 2), 0.0, 0 }), corvantix::testing::RowName {});

// Two bars of 4/4 have beats 0 to 7, so 8 is the first index past the end. The smallest 64-bit
// value guards against index arithmetic that would overflow before the range check.
TEST (ClickShape, BeatIndicesOutsideTheIterationHaveNoLength)
{
    const auto shape = plain (120, 4, 4, 2);
    EXPECT_EQ (segundosDelGolpe (shape, -1), 0.0);
    EXPECT_EQ (segundosDelGolpe (shape, 8), 0.0);
    EXPECT_EQ (segundosDelGolpe (shape, std::numeric_limits<std::int64_t>::min()), 0.0);
    EXPECT_EQ (segundosDelGolpe (shape, 7), 0.5);
}

//==============================================================================
TEST (ClickShape, ARampStepsOncePerBeatAndHoldsItsEndTempoAfterwards)
{
    // The step is (140 - 100) / 8 = 5 bpm, so the last beat, k = 7, runs at 135. The end tempo of
    // 140 is first reached at beat 8, which is already past the iteration.
    const auto shape = ramp (100, 140, 4, 4, 2);   // G = 8: beat k at 100 + 5k bpm
    ASSERT_TRUE (tieneRampa (shape));

    double iteration = 0.0;
    for (int k = 0; k < 8; ++k)
    {
        const double expected = 60.0 / (100.0 + 5.0 * k);
        EXPECT_DOUBLE_EQ (segundosDelGolpe (shape, k), expected) << k;
        // Compared before the beat's own length is added, so the running sum holds the start of
        // beat k, which is 0 for k = 0.
        EXPECT_NEAR (segundosHastaElGolpe (shape, k), iteration, 1e-12) << "start of beat " << k;
        iteration += expected;
    }

    EXPECT_NEAR (segundosDeLaIteracion (shape), iteration, 1e-12);
    // Beat 9 lies one beat past the end, and that extra beat lasts 60 / 140 s: time keeps running
    // at the end tempo and does not wrap round to the start of the ramp.
    EXPECT_NEAR (segundosHastaElGolpe (shape, 9), iteration + 60.0 / 140.0, 1e-12);
    // Beats 0 and 1 count in full at 100 and 105 bpm, then half of beat 2 at 110. Tempo is
    // constant inside a beat, so a fraction of a beat is the same fraction of its length.
    EXPECT_NEAR (segundosHastaElGolpe (shape, 2.5), 0.6 + 60.0 / 105.0 + 0.5 * 60.0 / 110.0, 1e-12);
}

struct RampGateRow { const char* name; FormaDeClick shape; bool ramps; };

class RampInForce : public ::testing::TestWithParam<RampGateRow> {};

TEST_P (RampInForce, NeedsEveryCondition)
{
    const auto& r = GetParam();
    EXPECT_EQ (tieneRampa (r.shape), r.ramps) << r.name;
    // When the ramp is not in force, beats 0 and 1 must be equally long. Shapes without beats are
    // left out because they have no beat 1 to compare.
    if (! r.ramps && golpesPorIteracion (r.shape) > 0)
    {
        EXPECT_DOUBLE_EQ (segundosDelGolpe (r.shape, 1), segundosDelGolpe (r.shape, 0)) << r.name;
    }
}

// Both ramp tempos must be usable, the flag set, the loop flag clear and the shape itself valid.
// The last row has 7 * 2^20 = 7,340,032 beats, too many for a ramp, but it still counts as a valid
// shape at its steady tempo.
INSTANTIATE_TEST_SUITE_P (Rows, RampInForce, ::testing::Values (
    RampGateRow { "a plain ramp", ramp (100, 140, 4, 4, 2), true },
    RampGateRow { "switched off", FormaDeClick { 120, 4, 4, 2, false, false, 100, 140 }, false },
    RampGateRow { "a loop shape never ramps", FormaDeClick { 120, 4, 4, 2, true, true, 100, 140 }, false },
    RampGateRow { "no start tempo", ramp (0, 140, 4, 4, 2), false },
    RampGateRow { "NaN end tempo", ramp (100, kNaN, 4, 4, 2), false },
    RampGateRow { "infinite end tempo", ramp (100, kInf, 4, 4, 2), false },
    RampGateRow { "no bars", ramp (100, 140, 4, 4, 0), false },
    RampGateRow { "an invalid shape", ramp (100, 140, 4, 1, 2), false },
    RampGateRow { "an absurd number of beats holds the tempo", ramp (100, 140, 7, 4, 1 << 20), false }),
    corvantix::testing::RowName {});

struct InverseRow { const char* name; FormaDeClick shape; };

class ClickInverse : public ::testing::TestWithParam<InverseRow> {};

// There are four ticks to a beat whatever the denominator, hence 4 * x. The values reach past the
// end of the iteration: 8.0 is exactly the end for two bars of 4/4, while 7.999 is already beyond
// it for the 7/8 and 6/8 rows.
TEST_P (ClickInverse, BeatsAndTicksRoundTripWithinAndBeyondTheIteration)
{
    const auto& r = GetParam();
    for (double x : { 0.001, 0.5, 1.0, 3.25, 7.999, 8.0, 9.5, 20.0 })
    {
        EXPECT_NEAR (golpesEnElSegundo (r.shape, segundosHastaElGolpe (r.shape, x)), x, 1e-9) << r.name << " beat " << x;
        EXPECT_NEAR (ticksEnElSegundo (r.shape, segundosDelTick (r.shape, 4.0 * x)), 4.0 * x, 1e-9) << r.name << " tick " << 4 * x;
        EXPECT_DOUBLE_EQ (segundosDelTick (r.shape, 4.0 * x), segundosHastaElGolpe (r.shape, x)) << r.name;
    }

    // Ticks may be negative and must survive the round trip. Beats are not tried here, since a
    // negative beat gives 0 seconds and could not be recovered.
    for (double tick : { -1.0, -6.5 })
        EXPECT_NEAR (ticksEnElSegundo (r.shape, segundosDelTick (r.shape, tick)), tick, 1e-9) << r.name << " tick " << tick;
}

INSTANTIATE_TEST_SUITE_P (Rows, ClickInverse, ::testing::Values (
    InverseRow { "steady 4/4", plain (120, 4, 4, 2) },
    InverseRow { "steady 7/8", plain (90, 7, 8, 1) },
    InverseRow { "ramp up", ramp (100, 140, 4, 4, 2) },
    InverseRow { "ramp down in 6/8", ramp (150, 80, 6, 8, 1) }), corvantix::testing::RowName {});

// Before the start, time extends backwards at the first beat's tempo: at 100 bpm a beat is 0.6 s
// and a tick 0.15 s, so tick -2 falls at -0.3 s. NaN input gives 0 in both directions, as does an
// invalid shape.
TEST (ClickShape, TicksBeforeTheStartOfARampRunAtTheStartTempo)
{
    const auto shape = ramp (100, 140, 4, 4, 2);
    EXPECT_DOUBLE_EQ (segundosDelTick (shape, -2.0), -2.0 * 0.6 / 4.0);
    EXPECT_DOUBLE_EQ (ticksEnElSegundo (shape, -0.3), -0.3 / (0.6 / 4.0));
    EXPECT_EQ (segundosDelTick (shape, kNaN), 0.0);
    EXPECT_EQ (ticksEnElSegundo (shape, kNaN), 0.0);
    EXPECT_EQ (golpesEnElSegundo (shape, kNaN), 0.0);
    EXPECT_EQ (segundosHastaElGolpe (shape, kNaN), 0.0);
    EXPECT_EQ (segundosHastaElGolpe (shape, -1.0), 0.0);
    EXPECT_EQ (segundosDelTick (plain (120, 4, 1, 1), 3.0), 0.0);
}

//==============================================================================
struct SamplesRow { const char* name; FormaDeClick shape; double rate; std::int64_t iteration; std::int64_t lastBar; };

class IterationSamples : public ::testing::TestWithParam<SamplesRow> {};

// The total is rounded once and the last bar takes what is left after the rounded start of that
// bar. At 97 bpm and 48 kHz, three bars are 356,288.66 samples, so 356,289; the last bar starts at
// 237,526 and gets 118,763.
TEST_P (IterationSamples, PutTheRoundingInTheLastBar)
{
    const auto& r = GetParam();
    EXPECT_EQ (muestrasPorIteracion (r.shape, r.rate), r.iteration) << r.name;
    EXPECT_EQ (muestrasDelUltimoCompas (r.shape, r.rate), r.lastBar) << r.name;
}

INSTANTIATE_TEST_SUITE_P (Rows, IterationSamples, ::testing::Values (
    SamplesRow { "one bar of 4/4 at 120, 44.1 kHz", plain (120, 4, 4, 1), 44100, 88200, 88200 },
    SamplesRow { "two bars", plain (120, 4, 4, 2), 44100, 176400, 88200 },
    SamplesRow { "uneven tempo rounds once", plain (97, 4, 4, 3), 48000, 356289, 118763 },
    SamplesRow { "zero rate", plain (120, 4, 4, 1), 0, 0, 0 },
    SamplesRow { "NaN rate", plain (120, 4, 4, 1), kNaN, 0, 0 },
    SamplesRow { "invalid shape", plain (120, 4, 1, 1), 48000, 0, 0 },
    SamplesRow { "an absurd rate saturates instead of overflowing", plain (120, 4, 4, 1), 1e300,
                 std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() }), corvantix::testing::RowName {});

TEST (ClickShape, TheSampleOfEveryRampedBeatAddsUpToTheIteration)
{
    const auto shape = ramp (90, 150, 3, 4, 4);   // G = 12
    const double rate = 48000.0;
    const auto total = muestrasPorIteracion (shape, rate);

    // Starts below zero so that beat 0, at sample 0, passes the strictly increasing check.
    std::int64_t previous = -1;
    for (int k = 0; k <= 12; ++k)
    {
        const auto sample = std::llround (segundosHastaElGolpe (shape, k) * rate);
        EXPECT_GT (sample, previous) << k;
        if (k > 0)
        {
            // Both ends are rounded separately, each by up to half a sample, so the distance
            // between them may differ from the exact beat length by as much as one sample.
            EXPECT_NEAR (static_cast<double> (sample - previous), segundosDelGolpe (shape, k - 1) * rate, 1.0) << k;
        }
        previous = sample;
    }

    EXPECT_EQ (previous, total);
    // Beat 9 opens the fourth bar of 3/4. The bars before it plus the last bar must meet the total
    // exactly, leaving neither a gap nor an overlap at the repeat.
    const auto firstBars = std::llround (segundosHastaElGolpe (shape, 9) * rate);
    EXPECT_EQ (firstBars + muestrasDelUltimoCompas (shape, rate), total);
    // The last bar runs at 135, 140 and 145 bpm, about 1.29 s, against 2 s for three beats at the
    // starting 90.
    EXPECT_LT (muestrasDelUltimoCompas (shape, rate), std::llround (3 * 60.0 / 90.0 * rate)) << "the last bar is the fastest";
}

struct TransitionRow { const char* name; FormaDeClick shape; double from; double beats; double seconds; };

class ClickTransition : public ::testing::TestWithParam<TransitionRow> {};

// The start is given in seconds and the length in beats. From 0.6 s on the 100 to 140 ramp, which
// is the start of beat 1, two beats last 60 / 105 + 60 / 110 s. A negative or NaN start counts
// from beat 0.
TEST_P (ClickTransition, CountsBeatsFromWhereItStarts)
{
    const auto& r = GetParam();
    EXPECT_NEAR (segundosDeUnaTransicion (r.shape, r.from, r.beats), r.seconds, 1e-12) << r.name;
}

INSTANTIATE_TEST_SUITE_P (Rows, ClickTransition, ::testing::Values (
    TransitionRow { "steady tempo", plain (120, 4, 4, 2), 1.3, 4, 2.0 },
    TransitionRow { "no beats", plain (120, 4, 4, 2), 1.3, 0, 0.0 },
    TransitionRow { "NaN beats", plain (120, 4, 4, 2), 1.3, kNaN, 0.0 },
    TransitionRow { "invalid shape", plain (120, 4, 1, 2), 0, 4, 0.0 },
    TransitionRow { "ramp from a beat", ramp (100, 140, 4, 4, 2), 0.6, 2, 60.0 / 105 + 60.0 / 110 },
    TransitionRow { "ramp from before the start", ramp (100, 140, 4, 4, 2), -5.0, 1, 0.6 },
    TransitionRow { "ramp from a NaN time", ramp (100, 140, 4, 4, 2), kNaN, 1, 0.6 },
    TransitionRow { "ramp running past its end", ramp (100, 140, 4, 4, 2),
                    segundosHastaElGolpe (ramp (100, 140, 4, 4, 2), 7), 3, 60.0 / 135 + 2 * 60.0 / 140 }),
    corvantix::testing::RowName {});

//==============================================================================
TEST (ClickCues, KeepsThePositionsInsideOneIterationSortedStably)
{
    const auto shape = plain (120, 4, 4, 2);   // 96,000 samples at 48 kHz, 24,000 a beat
    // A position becomes bar * 4 + beat + fraction in beats. Eight beats of 24,000 samples end the
    // iteration at 192,000, and an offset must stay below that, so bar 2 is dropped while beat
    // 7.999 is kept at 191,976.
    const std::vector<PosicionEnClick> positions {
        { 1, 0, 0.0 },     // 0: 96,000
        { 0, 1, 0.5 },     // 1: 36,000
        { 2, 0, 0.0 },     // 2: the end of the iteration: dropped
        { 0, 6, 0.0 },     // 3: beat 6 counts on into bar 1: 144,000
        { -1, 0, 0.0 },    // 4: negative bar: skipped
        { 0, -1, 0.0 },    // 5: negative beat: skipped
        { 0, 0, -0.1 },    // 6: negative fraction: skipped
        { 0, 0, kNaN },    // 7: NaN fraction: skipped, not put on the downbeat
        { 0, 1, 0.5 },     // 8: same offset as 1, comes after it
        { 0, 0, 0.0 },     // 9: 0
        { 1, 3, 0.999 },   // 10: just inside, last after sorting
    };

    const auto cues = programarCuesDeClick (shape, positions, 48000.0);
    // The first number is the index in the input list, not in the filtered one, so a cue can be
    // traced back to its position. Entries 1 and 8 share offset 36,000 and keep their input order.
    const std::vector<CueProgramado> expected { { 9, 0 }, { 1, 36000 }, { 8, 36000 }, { 0, 96000 }, { 3, 144000 },
                                                { 10, std::llround (7.999 * 24000.0) } };
    EXPECT_EQ (cues, expected);

    EXPECT_TRUE (programarCuesDeClick (shape, positions, 0.0).empty());
    EXPECT_TRUE (programarCuesDeClick (plain (120, 4, 1, 2), positions, 48000.0).empty());
    EXPECT_TRUE (programarCuesDeClick (shape, {}, 48000.0).empty());
}

TEST (ClickCues, RampedOffsetsFollowTheRampedBeats)
{
    const auto shape = ramp (100, 140, 4, 4, 2);
    // The input is deliberately out of time order: beat 2.5 comes second in the list but must come
    // first in the result, with index 1.
    const auto cues = programarCuesDeClick (shape, { { 1, 0, 0.0 }, { 0, 2, 0.5 } }, 44100.0);
    ASSERT_EQ (cues.size(), 2u);
    EXPECT_EQ (cues[0], (CueProgramado { 1, std::llround (44100.0 * segundosHastaElGolpe (shape, 2.5)) }));
    EXPECT_EQ (cues[1], (CueProgramado { 0, std::llround (44100.0 * segundosHastaElGolpe (shape, 4.0)) }));
}

struct BoxRow { const char* name; FormaDeClick shape; PosicionEnClick position; bool inside; };

class ClickBox : public ::testing::TestWithParam<BoxRow> {};

// A position is inside when its rounded sample at 48 kHz lies before the end.
TEST_P (ClickBox, IsOneIterationAt48k)
{
    const auto& r = GetParam();
    EXPECT_EQ (entraEnElRecuadro (r.shape, r.position), r.inside) << r.name;
}

// Bar 1, beat 3, fraction 0.99999999 is beat 7.99999999, or sample 191,999.9998, which rounds to
// 192,000 and so falls outside. The largest 32-bit bar times 4 does not fit in 32 bits and must
// not wrap round to a position inside. The loop row is beat 5 of 6, its 9 bars being ignored.
INSTANTIATE_TEST_SUITE_P (Rows, ClickBox, ::testing::Values (
    BoxRow { "the downbeat", plain (120, 4, 4, 2), { 0, 0, 0.0 }, true },
    BoxRow { "the last beat", plain (120, 4, 4, 2), { 1, 3, 0.0 }, true },
    BoxRow { "the end of the iteration", plain (120, 4, 4, 2), { 2, 0, 0.0 }, false },
    BoxRow { "rounded onto the end", plain (120, 4, 4, 2), { 1, 3, 0.99999999 }, false },
    BoxRow { "a negative fraction", plain (120, 4, 4, 2), { 0, 0, -0.5 }, false },
    BoxRow { "an infinite fraction", plain (120, 4, 4, 2), { 0, 0, kInf }, false },
    BoxRow { "a huge bar", plain (120, 4, 4, 2), { std::numeric_limits<std::int32_t>::max(), 0, 0.0 }, false },
    BoxRow { "an invalid shape", plain (120, 4, 1, 2), { 0, 0, 0.0 }, false },
    BoxRow { "inside a loop shape's second bar", FormaDeClick { 120, 3, 4, 9, true, false, 0, 0 }, { 1, 2, 0.0 }, true }),
    corvantix::testing::RowName {});

//==============================================================================
TEST (ClickShape, APreparedShapeAnswersExactlyAsTheShapeItself)
{
    const FormaDeClick shapes[] = {
        ramp (100, 140, 4, 4, 2), ramp (180, 60, 7, 8, 3), ramp (90, 91, 3, 4, 40),
        plain (120, 4, 4, 2), FormaDeClick { 120, 3, 4, 8, true, true, 60, 180 }, plain (0, 4, 4, 2),
    };
    for (const auto& shape : shapes)
    {
        const auto prepared = prepararFormaDeClick (shape);
        // A table exists only while a ramp is in force; the steady, loop and zero-tempo shapes
        // leave it empty.
        EXPECT_EQ (prepared.iniciosDeGolpe.empty(), ! tieneRampa (shape));
        EXPECT_EQ (segundosDeLaIteracion (prepared), segundosDeLaIteracion (shape));
        const double length = segundosDeLaIteracion (shape);
        const auto beats = (double) golpesPorIteracion (shape);
        // Sweeps from about 2.6 % before the start to 30 % past the end, covering negative input
        // and the held end tempo.
        for (int i = -8; i <= 400; ++i)
        {
            const double x = beats * 1.3 * i / 400.0, t = length * 1.3 * i / 400.0;
            ASSERT_EQ (segundosHastaElGolpe (prepared, x), segundosHastaElGolpe (shape, x)) << i;
            ASSERT_EQ (golpesEnElSegundo (prepared, t), golpesEnElSegundo (shape, t)) << i;
            ASSERT_EQ (segundosDelTick (prepared, 4 * x), segundosDelTick (shape, 4 * x)) << i;
            ASSERT_EQ (ticksEnElSegundo (prepared, t), ticksEnElSegundo (shape, t)) << i;
        }
        // every beat's start, where the lookup changes beat
        for (std::int64_t k = 0; k <= golpesPorIteracion (shape); ++k)
        {
            const double start = segundosHastaElGolpe (shape, (double) k);
            ASSERT_EQ (golpesEnElSegundo (prepared, start), golpesEnElSegundo (shape, start)) << k;
        }
        EXPECT_EQ (ticksEnElSegundo (prepared, kNaN), 0.0);
    }
}

TEST (ClickShape, APreparedTableThatIsNotTheShapesOwnIsNotUsed)
{
    auto prepared = prepararFormaDeClick (ramp (100, 140, 4, 4, 2));
    // Three bars make 12 beats, so the ramp now steps by 40 / 12 bpm instead of 5 and the stored
    // starts no longer apply. Beat 10 lies inside the new iteration but past the old 8 beats, and
    // the answer must come from the changed shape.
    prepared.forma.compases = 3;   // the table is for two bars
    EXPECT_EQ (segundosHastaElGolpe (prepared, 10.0), segundosHastaElGolpe (prepared.forma, 10.0));
    EXPECT_EQ (segundosDeLaIteracion (prepared), segundosDeLaIteracion (prepared.forma));
}

} // namespace clickshape
