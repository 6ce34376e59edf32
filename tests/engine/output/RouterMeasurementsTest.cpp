// The router's own measurements: boundary clicks, pull and block timings, the time budget, the
// device-rate window and the clocks kept across a re-preparation.
#include "RouterRig.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <cmath>

namespace routermeasurements
{

namespace
{
    using corvantix::audio::DetectorDeSaltoDeBorde;
    using corvantix::audio::EstadisticasDelCruce;

    /** Spins for `micros` of wall time inside its pull, then renders silence. */
    class SlowSource : public juce::AudioSource
    {
    public:
        std::atomic<int> micros { 0 };
        void prepareToPlay (int, double) override {}
        void releaseResources() override {}
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            spin (micros.load());
            info.clearActiveBufferRegion();
        }
        static void spin (int us)
        {
            if (us <= 0) return;
            // Burns CPU instead of sleeping, so the delay shows in the thread's CPU time as well
            // as in wall time, and the CPU ratios checked below have something to measure. The
            // volatile variable keeps the loop's work from being optimised away.
            const auto t0 = juce::Time::getHighResolutionTicks();
            volatile double x = 0;
            while (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - t0) * 1.0e6 < us)
                x = x + 1.0;
        }
    };

    // A count-in whose pull can be held up at will while it still renders what FakeCountIn
    // renders. The wait sits inside the pull, so the router times it as part of the count.
    class SlowCount : public FakeCountIn
    {
    public:
        std::atomic<int> micros { 0 };
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            SlowSource::spin (micros.load());
            FakeCountIn::getNextAudioBlock (info);
        }
    };

    /** Blocks of `n` samples taken from one long signal, fed to the detector in order. */
    void feed (DetectorDeSaltoDeBorde& d, const std::vector<float>& signal, int n, const EstadisticasDelCruce* stats = nullptr)
    {
        juce::AudioBuffer<float> b (1, n);
        for (size_t at = 0; at + (size_t) n <= signal.size(); at += (size_t) n)
        {
            b.copyFrom (0, 0, signal.data() + at, n);
            // The position handed over is the number of samples fed once this block is done, so a
            // jump at the start of the block at 768 is reported as 1024. A remainder shorter than
            // n is not fed.
            d.medir (b, 0, n, (juce::int64) (at + (size_t) n), stats);
        }
    }

    /** A slow sine of amplitude `sine` (steps below 0.003), plus `step` added from sample `at`
        on, plus a one-sample blip of `blip` in the middle of every block of 256. */
    std::vector<float> signalWithStep (int length, int at, float step, float sine = 0.3f, float blip = 0.0f)
    {
        std::vector<float> s ((size_t) length);
        for (int i = 0; i < length; ++i)
            s[(size_t) i] = sine * (float) std::sin (i * 0.01) + (i >= at ? step : 0.0f) + (i % 256 == 128 ? blip : 0.0f);
        return s;
    }

    // The clock is a plain function and carries no state, so its time lives in a global. It keeps
    // its value from one test to the next, so each test that uses it sets it before rendering.
    double fakeNowMs = 0;
    double fakeClock() noexcept { return fakeNowMs; }
}

//==============================================================================
struct EdgeRow { const char* name; int at; float step; float sine; float blip; int expectedJumps; };
// The plain TESTs further down use the same suite name. They do not clash with the fixture,
// because the parametrised cases are registered under the prefix Rows/.
class BoundaryClicks : public ::testing::TestWithParam<EdgeRow> {};

TEST_P (BoundaryClicks, OnlyAJumpMuchLargerThanTheBlocksOwnStepsCounts)
{
    const auto& row = GetParam();
    DetectorDeSaltoDeBorde d;
    // Eight blocks of 256, so 768 and 1024 are block boundaries. 700 lies within the block from
    // 512 to 767, where the same jump is just one of that block's own steps.
    feed (d, signalWithStep (256 * 8, row.at, row.step, row.sine, row.blip), 256);
    const auto r = d.leer();
    EXPECT_EQ (r.saltos, row.expectedJumps) << row.name;
    if (row.expectedJumps > 0)
    {
        // The sine's own step, at most 0.3 * 0.01 = 0.003, is part of the jump that is measured,
        // hence the tolerance.
        EXPECT_NEAR (r.mayorSalto, std::abs (row.step), 0.004f);
        EXPECT_EQ (r.canal, 0);
        EXPECT_EQ (r.muestra, row.at + 256);   // samples rendered after the block that starts with the jump
        EXPECT_LT (r.interior * 4.0f, r.mayorSalto);
    }
}

// The last two rows stand on either side of the factor of four. 4 * 0.015625 is exactly 0.0625 and
// does not count, so the jump has to be strictly larger; 4 * 0.014 = 0.056 lets it count. The sine
// is off in both, as it would add to the steps and blur the limit.
INSTANTIATE_TEST_SUITE_P (Rows, BoundaryClicks, ::testing::Values (
    EdgeRow { "smooth audio", 0, 0.0f, 0.3f, 0.0f, 0 },
    EdgeRow { "a 0.06 jump at a block boundary", 768, 0.06f, 0.3f, 0.0f, 1 },
    EdgeRow { "a negative jump at a block boundary", 1024, -0.2f, 0.3f, 0.0f, 1 },
    EdgeRow { "the same jump inside a block", 700, 0.06f, 0.3f, 0.0f, 0 },
    EdgeRow { "a jump below the threshold", 768, 0.045f, 0.3f, 0.0f, 0 },
    // exact binary values: an inner step of a quarter of the jump is no longer much smaller
    EdgeRow { "a jump of four times the inner steps", 768, 0.0625f, 0.0f, 0.015625f, 0 },
    EdgeRow { "a jump of more than four times the inner steps", 768, 0.0625f, 0.0f, 0.014f, 1 }),
    corvantix::testing::RowName {});

TEST (BoundaryClicks, FirstBlockIsNotComparedWithSilenceAndLargestJumpIsKept)
{
    DetectorDeSaltoDeBorde d;
    std::vector<float> s (256 * 6, 0.5f);              // starts far from zero
    for (size_t i = 512; i < s.size(); ++i) s[i] = 0.6f;   // +0.1 at 512
    for (size_t i = 1024; i < s.size(); ++i) s[i] = 0.52f; // -0.08 at 1024
    feed (d, s, 256);
    const auto r = d.leer();
    // Comparing the first block with silence would add a third jump, of 0.5, and that one would
    // also take the record from the 0.1.
    EXPECT_EQ (r.saltos, 2);
    EXPECT_NEAR (r.mayorSalto, 0.1f, 1e-6f);
    EXPECT_EQ (r.muestra, 768);   // the smaller later jump does not replace the record
    EXPECT_GE (r.maxMicros, 0);
}

TEST (BoundaryClicks, WatchTellsWhetherACrossfadeFollowed)
{
    const auto s = signalWithStep (256 * 20, 512, 0.2f);
    {   // a crossfade starts three blocks after the click: the seam of a jump
        DetectorDeSaltoDeBorde d;
        EstadisticasDelCruce stats;
        stats.iniciados = 4;
        juce::AudioBuffer<float> b (1, 256);
        for (int k = 0; k < 20; ++k)
        {
            // The click opens block 2, when the count of started crossfades is still 4. It rises
            // only here, inside the stretch in which the detector watches for a crossfade.
            if (k == 5) stats.iniciados = 5;
            b.copyFrom (0, 0, s.data() + k * 256, 256);
            d.medir (b, 0, 256, (k + 1) * 256, &stats);
        }
        const auto r = d.leer();
        // The note keeps the count as it stood at the click, 4, although it has reached 5 by the
        // time of reading. That difference is what makes the verdict 1.
        EXPECT_EQ (r.cruceAnotado, 4);
        EXPECT_EQ (r.cruce[3], 4);
        EXPECT_EQ (r.veredicto, 1);
    }
    {   // none follows within eight blocks
        DetectorDeSaltoDeBorde d;
        EstadisticasDelCruce stats;
        stats.iniciados = 4;
        feed (d, s, 256, &stats);
        // Seventeen more blocks follow the one with the click, so the watch has run out and 0 is a
        // final answer: crossfades were being counted and none started. The -1 of the next case
        // means that there was no count to watch.
        EXPECT_EQ (d.leer().veredicto, 0);
    }
    {   // no crossfade record at all
        DetectorDeSaltoDeBorde d;
        feed (d, s, 256);
        const auto r = d.leer();
        EXPECT_EQ (r.cruceAnotado, -1);
        EXPECT_EQ (r.veredicto, -1);
    }
}

TEST (BoundaryClicks, RouterFindsAClickInTheRenderedMusic)
{
    for (bool withClick : { false, true })
    {
        RouterRig rig;
        // drums also carry a slow sine that steps by 0.1 at sample 1024, a block boundary
        FunctionSource stepped ([withClick] (juce::int64 i) { return 0.3f * (float) std::sin ((double) i * 0.01) + (withClick && i >= 1024 ? 0.1f : 0.0f); });
        rig.buses[2]->mixer.addInputSource (&stepped);
        rig.router.setDirectSourceGain ("metronomeTap", 0.0f);
        EstadisticasDelCruce stats;
        rig.router.setCrossfadeStats (&stats);
        rig.prepare (256);
        rig.transport.start();
        juce::AudioBuffer<float> out (2, 256);
        for (int k = 0; k < 8; ++k)
        {
            out.clear();
            rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 256));
        }
        const auto r = rig.router.boundaryDetector.leer();
        EXPECT_EQ (r.saltos, withClick ? 2 : 0);   // both channels carry it
        if (withClick)
        {
            // Sample 1024 opens the fifth block, and the position reported is the one after that
            // block, 1024 + 256. The stats object is attached but its count never moves, so the
            // note is 0 and not the -1 of a missing record.
            EXPECT_EQ (r.muestra, 1280);
            EXPECT_EQ (r.cruceAnotado, 0);
        }
    }
}

//==============================================================================
TEST (RouterTimings, PullsAreTimedIndexedAndResetEveryCallback)
{
    RouterRig rig;
    SlowSource pads, zz;
    SlowCount count;
    count.handoff = &rig.handoff;
    // The rig already has an entry of this name. Registering it again replaces that entry instead
    // of adding one, which is why the indexes below still run from 0 to 3.
    rig.router.registerDirectSource ("countIn", &count);
    rig.router.registerDirectSource ("pads", &pads);
    rig.router.registerDirectSource ("zz", &zz);
    // direct entries in name order: countIn 0, metronomeTap 1, pads 2, zz 3
    rig.prepare (256);
    rig.transport.start();
    juce::AudioBuffer<float> out (2, 256);
    auto render = [&]
    {
        out.clear();
        rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 256));
    };
    // The readings nest: the slowest pull is part of the direct total, music and direct pulls are
    // parts of the block, and the last block cannot exceed the longest. These relations hold
    // whatever the load on the machine, unlike absolute times.
    auto expectOrdered = [&] (const char* what)
    {
        const auto music = rig.router.musicPullMicros.load(), direct = rig.router.directPullMicros.load();
        const auto maxPull = rig.router.maxPullMicros.load(), last = rig.router.lastBlockMicros.load();
        EXPECT_GE (direct, maxPull) << what;
        EXPECT_GE (last, music + direct) << what;
        EXPECT_GE (rig.router.maxBlockMicros.load(), last) << what;
    };

    // Far longer than the other pulls can be held up on a busy machine: the slowest pull must
    // be the one that spins.
    constexpr int kSlow = 20000;
    pads.micros = kSlow;
    render();
    EXPECT_GE (rig.router.maxPullMicros.load(), kSlow);
    EXPECT_EQ (rig.router.maxPullIndex.load(), 2);
    expectOrdered ("pads");
    const auto firstBlock = rig.router.lastBlockMicros.load();

    pads.micros = 0;
    zz.micros = kSlow;
    render();
    EXPECT_EQ (rig.router.maxPullIndex.load(), 3) << "the slowest pull of the earlier callback is forgotten";
    expectOrdered ("zz");

    zz.micros = 0;
    count.micros = kSlow;
    count.start (100000, 0);
    render();
    // While the count is running, its pull is reported as -2 and not under its place in the name
    // order, 0.
    EXPECT_EQ (rig.router.maxPullIndex.load(), -2);
    expectOrdered ("count");
    // Unlike the slowest pull, which starts afresh in every callback, the longest block is kept
    // across callbacks and so still covers the first one.
    EXPECT_GE (rig.router.maxBlockMicros.load(), firstBlock);

    const double ratio = rig.router.maxCpuRatio.load();
    EXPECT_GT (ratio, 0.0);
    // A spinning pull uses CPU for nearly all of its wall time, so the ratio stays near 1 at most.
    // Mixing milliseconds with microseconds would put it off by a factor of a thousand.
    EXPECT_LE (ratio, 1.5) << "CPU time over wall time, both in microseconds";
}

TEST (RouterTimings, FirstOverrunIsKeptUntilTakenAndExportIsNotTimed)
{
    RouterRig rig;
    SlowSource pads;
    rig.router.registerDirectSource ("pads", &pads);
    rig.prepare (256);   // 256 samples at 48 kHz: 5333 us
    EXPECT_EQ (rig.router.blockBudgetMicros.load(), 5333);
    rig.transport.start();
    juce::AudioBuffer<float> out (2, 256);
    auto render = [&]
    {
        out.clear();
        rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 256));
    };

    // Over half the budget: the next block reads the thread's CPU clock, which the overrun's
    // verdict needs (fast blocks read it only now and then).
    pads.micros = 3000;
    render();
    // A block of 3 ms is within the budget, but a busy machine can stretch it past. Clearing the
    // flag drops such a record, so that the one read below belongs to the second block.
    rig.router.overrunRecord.pendiente = false;

    pads.micros = 6000;
    render();
    auto& rec = rig.router.overrunRecord;
    ASSERT_TRUE (rec.pendiente.load());
    EXPECT_GT (rec.micros, 5333);
    EXPECT_EQ (rec.samplesRendered, 512);
    EXPECT_EQ (rec.blockSize, 256);
    EXPECT_GE (rec.maxPullMicros, 6000);
    EXPECT_EQ (rec.maxPullIndex, 2);   // countIn 0, metronomeTap 1, pads 2
    EXPECT_GE (rec.directMicros, rec.maxPullMicros);
    EXPECT_GE (rec.micros, rec.musicMicros + rec.directMicros);
    EXPECT_GT (rec.cpuSobreRatio, 0.0);

    render();
    EXPECT_EQ (rec.samplesRendered, 512) << "a later overrun waits until the tick took the first";
    // The overrun of the third block is not queued up. Once the flag is cleared, the next record
    // comes from the fourth block, at 4 * 256 = 1024 samples.
    rec.pendiente = false;
    render();
    EXPECT_TRUE (rec.pendiente.load());
    EXPECT_EQ (rec.samplesRendered, 1024);

    rec.pendiente = false;
    // No timing can yield -7, so finding it afterwards shows that the export block wrote nothing.
    // The pad still spins for 6 ms, so a timed block would also have raised the overrun flag.
    rig.router.lastBlockMicros = -7;
    rig.router.offlineRender = true;
    render();
    EXPECT_EQ (rig.router.lastBlockMicros.load(), -7);
    EXPECT_FALSE (rec.pendiente.load());
}

//==============================================================================
struct RateRow { const char* name; double expected; double real; int block; bool mismatch; };
class DeviceRate : public ::testing::TestWithParam<RateRow> {};

TEST_P (DeviceRate, SettlesOnTheRateTheDevicePlaysAt)
{
    const auto& row = GetParam();
    MultiBusRouter router;
    // With a clock that the test moves itself, the five-second windows take no real time and the
    // measured rate can be held to a tolerance of 1e-9.
    router.setMillisecondClock (&fakeClock);
    juce::StringArray lines;
    // The log has to be set even though the lines hardly matter here: without it the router
    // measures no rate at all.
    router.logCallback = [&] (const juce::String& s) { lines.add (s); };
    router.prepareToPlay (row.block, row.expected);
    juce::AudioBuffer<float> out (2, row.block);
    const double blockMs = row.block * 1000.0 / row.real;
    fakeNowMs = 1000.0;

    // Blocks are counted from the first callback, which only starts the clock; each window
    // closes on the first block that brings it past five seconds, and the next starts there.
    const int blocksPerWindow = (int) std::floor (corvantix::audio::MedidorDeFrecuencia::ventanaMs / blockMs) + 1;
    // With 512 samples at 48 kHz a block lasts 10.667 ms and 5000 / 10.667 = 468.75, so a window
    // takes 469 blocks. The windows close at k = 469, 938 and 1407, and the loop stops at 1417,
    // long before a fourth could close.
    std::vector<int> windowEnds;
    for (int k = 0; k <= 3 * blocksPerWindow + 10; ++k)
    {
        out.clear();
        router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, row.block));
        // The clock moves on after the callback, so callback k sees exactly k block lengths since
        // the first one. Moving it before the first callback as well would change only the
        // starting time, not the rate.
        fakeNowMs += blockMs;
        corvantix::audio::MedicionDeFrecuencia m;
        if (! router.deviceRate.tomar (m))
            continue;
        windowEnds.push_back (k);
        EXPECT_NEAR (m.medida, row.real, row.real * 1e-9) << row.name;
        EXPECT_EQ (m.esperada, row.expected);
        EXPECT_NEAR (m.desviacionPorCiento, (row.real / row.expected - 1.0) * 100.0, 1e-6);
        EXPECT_NEAR (m.bloqueMedio, row.block, 1e-9);
        EXPECT_EQ (m.desajuste, row.mismatch) << row.name;
    }
    ASSERT_EQ (windowEnds.size(), 3u) << row.name;
    EXPECT_EQ (windowEnds[0], blocksPerWindow);
    EXPECT_EQ (windowEnds[1] - windowEnds[0], blocksPerWindow);
    EXPECT_EQ (windowEnds[2] - windowEnds[1], blocksPerWindow);
    // The one line comes from prepareToPlay. The measurement is only left for tomar to collect and
    // writes nothing itself, even in the rows with a mismatch.
    EXPECT_EQ (lines.size(), 1);
}

// The rows place the limit between 0.5 % and 2.1 %: 47000 instead of 48000 is -2.08 % and counts
// as a mismatch, a device 0.5 % fast does not. In the last row 48000 / 44100 is 8.8 % too fast.
INSTANTIATE_TEST_SUITE_P (Rows, DeviceRate, ::testing::Values (
    RateRow { "on rate", 48000, 48000, 512, false },
    RateRow { "half a per cent fast", 44100, 44100 * 1.005, 256, false },
    RateRow { "two per cent slow", 48000, 47000, 480, true },
    RateRow { "a device playing 48 kHz prepared as 44.1 kHz", 44100, 48000, 1024, true }),
    corvantix::testing::RowName {});

TEST (DeviceRate, NeedsTheLogAndRestartsOnExportAndOnPrepare)
{
    MultiBusRouter router;
    router.setMillisecondClock (&fakeClock);
    router.prepareToPlay (512, 48000);
    juce::AudioBuffer<float> out (2, 512);
    fakeNowMs = 0;
    auto render = [&] (int blocks)
    {
        for (int k = 0; k < blocks; ++k)
        {
            out.clear();
            router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 512));
            fakeNowMs += 10.0;
        }
    };
    render (800);   // 8 s without a log: nothing measured
    EXPECT_FALSE (router.deviceRate.hayResultado());

    router.logCallback = [] (const juce::String&) {};
    render (400);
    // A single export block separates two stretches of 4 s. Counted together they would pass the
    // five seconds and give a result, so its absence shows that the window started over.
    router.offlineRender = true;
    render (1);
    router.offlineRender = false;
    render (400);   // 4 s since the export
    EXPECT_FALSE (router.deviceRate.hayResultado());
    // Preparing again must also drop the 4 s gathered so far: the next 400 blocks stay without a
    // result, and only the 200 after them bring the new window to 6 s.
    router.prepareToPlay (512, 44100);
    render (400);
    EXPECT_FALSE (router.deviceRate.hayResultado());
    render (200);
    corvantix::audio::MedicionDeFrecuencia m;
    ASSERT_TRUE (router.deviceRate.tomar (m));
    EXPECT_EQ (m.esperada, 44100);
    // 512 samples every 10 ms are 51200 per second, about 16 % above the 44100 of the latest
    // preparation.
    EXPECT_NEAR (m.medida, 51200, 1e-6);
    EXPECT_TRUE (m.desajuste);
}

//==============================================================================
TEST (RouterPrepare, LogsItsLineAndMeasuresTheReleaseGap)
{
    MultiBusRouter router;
    juce::StringArray lines;
    router.logCallback = [&] (const juce::String& s) { lines.add (s); };
    router.prepareToPlay (480, 48000);
    ASSERT_EQ (lines.size(), 1);
    // The dash in this line is not ASCII and is written as its UTF-8 bytes, so the expected text
    // has to be built with fromUTF8.
    EXPECT_EQ (lines[0], juce::String::fromUTF8 ("[SR-DEBUG] MultiBusRouter::prepareToPlay: expectedSR=48000 blockSize=480 \xe2\x80\x94 propagated prepareToPlay to ALL transport+direct sources (cascade resets)"));
    // -1 stands for no gap: nothing was released before this first preparation.
    EXPECT_EQ (router.releaseGapMs.load(), -1.0);
    EXPECT_TRUE (router.preparedSinceTick.load());
    EXPECT_EQ (router.blockBudgetMicros.load(), 10000);

    // Cleared by hand so that the check further down proves that the second preparation sets it
    // again.
    router.preparedSinceTick = false;
    router.releaseResources();
    EXPECT_GE (router.releasedAtMs.load(), 0.0);
    router.prepareToPlay (256, 44100);
    EXPECT_GE (router.releaseGapMs.load(), 0.0);
    // The preparation uses up the release time and puts back -1, so one release is measured by one
    // preparation only.
    EXPECT_EQ (router.releasedAtMs.load(), -1.0);
    EXPECT_TRUE (router.preparedSinceTick.load());
    EXPECT_EQ (lines.size(), 2);
}

namespace
{
    /** Re-preparing puts it at `rewindTo`, as a chain that resets its streams does. */
    class RewindsOnPrepare : public FunctionSource
    {
    public:
        RewindsOnPrepare() : FunctionSource ([] (juce::int64) { return 0.1f; }) {}
        juce::int64 rewindTo = 0;
        void prepareToPlay (int, double) override { setNextReadPosition (rewindTo); }
    };

    struct RewindRig
    {
        // Members are destroyed in reverse order: the router goes before the transport it points
        // to, and the transport before its source. Keep this order when adding members.
        RewindsOnPrepare music;
        MusicTransport transport;
        MultiBusRouter router;
        RewindRig()
        {
            transport.setSource (&music);
            router.setTransport (&transport);
            router.setSongSampleRate (48000);
        }
    };
}

struct ClockRow { const char* name; juce::int64 before, after; bool playing, pending; };
class ClocksAcrossReprepare : public ::testing::TestWithParam<ClockRow> {};

TEST_P (ClocksAcrossReprepare, KeptOnlyWhenTheMusicMovedBackOverHalfASecond)
{
    const auto& row = GetParam();
    RewindRig rig;
    auto& router = rig.router;
    rig.music.setNextReadPosition (row.before);
    if (row.playing) rig.transport.start();
    rig.music.rewindTo = row.after;
    // The source jumps to rewindTo during this call, so the router has to read the old place
    // before it passes the preparation on; afterwards only the new place could be read.
    router.prepareToPlay (256, 48000);

    // The outputs start with values that the call is not expected to give, and was with the
    // opposite of the right answer, so an output left unwritten makes the checks fail.
    double pos = -1; juce::int64 read = -1; bool was = ! row.playing;
    EXPECT_EQ (router.tomarRelojes (pos, read, was), row.pending) << row.name;
    if (row.pending)
    {
        EXPECT_DOUBLE_EQ (pos, (double) row.before / 48000.0);
        EXPECT_EQ (read, row.before);
        EXPECT_EQ (was, row.playing);
        EXPECT_FALSE (router.tomarRelojes (pos, read, was)) << "taken once";
    }
}

// Half a second is 24000 samples here. Going back from 96000 to 72000 is exactly that and leaves
// no record, so the limit is strict; 28800 samples back leaves one and 19200 does not.
INSTANTIATE_TEST_SUITE_P (Rows, ClocksAcrossReprepare, ::testing::Values (
    ClockRow { "playing, reset to the start", 96000, 0, true, true },
    ClockRow { "stopped, reset to the start", 96000, 0, false, true },
    ClockRow { "back by 0.4 s", 96000, 96000 - 19200, true, false },
    ClockRow { "back by exactly 0.5 s", 96000, 72000, true, false },
    ClockRow { "back by 0.6 s", 96000, 96000 - 28800, true, true },
    ClockRow { "not moved", 96000, 96000, true, false }),
    corvantix::testing::RowName {});

TEST (ClocksAcrossReprepare, AnUntakenRecordKeepsTheFirstPlace)
{
    RewindRig rig;
    rig.music.setNextReadPosition (240000);
    rig.router.prepareToPlay (256, 48000);
    // The first preparation took the music from 240000 to 0, and its record has not been
    // collected. Going from 48000 to 0 is again more than half a second, but it must not overwrite
    // the earlier place.
    rig.music.setNextReadPosition (48000);
    rig.router.prepareToPlay (256, 48000);
    double pos = 0; juce::int64 read = 0; bool was = true;
    ASSERT_TRUE (rig.router.tomarRelojes (pos, read, was));
    EXPECT_EQ (read, 240000);
    EXPECT_FALSE (was);
}

} // namespace routermeasurements
