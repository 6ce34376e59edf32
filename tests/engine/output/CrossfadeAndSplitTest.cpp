/*
 * Exercises the output chain around a jump in the music: the crossfade at the jump, the split of
 * music and click onto left and right, and the overlay that plays one short sample. The sources
 * are plain functions of the stream position, so the expected samples can be computed. In the
 * split tests, data runs from the sources through taps into a mixer, in the last one through a
 * crossfade too, and then into the split, which also reads the click's capture. Captures are reset
 * before each split callback, and a jump is notified before the sources are moved.
 */
#include "engine/output/MixerSources.h"
#include "engine/output/MusicCrossfadeSource.h"
#include "engine/output/SplitRouterSource.h"
#include "TestSources.h"

#include <gtest/gtest.h>

#include <cmath>

namespace crossfadeandsplit
{

TEST (MusicCrossfade, JumpPlaysHistoryBackwardsIntoTheNewPosition)
{
    FunctionSource src ([] (juce::int64 i) { return indexValue (i); });
    MusicCrossfadeSource x (&src);
    x.prepareToPlay (512, 44100);
    juce::AudioBuffer<float> b (2, 512);
    x.notifyJump (0.008f);   // right after prepare: empty history, no crossfade
    x.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 100));
    EXPECT_EQ (x.getCrossfadeRemaining(), 0);

    x.notifyJump (0.008f);   // only 100 samples of history
    src.setNextReadPosition (5000);
    x.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 50));
    // The fade asked for would last 352 samples but starts with 100, because its old side can only
    // replay what has been played since prepare. The last entry is read because the record was not
    // restarted between these blocks.
    EXPECT_EQ (x.getRegistro().tramos[x.getRegistro().cuenta - 1].cruceIniciado, 100);

    // These 400 samples let the 50 left of the first crossfade run out and build up enough history
    // for a full one. They take the source from 5050 to 5449.
    x.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 400));
    x.notifyJump (0.008f);
    src.setNextReadPosition (9000);
    // Restarting the record makes the piece rendered next its entry 0, the one checked below.
    x.getRegistro().empezarCallback();
    x.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 512));
    // The product is 352.8 and the fraction is dropped.
    const int L = 352;   // 0.008 s at 44100
    EXPECT_EQ (x.getRegistro().tramos[0].cruceIniciado, L);
    // history before the jump ended on source sample 5449
    for (int j : { 0, 1, 100, 351 })
    {
        // Equal-power weights: at j = 0 only the old side sounds, at j = 176 both weigh about
        // 0.707. The old side steps back through 5449, 5448 and so on while the new one runs
        // forward from 9000.
        const double a = (double) j / L * juce::MathConstants<double>::halfPi;
        const float expected = (float) (indexValue (5449 - j) * std::cos (a) + indexValue (9000 + j) * std::sin (a));
        EXPECT_NEAR (b.getSample (0, j), expected, 1e-6f) << j;
    }
    // From sample 352 on the crossfade is over and the new position plays alone, on the second
    // channel as well.
    EXPECT_FLOAT_EQ (b.getSample (1, 400), indexValue (9400));
}

TEST (MusicCrossfade, SeventeenPiecesOverflowTheRecord)
{
    FunctionSource src ([] (juce::int64) { return 0.5f; });
    MusicCrossfadeSource x (&src);
    x.prepareToPlay (64, 44100);
    juce::AudioBuffer<float> b (2, 64);
    x.getRegistro().empezarCallback();
    // Each call adds one piece. The seventeenth finds all 16 entries taken, so the count stays at
    // 16 and the flag goes up.
    for (int i = 0; i < 17; ++i)
        x.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 4));
    EXPECT_TRUE (x.getRegistro().desbordado);
    EXPECT_EQ (x.getRegistro().cuenta, 16);

    corvantix::audio::CruceDelMonitor m;
    m.reservar (64);
    // 68 samples are the 17 pieces of 4, the whole stretch rendered since the record was
    // restarted.
    float mon[68] = {};
    for (float& v : mon) v = 0.3f;
    m.cruzarConLaMusica (mon, 68, &x.getRegistro());
    EXPECT_EQ (mon[0], 0.3f) << "an overflowed record leaves the monitor uncrossed";
}

namespace
{
    /** Stands in for the music path: the mix of a music bus and a click bus, both captured. */
    struct SplitRig
    {
        // A constant 0.4 for the music and a 1.0 every 100 samples for the click keep the two
        // apart in any output sample: 1.4 is both, 0.4 the music alone, 1.0 the click alone.
        FunctionSource music { [] (juce::int64 i) { return 0.4f + 0.0f * (float) i; } };
        FunctionSource click { [] (juce::int64 i) { return (i % 100) == 0 ? 1.0f : 0.0f; } };
        // Members are built in the order declared and each of these takes the address of one above
        // it, so the order must be kept.
        TapAudioSource musicTap { &music }, clickTap { &click };
        PositionableMixerSource mix;
        SplitRouterSource split { &mix };
        SplitRig()
        {
            mix.addInputSource (&musicTap);
            mix.addInputSource (&clickTap);
            split.setMonitorTaps (&clickTap, nullptr);
            split.prepareToPlay (256, 48000);
        }
        // A capture grows block after block, so without the resets it would still hold the click
        // of earlier callbacks. `n` must fit in `b`.
        void render (juce::AudioBuffer<float>& b, int n)
        {
            musicTap.resetCapture();
            clickTap.resetCapture();
            split.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, n));
        }
    };
}

TEST (SplitMonitor, LeftIsMusicWithoutClickRightIsClickAlone)
{
    SplitRig rig;
    rig.split.setActive (true);
    juce::AudioBuffer<float> b (2, 256);
    rig.render (b, 256);
    // Unsplit, both channels would carry 1.4 at samples 0, 100 and 200. After the split the left
    // has 0.4 there and the right 1.0.
    for (int i = 0; i < 256; ++i)
    {
        const float clickV = (i % 100) == 0 ? 1.0f : 0.0f;
        ASSERT_NEAR (b.getSample (0, i), 0.4f, 1e-6f) << i;
        ASSERT_NEAR (b.getSample (1, i), clickV, 1e-6f) << i;
    }
    // mono output: nothing changes
    juce::AudioBuffer<float> mono (1, 256);
    // The first render took stream samples 0 to 255, so index 44 is 256 + 44. With a single
    // channel there is no second side for the click, and both buses stay summed.
    rig.render (mono, 256);
    EXPECT_NEAR (mono.getSample (0, 44), 1.4f, 1e-6f);   // stream sample 300 is a click
}

TEST (SplitMonitor, OversizedBlockSplitsOnlyWhatFitsAndRaisesTheFlag)
{
    SplitRig rig;
    rig.split.setActive (true);
    juce::AudioBuffer<float> b (2, 600);
    rig.render (b, 600);   // monitor holds 2 x 256 + 16 = 528
    EXPECT_TRUE (rig.split.hasOverrun());
    // Sample 550 is not a click, so a split would leave 0 on the right. The 0.4 on the right is
    // therefore the telling check, as the left reads 0.4 either way.
    EXPECT_NEAR (b.getSample (0, 550), 0.4f, 1e-6f);   // beyond the monitor: stereo music untouched
    EXPECT_NEAR (b.getSample (1, 550), 0.4f, 1e-6f);
}

TEST (Overlay, LeadFadeAndRateConversion)
{
    OverlaySampleSource o;
    juce::AudioBuffer<float> sample (1, 1000);
    for (int i = 0; i < 1000; ++i) sample.setSample (0, i, 1.0f);
    // A lead of 0.1 s at 48000 puts 4800 silent samples ahead of the sample's own 1000.
    o.start (sample, 48000, 48000, 0.1);
    EXPECT_EQ (o.getLength(), 4800 + 1000);
    juce::AudioBuffer<float> b (2, 6000);
    o.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 6000));
    // The lead ends at 4799 and the fade starts from exactly 0 at 4800, so both read zero. 120
    // samples into the fade the gain is 120 / 240.
    EXPECT_EQ (b.getSample (0, 4799), 0.0f);
    EXPECT_EQ (b.getSample (0, 4800), 0.0f);
    EXPECT_NEAR (b.getSample (0, 4800 + 120), 0.5f, 1e-6f);   // 240-sample fade
    EXPECT_EQ (b.getSample (1, 5200), 1.0f);
    EXPECT_FALSE (o.isPlaying());

    juce::AudioBuffer<float> shortOne (1, 300);
    shortOne.clear();
    // 300 samples at 44100 last 326.53 samples at 48000, and the length is rounded up to 327.
    o.start (shortOne, 44100, 48000, 0.0);
    EXPECT_EQ (o.getLength(), (int) std::ceil (300 * 48000.0 / 44100.0));
}

TEST (Overlay, CountsTheOutputSamplesSinceItsEndUntilStartedAgain)
{
    // An overlay of 1000 samples in blocks of 256: it ends 24 samples into the fourth block.
    OverlaySampleSource o;
    juce::AudioBuffer<float> sample (1, 1000), b (2, 256);
    sample.clear();
    o.start (sample, 48000, 48000, 0.0);
    // Three blocks play 768 samples and the fourth the last 232, which leaves 24 past the end.
    // Each further block adds 256, giving 280 and 536. While the overlay has not ended the count
    // is -1.
    const int afterEachBlock[] = { -1, -1, -1, 256 - 232, 256 - 232 + 256, 256 - 232 + 512 };
    for (int block = 0; block < 6; ++block)
    {
        EXPECT_EQ (o.getSamplesSinceItsEnd(), block == 0 ? -1 : afterEachBlock[block - 1]) << "before block " << block;
        o.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 256));
    }
    EXPECT_FALSE (o.isPlaying());
    o.start (sample, 48000, 48000, 0.0);
    EXPECT_EQ (o.getSamplesSinceItsEnd(), -1) << "a new start has not ended";
}

TEST (SplitMonitor, UnderACrossfadeEachSideCarriesExactlyItsOwnCrossfadedSignal)
{
    // The split chain mixes music and click; two reference chains crossfade each alone through
    // the same jumps. Left must equal the crossfaded music, right the crossfaded click.
    auto musicFn = [] (juce::int64 i) { return 0.3f * (float) std::sin ((double) i * 0.013); };
    auto clickFn = [] (juce::int64 i) { return 0.5f * indexValue (i); };
    FunctionSource music { musicFn }, click { clickFn }, musicRef { musicFn }, clickRef { clickFn };
    TapAudioSource musicTap { &music }, clickTap { &click };
    PositionableMixerSource mix;
    mix.addInputSource (&musicTap);
    mix.addInputSource (&clickTap);
    MusicCrossfadeSource crossfade { &mix }, musicAlone { &musicRef }, clickAlone { &clickRef };
    SplitRouterSource split { &crossfade };
    split.setMonitorTaps (&clickTap, nullptr);
    // The click tap sits ahead of the crossfade, so its capture holds the click without any fade.
    // The crossfade's record lets the split repeat the same fade on that click; without it the
    // right side would cut hard at a jump.
    split.setRegistros (nullptr, &crossfade.getRegistro());
    split.setActive (true);
    split.prepareToPlay (256, 48000);
    musicAlone.prepareToPlay (256, 48000);
    clickAlone.prepareToPlay (256, 48000);

    juce::AudioBuffer<float> out (2, 512), refM (2, 512), refC (2, 512);
    const int sizes[] = { 256, 90, 170, 256, 33 };
    // jump at block 6 (0.008 s), again at block 8 while that crossfade still runs, then a
    // crossfade of the maximum length at block 14
    auto jumpAt = [] (int k) { return k == 6 ? 0.008f : k == 8 ? 0.004f : k == 14 ? 0.0f : -1.0f; };
    int crossfaded = 0;
    float largestCrossfadeEffect = 0.0f;   // crossfaded click against the click played plainly
    // At 48000 the jump at block 6 asks for 384 samples. Blocks 6 and 7 play 90 + 170 = 260 of
    // them, so the jump at block 8 comes with 124 still to fade.
    for (int k = 0; k < 30; ++k)
    {
        // A negative length means no jump in this block. Zero is a jump too, so the comparison has
        // to include it.
        if (const float s = jumpAt (k); s >= 0.0f)
        {
            const juce::int64 target = 20000 + k * 1000;
            // All three crossfades hear of the jump before any source moves. The four sources go
            // to the same target because the reference chains read sources of their own.
            for (auto* x : { &crossfade, &musicAlone, &clickAlone }) x->notifyJump (s);
            for (auto* f : { &music, &click, &musicRef, &clickRef }) f->setNextReadPosition (target);
        }
        const int n = sizes[k % 5];
        for (auto* b : { &out, &refM, &refC }) b->clear();
        musicTap.resetCapture();
        clickTap.resetCapture();
        split.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, n));
        musicAlone.getNextAudioBlock (juce::AudioSourceChannelInfo (&refM, 0, n));
        clickAlone.getNextAudioBlock (juce::AudioSourceChannelInfo (&refC, 0, n));
        // A crossfade that ends inside this block leaves nothing remaining, so the samples already
        // crossed are looked at as well.
        if (crossfade.getCrossfadeRemaining() > 0 || crossfade.getRegistro().tramos[0].cruzadas > 0)
            ++crossfaded;
        // The source now stands at the end of the block; going back `n` gives the stream position
        // of its first sample, from which the plain click is computed.
        const juce::int64 at = clickRef.getNextReadPosition() - n;
        for (int i = 0; i < n; ++i)
            largestCrossfadeEffect = juce::jmax (largestCrossfadeEffect, std::abs (refC.getSample (0, i) - clickFn (at + i)));
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR (out.getSample (0, i), refM.getSample (0, i), 2e-6f) << "left, block " << k << " sample " << i;
            ASSERT_NEAR (out.getSample (1, i), refC.getSample (0, i), 2e-6f) << "right, block " << k << " sample " << i;
        }
    }
    // The comparisons above would also hold if no crossfade ever ran, so these two checks make
    // sure that fades took place and could be heard in the click.
    EXPECT_GE (crossfaded, 3);
    EXPECT_GT (largestCrossfadeEffect, 0.05f) << "the jumps must really be crossfaded";
}

} // namespace crossfadeandsplit
