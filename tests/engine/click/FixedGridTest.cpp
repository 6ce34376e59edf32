/*
 * Renders the metronome on a fixed grid and compares where each click starts and how loud it is
 * with values worked out in advance. A test sets the grid going with setFixedClock, makes any
 * further settings, renders, and lets ClickRig::hits reduce the capture to positions and levels.
 * At 120 bpm and 48 kHz a quarter lasts 24000 samples, so most expected positions are multiples of
 * that. State carries over between renders of one rig, so the order of calls within a test
 * matters.
 */
#include "ClickRig.h"
#include "core/song/ClickShape.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fixedgrid
{

namespace
{
    using Hit = ClickRig::Hit;
    // The level of a hit tells which kind of click it is: accent, quarter, eighth or sixteenth.
    constexpr float A = ClickRig::accentGain * 1.0f, Q = ClickRig::quarterGain * 0.5f;
    constexpr float E8 = ClickRig::eighthGain * 0.5f, S16 = ClickRig::sixteenthGain * 0.5f;

    // Starts a plain grid from its first downbeat. Muting the first accent, aligning to the beat
    // map and adopting a running grid are all left off; the tests for those call setFixedClock
    // themselves.
    MetronomeAudioSource::GridSeed startGrid (ClickRig& rig, double bpm, int num, int den, juce::int64 end = 0,
                                              double rampFrom = 0, double rampTo = 0, int bars = 0)
    {
        return rig.click.setFixedClock (true, bpm, num, den, end, false, 0, false, 0, false, rampFrom, rampTo, bars);
    }
}

TEST (FixedGrid, FourFourAtOneTwentyWithSubdivisions)
{
    // A sixteenth is 6000 samples. Blocks of 500 put every tick on a block's first sample, while
    // 32 and 4096 also put ticks inside a block, and the result has to be the same.
    for (int block : { 32, 500, 4096 })
    {
        ClickRig rig (48000, true);
        startGrid (rig, 120, 4, 4);
        // The 10 samples beyond the two-second bar let the next downbeat into the capture, which
        // makes 17 ticks instead of 16.
        const auto h = ClickRig::hits (rig.render (96000 + 10, block));
        ASSERT_EQ (h.size(), 17u) << block;
        for (int k = 0; k < 17; ++k)
        {
            EXPECT_EQ (h[(size_t) k].at, k * 6000) << block << " tick " << k;
            // The place in the bar in sixteenths: 0 is the accent, 4, 8 and 12 are quarters, the
            // other even places eighths and the odd ones sixteenths.
            const int x = k % 16;
            EXPECT_FLOAT_EQ (h[(size_t) k].value, x == 0 ? A : x % 4 == 0 ? Q : x % 2 == 0 ? E8 : S16) << k;
        }
    }
}

TEST (FixedGrid, TheNextClickWithoutAccentSpendsItselfOnOneDownbeat)
{
    ClickRig rig (48000);
    rig.click.clicQueVieneSinAcento = 1;
    startGrid (rig, 120, 4, 4);
    // Two bars of quarters: the first downbeat plays as a normal beat, the second is accented.
    const auto h = ClickRig::hits (rig.render (2 * 96000 + 10, 512));
    ASSERT_EQ (h.size(), 9u);
    EXPECT_FLOAT_EQ (h[0].value, Q);
    EXPECT_FLOAT_EQ (h[4].value, A);
    EXPECT_FLOAT_EQ (h[8].value, A);
    // Once spent, the request reads -1, not 0.
    EXPECT_EQ (rig.click.clicQueVieneSinAcento.load(), -1);
}

TEST (FixedGrid, CompoundMetresClickEveryThreeEighths)
{
    ClickRig nine;
    startGrid (nine, 120, 9, 8);
    // 144000 samples hold twelve eighths of 12000. A click at 144000 would be the first one
    // outside the capture, hence four hits.
    auto h = ClickRig::hits (nine.render (48000 * 3, 512));
    // beat = an eighth = 0.25 s: main clicks every 0.75 s, three per bar, the first accented
    ASSERT_EQ (h.size(), 4u);
    EXPECT_EQ (h[0], (Hit { 0, A }));
    EXPECT_EQ (h[1], (Hit { 36000, Q }));
    EXPECT_EQ (h[2], (Hit { 72000, Q }));
    EXPECT_EQ (h[3], (Hit { 108000, A }));

    ClickRig six;
    // In 6/8 every eighth clicks, with the accent on the first of six; the seventh hit opens the
    // second bar.
    startGrid (six, 120, 6, 8);
    h = ClickRig::hits (six.render (12000 * 7, 512));
    ASSERT_EQ (h.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (h[(size_t) i], (Hit { i * 12000, i % 6 == 0 ? A : Q }));
}

TEST (FixedGrid, LinearRampPlacesEveryBeatWhereTheShapeSays)
{
    ClickRig rig;
    corvantix::state::FormaDeClick shape;
    // The shape is the reference for the expected times, so its values have to match the arguments
    // given to startGrid below.
    shape.bpm = 100; shape.numerador = 4; shape.denominador = 4; shape.compases = 2;
    shape.conRampa = true; shape.rampaDesdeBpm = 100; shape.rampaHastaBpm = 140;
    startGrid (rig, 100, 4, 4, 0, 100, 140, 2);
    // The ramp covers beats 0 to 7, so going on to beat 10 also checks the tempo after it. The
    // extra 100 samples let beat 10 in but are too few to reach beat 11.
    const auto total = (int) (corvantix::state::segundosHastaElGolpe (shape, 10.0) * 48000) + 100;
    const auto h = ClickRig::hits (rig.render (total, 256));
    ASSERT_EQ (h.size(), 11u);
    for (int beat = 0; beat <= 10; ++beat)
    {
        // The small addition keeps a product that lands just under a whole sample, through
        // rounding, from being floored to the sample before.
        const auto want = (juce::int64) std::floor (corvantix::state::segundosHastaElGolpe (shape, (double) beat) * 48000 + 1e-6);
        EXPECT_EQ (h[(size_t) beat].at, want) << beat;
        EXPECT_FLOAT_EQ (h[(size_t) beat].value, beat % 4 == 0 ? A : Q) << beat;
    }
    // the gaps shrink as the tempo rises
    EXPECT_GT (h[1].at - h[0].at, h[8].at - h[7].at);
}

TEST (FixedGrid, AlignsToTheLastClickOfTheBeatMap)
{
    struct Row { const char* name; int lastNumber; juce::int64 seed; bool aligned; juce::int64 nextMain; float nextValue; };
    // The beat at sample 48000 sounded 4800 samples ago. After a downbeat the grid stands 4800
    // into its bar and a plain quarter follows in 19200. After another beat it stands at 4800 -
    // 24000 = -19200, so the next click is the grid's zero, an accented downbeat.
    for (const Row& row : { Row { "after a downbeat", 1, 4800, true, 24000 - 4800, Q }, Row { "after another beat", 2, -19200, true, 19200, A } })
    {
        ClickRig rig;
        rig.click.setBeatmap ({ 1.0, 1.5 }, { row.lastNumber, row.lastNumber + 1 });
        rig.click.seekToTime (0.9, false, false);
        // From 0.9 s, 9600 samples lead to 1.1 s.
        rig.render (4800 + 4800, 480);   // the beat at 1.0 s sounded 100 ms ago
        const auto seed = rig.click.setFixedClock (true, 120, 4, 4, 0, false, 0, true, 48000, false, 0, 0, 1);
        EXPECT_EQ (seed.seed, row.seed) << row.name;
        EXPECT_EQ (seed.aligned, row.aligned) << row.name;
        const auto origin = rig.click.getNextReadPosition();
        const auto h = ClickRig::hits (rig.render (30000, 480), origin);
        ASSERT_FALSE (h.empty()) << row.name;
        EXPECT_EQ (h[0].at - origin, row.nextMain) << row.name;
        EXPECT_FLOAT_EQ (h[0].value, row.nextValue) << row.name;
    }
}

TEST (FixedGrid, AdoptingTheSameShapeKeepsTheGridRunning)
{
    ClickRig rig;
    startGrid (rig, 120, 4, 4);
    rig.render (10000, 500);
    // The tenth argument asks to keep a grid that already has this shape. The seed is then the
    // running count, the 10000 samples just rendered.
    auto again = rig.click.setFixedClock (true, 120, 4, 4, 0, false, 0, false, 0, true, 0, 0, 0);
    EXPECT_TRUE (again.aligned);
    EXPECT_EQ (again.seed, 10000);
    EXPECT_EQ (rig.click.gridSamples.load(), 10000);
    // A tempo that differs by 0.001 bpm is already another shape, so the count starts again from
    // zero.
    again = rig.click.setFixedClock (true, 120.001, 4, 4, 0, false, 0, false, 0, true, 0, 0, 0);
    EXPECT_FALSE (again.aligned);
    EXPECT_EQ (rig.click.gridSamples.load(), 0);
    const auto off = rig.click.setFixedClock (false, 120, 4, 4, 0, false, 0, false, 0, false, 0, 0, 0);
    EXPECT_EQ (off.seed, 0);
    EXPECT_FALSE (rig.click.isGridActive());
}

TEST (FixedGrid, TheEndTickSoundsOnlyWhenTheGridContinues)
{
    struct Row { bool continues, handOver, nextNoAccent; int hits; float endValue; };
    // The end at 96000 is exactly one bar. Without continuation the clicks at 0, 24000, 48000 and
    // 72000 remain; with it the tick on the end itself is added, plain instead of accented in the
    // row that hands over with nextNoAccent.
    for (const Row& row : { Row { false, false, false, 4, 0 }, Row { true, false, false, 5, A }, Row { true, true, true, 5, Q } })
    {
        ClickRig rig;
        startGrid (rig, 120, 4, 4, 96000);
        {
            // The flags are set together under the lock, and the braces release it before the
            // render. A juce::SpinLock is not re-entrant, so taking it again on this thread while
            // it is held would hang.
            const juce::SpinLock::ScopedLockType sl (rig.click.lock);
            rig.click.gridContinuesAtEnd = row.continues;
            rig.click.handOverAtEnd = row.handOver;
            rig.click.nextGridNoAccent = row.nextNoAccent;
        }
        const auto h = ClickRig::hits (rig.render (96000 * 2, 512));
        ASSERT_EQ ((int) h.size(), row.hits);
        if (row.hits == 5)
        {
            EXPECT_EQ (h[4], (Hit { 96000, row.endValue }));
        }
    }
}

TEST (FixedGrid, BoxWindowsSilenceTheirSpanOfEveryBox)
{
    ClickRig rig;
    rig.click.gainAccent = ClickRig::quarterGain;
    startGrid (rig, 120, 4, 4);
    // The box is two bars long and the window repeats in each: the clicks at 24000 and 192000 +
    // 24000 = 216000 are muted. The end is exclusive, so 48000 sounds.
    EXPECT_EQ (rig.click.armBoxWindows (192000, { { 24000, 48000 } }), 1);
    auto h = ClickRig::hits (rig.render (192000 * 2, 512));
    std::vector<juce::int64> at;
    for (const auto& x : h) at.push_back (x.at);
    EXPECT_EQ (at, (std::vector<juce::int64> { 0, 48000, 72000, 96000, 120000, 144000, 168000, 192000, 240000, 264000, 288000, 312000, 336000, 360000 }));
    // Each of the two spans holds four sixteenths, at 24000, 30000, 36000 and 42000.
    EXPECT_EQ (rig.click.boxMutedClicks.load(), 8);   // every tick in the span counts, subdivisions included

    // tolerance of 1 ms (48 samples): 40 before the start is muted, 40 before the end sounds
    ClickRig edge;
    edge.click.gainAccent = ClickRig::quarterGain;
    startGrid (edge, 120, 4, 4);
    // The tolerance moves both edges 48 samples earlier, so the window acts from 23992 up to
    // 47992.
    edge.click.armBoxWindows (192000, { { 24040, 48040 } });
    h = ClickRig::hits (edge.render (50000, 512));
    EXPECT_EQ (h.size(), 2u);   // 0 and 48000; 24000 falls inside the window
    EXPECT_EQ (h[1].at, 48000);

    // only the first eight windows count; a tick before the origin is never muted
    ClickRig many;
    many.click.gainAccent = ClickRig::quarterGain;
    startGrid (many, 120, 4, 4);
    std::vector<std::pair<juce::int64, juce::int64>> spans;
    for (int i = 0; i < 10; ++i) spans.push_back ({ i * 24000, i * 24000 + 100 });
    EXPECT_EQ (many.click.armBoxWindows (240000, spans), 8);
    // Ticks are now measured from 24000. The one at 0 lies before the origin and sounds, those
    // from 24000 to 192000 meet the eight armed windows, and 216000 is the first one past them.
    many.click.boxOriginSamples = 24000;
    h = ClickRig::hits (many.render (240000, 512));
    at.clear();
    for (const auto& x : h) at.push_back (x.at);
    EXPECT_EQ (at, (std::vector<juce::int64> { 0, 216000 }));   // box spans 8 and 9 (rel 192000, ...) are not armed
}

TEST (FixedGrid, SuppressedFirstAccentAndGapMeasurement)
{
    ClickRig rig;
    rig.click.setBeatmap ({ 0.0, 0.5 }, { 1, 2 });
    rig.render (960, 480);   // the map's downbeat has just sounded
    // The sixth argument mutes the grid's first accent, so that it does not double the map's
    // downbeat of 20 ms earlier. The first hit is therefore the plain quarter 24000 samples on.
    const auto seed = rig.click.setFixedClock (true, 120, 4, 4, 0, true, 0, false, 0, false, 0, 0, 1);
    EXPECT_FALSE (seed.aligned);
    rig.diags.clear();
    const auto origin = rig.click.getNextReadPosition();
    const auto h = ClickRig::hits (rig.render (24000 * 5 + 10, 480), origin);
    ASSERT_FALSE (h.empty());
    EXPECT_EQ (h[0], (Hit { origin + 24000, Q }));
    EXPECT_TRUE (std::any_of (rig.diags.begin(), rig.diags.end(), [] (const EventoDeDiag& e) {
        return e.line().startsWith ("[CLICK-FIRE-ALL] suppressed (first ACC of fixed clock");
    }));
    EXPECT_TRUE (rig.click.gapsReady.load());
    const auto gaps = rig.click.takeMeasuredGaps();
    // Gaps are in milliseconds: 24000 samples at 48 kHz are 500.
    EXPECT_EQ (gaps[1], 500);
    EXPECT_EQ (gaps[3], 500);
}

} // namespace fixedgrid
