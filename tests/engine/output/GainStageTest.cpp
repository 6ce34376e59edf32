/*
 * Checks the gain stages sample by sample: linear ramps with a schedule and a count window, cosine
 * fades with a record of their gains, and the ring that traces gain changes. The stages are fed a
 * constant 1, so an output sample is the gain applied to it. Requests, schedules and windows are
 * set between blocks and take effect while later blocks are rendered. Uneven block sizes make
 * ramps and changes fall across block borders. Several tests run at 1000 Hz, where one sample is
 * one millisecond.
 */
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/GainTraceRing.h"
#include "engine/output/SmoothedGainAudioSource.h"
#include "TestSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    FunctionSource ones() { return FunctionSource ([] (juce::int64) { return 1.0f; }); }

    /** Renders `total` samples in blocks of the given sizes (cycled), returning channel 0. */
    template <typename Source>
    std::vector<float> render (Source& s, int total, std::vector<int> blocks)
    {
        // The source keeps its position between calls, so successive renders continue one stream.
        // `blocks` must not be empty, and its sizes must lie between 1 and the 8192 samples of the
        // buffer.
        std::vector<float> out;
        juce::AudioBuffer<float> b (2, 8192);
        for (size_t k = 0; (int) out.size() < total; ++k)
        {
            // The last block is cut to what is left, so exactly `total` samples are consumed and
            // the next call starts at a known position.
            const int n = juce::jmin (blocks[k % blocks.size()], total - (int) out.size());
            b.clear();
            s.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, n));
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + n);
        }
        return out;
    }
}

TEST (SmoothedGain, LinearRampLandsOnItsLastSampleAcrossBlocks)
{
    auto src = ones();
    SmoothedGainAudioSource g (&src);
    g.prepareToPlay (512, 1000.0);
    g.setGain (0.0f, 0.1f);   // 100 samples at 1 kHz
    // The block borders fall at samples 37 and 101, so the ramp crosses one border and ends inside
    // the second block.
    const auto out = render (g, 300, { 37, 64, 512 });
    // The first sample has already moved, to 0.99, and the hundredth sits on the target. From
    // there on the gain is compared exactly, so no rounding residue may remain.
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR (out[(size_t) i], 1.0f - (i + 1) / 100.0f, 1e-5f) << i;
    for (int i = 100; i < 300; ++i)
        EXPECT_EQ (out[(size_t) i], 0.0f);
}

TEST (SmoothedGain, NearIdenticalRequestsAreIgnoredAndMidRampRequestsStartFromReachedValue)
{
    auto src = ones();
    SmoothedGainAudioSource g (&src);
    g.prepareToPlay (512, 1000.0);
    g.setGain (0.5f, 0.1f);
    auto a = render (g, 50, { 50 });
    EXPECT_NEAR (a.back(), 0.75f, 1e-5f);
    g.setGain (0.5f, 0.1005f);          // same request within tolerance: the ramp goes on
    // Had the second request restarted the ramp from 0.75, these 50 samples would only have come
    // down to 0.625.
    a = render (g, 50, { 50 });
    EXPECT_NEAR (a.back(), 0.5f, 1e-5f);
    g.setGain (0.5002f, 0.0f);          // 0.0002 apart: applied
    a = render (g, 1, { 1 });
    EXPECT_NEAR (a[0], 0.5002f, 1e-6f);

    g.setGain (1.0f, 0.1f);
    render (g, 50, { 50 });
    g.setGain (0.0f, 0.1f);             // from the value reached (about 0.75), not from 1
    a = render (g, 1, { 1 });
    // After 50 of its 100 samples the ramp from 0.5002 towards 1 has reached about 0.75, so the
    // first step down gives about 0.743. Starting from the old target would give 0.99, far outside
    // the tolerance.
    EXPECT_NEAR (a[0], 0.751f * (1.0f - 1.0f / 100.0f), 2e-3f);
}

TEST (SmoothedGain, ScheduleSplitsAtTheExactSampleAndKeepsEight)
{
    auto src = ones();
    SmoothedGainAudioSource g (&src);
    g.prepareToPlay (512, 48000.0);
    std::vector<corvantix::audio::GainChange> changes;
    // The changes fall at 100, 164, 228 and so on up to 612, with 0.5 at even indexes and 0.25 at
    // odd ones.
    for (int i = 0; i < 9; ++i)
        changes.push_back ({ 100 + 64 * i, (float) (i % 2 == 0 ? 0.5 : 0.25), 0.0f });
    changes[8].gain = 0.0f;             // the ninth is dropped
    g.publicarCronograma (changes.data(), (int) changes.size());
    const auto out = render (g, 1200, { 128, 50, 300, 7 });
    // Samples 100 and 164 lie in different blocks, 0 to 127 and 128 to 177, so each change acts at
    // its own sample. Changes that share a block leave only the later one, as the next test shows.
    EXPECT_EQ (out[99], 1.0f);
    EXPECT_EQ (out[100], 0.5f);
    EXPECT_EQ (out[163], 0.5f);
    EXPECT_EQ (out[164], 0.25f);
    // The eighth change, the last one kept, is due at 100 + 448 = 548.
    EXPECT_EQ (out[100 + 64 * 7], 0.25f);
    EXPECT_EQ (out[1199], 0.25f) << "the ninth change must not act";
}

TEST (SmoothedGain, TwoChangesInOneBlockOnlyTheLaterActsAtItsOffset)
{
    auto src = ones();
    SmoothedGainAudioSource g (&src);
    g.prepareToPlay (512, 48000.0);
    corvantix::audio::GainChange c[2] = { { 10, 0.5f, 0.0f }, { 20, 0.25f, 0.0f } };
    g.publicarCronograma (c, 2);
    const auto out = render (g, 64, { 64 });
    // The change due at 10 would already show at sample 15. Reading 1.0 there proves that it was
    // skipped, not applied and then replaced.
    EXPECT_EQ (out[15], 1.0f);
    EXPECT_EQ (out[20], 0.25f);
    EXPECT_EQ (g.getAppliedChanges(), 1);
    // an entry at p + n belongs to the next block
    corvantix::audio::GainChange next { 128, 0.5f, 0.0f };
    g.publicarCronograma (&next, 1);
    // This block covers 64 to 127 and keeps 0.25 to its end. The single sample rendered next is
    // 128 and takes the new gain.
    auto b = render (g, 64, { 64 });
    EXPECT_EQ (b.back(), 0.25f);
    b = render (g, 1, { 1 });
    EXPECT_EQ (b[0], 0.5f);
}

TEST (SmoothedGain, CountWindowSilencesClickStemWithLinearFades)
{
    auto src = ones();
    SmoothedGainAudioSource g (&src);
    const double rate = 1000.0;   // F = 20 samples, L = 50 samples
    g.prepareToPlay (512, rate);
    VentanaDeFuentesDeCuenta v;
    v.inicio = 200; v.fin = 400; v.clicActivo = true;
    g.setVentana (&v, 1);
    const auto out = render (g, 500, { 33, 128 });
    // The fades cover 180 to 199 and 380 to 399, so 179 is the last sample left alone. At 190 the
    // gain is (200 - 190) / 20 = 0.5.
    EXPECT_EQ (out[179], 1.0f);
    EXPECT_NEAR (out[190], 10.0f / 20.0f, 1e-6f);
    EXPECT_EQ (out[250], 0.0f);
    EXPECT_NEAR (out[390], 1.0f - 10.0f / 20.0f, 1e-6f);
    EXPECT_EQ (out[450], 1.0f);
}

TEST (CosineFade, DurationScalesWithTheDistanceCovered)
{
    struct Row { float from; float seconds; int expectedSamples; };
    // From 1 to 0 the fade takes its full 2 s. From 0.5 it covers half the distance in half the
    // time, 1000 samples. The short request of 0.04 s is not shortened: it keeps 40 samples where
    // scaling would give 20.
    for (const Row r : { Row { 1.0f, 2.0f, 2000 }, Row { 0.5f, 2.0f, 1000 }, Row { 0.5f, 0.04f, 40 } })
    {
        auto src = ones();
        CosineSmoothedGainAudioSource g (&src);
        g.prepareToPlay (4096, 1000.0);
        // A request of zero seconds jumps to the starting gain. Rendering ten samples makes it
        // take hold before the fade is asked for.
        g.postEngineRequest (r.from, 0.0f);
        render (g, 10, { 10 });
        g.postEngineRequest (0.0f, r.seconds);
        const auto out = render (g, 2500, { 512, 100 });
        // Together these two checks let the first zero fall only on the expected index or the one
        // before it.
        EXPECT_GT (out[(size_t) r.expectedSamples - 2], 0.0f) << r.from;
        EXPECT_EQ (out[(size_t) r.expectedSamples], 0.0f) << r.from;
        // raised cosine: half way down at half time
        EXPECT_NEAR (out[(size_t) r.expectedSamples / 2 - 1], r.from * 0.5f, 0.01f);
    }
}

TEST (CosineFade, RecordsConstantAndRampedGainsAndIgnoresUserFadeWhenAsked)
{
    auto src = ones();
    CosineSmoothedGainAudioSource g (&src);
    g.prepareToPlay (256, 1000.0);
    render (g, 100, { 100 });
    auto& rec = g.getRegistro();
    rec.reset();
    render (g, 64, { 64 });
    EXPECT_TRUE (rec.constant);
    EXPECT_EQ (rec.gain, 1.0f);
    rec.reset();
    // 0.01 s is a ramp of 10 samples, yet gains are recorded for the whole block of 64, so entry
    // 63 holds the 0 where the ramp came to rest.
    g.postEngineRequest (0.0f, 0.01f);
    render (g, 64, { 64 });
    EXPECT_FALSE (rec.constant);
    EXPECT_EQ (rec.validCount, 64);
    EXPECT_EQ (rec.at (63), 0.0f);

    auto src2 = ones();
    CosineSmoothedGainAudioSource h (&src2);
    h.prepareToPlay (256, 1000.0);
    h.setIgnorarLaPersona (true);
    h.postUserRequest (0.0f, 0.0f);
    EXPECT_EQ (render (h, 64, { 64 }).back(), 1.0f);
    // No new request is posted here. The one ignored so far was kept and acts as soon as ignoring
    // is switched off.
    h.setIgnorarLaPersona (false);
    EXPECT_EQ (render (h, 64, { 64 }).back(), 0.0f);
}

TEST (CosineFade, RepreparingWithARampPendingJumpsToItsTarget)
{
    auto src = ones();
    CosineSmoothedGainAudioSource g (&src);
    g.prepareToPlay (256, 1000.0);
    render (g, 10, { 10 });
    g.postEngineRequest (0.25f, 5.0f);
    // Nothing has been rendered since the request, so a ramp of 5 s would still be close to 1.
    // Preparing again drops the ramp but keeps its target.
    g.prepareToPlay (256, 1000.0);
    EXPECT_EQ (render (g, 1, { 1 })[0], 0.25f);
}

TEST (GainTrace, CapacityWrapAndDisarmedRecords)
{
    corvantix::audio::GainTraceRing ring;
    // The 1000 entries asked for become 1024, the next power of two.
    ASSERT_TRUE (ring.arm (1000));
    EXPECT_EQ (ring.capacity(), 1024u);
    for (int i = 0; i < 1500; ++i)
        ring.record (i, i, 7, 1.0f, 0.5f);
    ring.disarm();
    // The ring is disarmed, so this write must not count: the total below stays at 1500.
    ring.record (9999, 0, 0, 0, 0);
    const auto s = ring.snapshot();
    EXPECT_TRUE (s.wrapped);
    EXPECT_EQ (s.totalWrites, 1500u);
    // 1500 writes into 1024 places overwrite the oldest 476, which leaves clocks 476 to 1499,
    // oldest first. Write 1499 belongs to the second round, and 1499 / 1024 gives lap 1.
    EXPECT_EQ (s.droppedEntries, 476u);
    ASSERT_EQ (s.entries.size(), 1024u);
    EXPECT_EQ (s.entries.front().clock, 476);
    EXPECT_EQ (s.entries.back().clock, 1499);
    EXPECT_EQ (s.entries.back().lap, 1u);
    // A request beyond the ceiling still succeeds and gets 2097152 entries, 2 to the power of 21.
    // Zero is accepted too and leaves a ring without room.
    ASSERT_TRUE (ring.arm (5000000));
    EXPECT_EQ (ring.capacity(), 2097152u);
    ASSERT_TRUE (ring.arm (0));
    EXPECT_EQ (ring.capacity(), 0u);
}

TEST (GainTrace, StageWritesSplitEntry)
{
    auto src = ones();
    SmoothedGainAudioSource g (&src);
    g.prepareToPlay (512, 48000.0);
    corvantix::audio::GainTraceRing ring;
    std::atomic<juce::int64> clock { 42 };
    ring.arm (16);
    g.setTrace (&ring, &clock, 3);
    corvantix::audio::GainChange c { 10, 0.5f, 0.0f };
    g.publicarCronograma (&c, 1);
    render (g, 64, { 64 });
    ring.disarm();
    const auto s = ring.snapshot();
    // The change at 10 cuts the block of 64 in two and each part writes an entry: one for samples
    // 0 to 9, one from 10 on with the new gain.
    ASSERT_EQ (s.entries.size(), 2u);
    EXPECT_EQ (s.entries[1].position, 10);
    EXPECT_EQ (s.entries[1].gainB, 0.5f);
    EXPECT_EQ (s.entries[0].stageId, 3u);
}

TEST (SmoothedGain, ThirtyMillisecondCountWindowFadesOverHalfItsLengthAndSwitchesTheEngineClick)
{
    // At 48 kHz a 30 ms window is 1440 samples: the fades shrink to 720 (half the window) from
    // the usual 960, and the engine's click takes over 50 ms (2400 samples) ahead of the stem.
    const double rate = 48000.0;
    const juce::int64 inicio = 48000, fin = inicio + 1440, F = 720, L = 2400;
    FunctionSource stemSrc ([] (juce::int64) { return 1.0f; }), clickSrc ([] (juce::int64) { return 1.0f; });
    SmoothedGainAudioSource stem (&stemSrc), engineClick (&clickSrc);
    stem.prepareToPlay (512, rate);
    engineClick.prepareToPlay (512, rate);
    VentanaDeFuentesDeCuenta v;
    v.inicio = inicio; v.fin = fin; v.clicActivo = true; v.gananciaDelClic = 0.5f;
    // Both stages share this window by pointer, so it must outlive the rendering. With role 1 the
    // stem writes `clicDentro` into it, and with role 3 the engine's click reads it.
    stem.setVentana (&v, 1);
    engineClick.setVentana (&v, 3);
    const juce::int64 from = inicio - L - 1000;
    stemSrc.setNextReadPosition (from);
    clickSrc.setNextReadPosition (from);

    juce::AudioBuffer<float> b (2, 512);
    const int sizes[] = { 256, 100, 37, 512 };
    juce::int64 p = from;
    for (int k = 0; p < fin + 1000; ++k)
    {
        const int n = sizes[k % 4];
        b.clear();
        // The stem has to render first in each round, because the engine's click follows the state
        // written for this very block.
        stem.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, n));
        for (int i = 0; i < n; ++i)
        {
            const juce::int64 q = p + i;
            float expected = 1.0f;
            // Worked values: 1 at 47280, 0.5 at 47640, 0 from 48000 to 48720, 0.5 again at 49080
            // and 1 from 49440.
            if (q >= inicio - F && q < inicio) expected = (float) (inicio - q) / (float) F;
            else if (q >= inicio && q < fin - F) expected = 0.0f;
            else if (q >= fin - F && q < fin) expected = 1.0f - (float) (fin - q) / (float) F;
            ASSERT_NEAR (b.getSample (0, i), expected, 1e-5f) << "stem sample " << q;
            ASSERT_NEAR (b.getSample (1, i), expected, 1e-5f) << "stem sample " << q;
        }
        // the engine's click follows the state its stem wrote for this block
        const bool inside = p + n > inicio - L && p + n <= fin - L;
        // The state is decided once per block by where the block ends: on for ends from 45601 to
        // 47040. The engine's click then has one gain for the whole block, without a ramp.
        EXPECT_EQ (v.clicDentro.load(), inside) << "block ending at " << p + n;
        b.clear();
        engineClick.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, n));
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (b.getSample (0, i), inside ? 0.5f : 1.0f) << "engine click at " << p + i;
        p += n;
    }
}
