/*
 * Renders a ramp of known values through the resampler and compares the output with linear
 * interpolation worked out by hand, so an error in phase, latency or block stitching shows up as a
 * wrong sample value. One helper cuts the output into blocks of chosen sizes, and consecutive
 * renders continue one stream. The resampler is prepared before the first render. A seek, made on
 * the resampler or directly on the source below it, is followed by a render that shows where the
 * stream resumed.
 */
#include "engine/output/ZeroLatencyResamplingSource.h"
#include "TestSources.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // Dividing by a power of two is exact in float, so a sample that gets through unaltered can be
    // compared with EXPECT_EQ.
    float ramp (juce::int64 i) { return (float) (i % 4096) / 4096.0f; }

    // The sizes are used in rotation and the last block is cut to fit: { 512, 100 } for 2000
    // samples gives 512, 100, 512, 100, 512, 100, 164. Only channel 0 is kept, and no size may
    // exceed the 8192 samples of the buffer.
    std::vector<float> renderBlocks (ZeroLatencyResamplingSource& r, std::vector<int> blocks, int total)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> b (2, 8192);
        for (size_t k = 0; (int) out.size() < total; ++k)
        {
            const int n = juce::jmin (blocks[k % blocks.size()], total - (int) out.size());
            r.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, n));
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + n);
        }
        return out;
    }
}

TEST (Resampler, PassThroughWithinOneHertz)
{
    FunctionSource s (ramp);
    // Interpolating at this ratio would have drifted by about 0.02 of a sample after 2000, so
    // bit-exact output means that so small a difference is passed through.
    ZeroLatencyResamplingSource r (&s, 2, 48000.0 / 48000.5);
    r.prepareToPlay (512, 48000.5);
    const auto out = renderBlocks (r, { 512, 100 }, 2000);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (out[(size_t) i], ramp (i));
}

TEST (Resampler, ConsecutiveBlocksEqualOneLongBlockAndStartOnTheFirstSample)
{
    // Up, down, and past twice the rate, where a block may begin beyond the last sample the one
    // before it interpolated (a song at 96 or 192 kHz on a 44.1 kHz device).
    for (const double ratio : { 44100.0 / 48000.0, 48000.0 / 44100.0, 96000.0 / 44100.0, 192000.0 / 44100.0 })
    {
        SCOPED_TRACE (ratio);
        FunctionSource a (ramp), b (ramp);
        ZeroLatencyResamplingSource whole (&a, 2, ratio), pieces (&b, 2, ratio);
        whole.prepareToPlay (4096, 48000);
        pieces.prepareToPlay (512, 48000);
        const auto ref = renderBlocks (whole, { 4096 }, 4096);
        const auto got = renderBlocks (pieces, { 512, 1, 97, 333, 4096 }, 4096);   // 4096 exceeds the prepared window
        // The first four blocks add up to 943, so the fifth is cut to 3153 samples, still far
        // above the 512 prepared for. The flag reports it, yet the samples must stay right.
        EXPECT_TRUE (pieces.hasOverrun());
        for (int j = 0; j < 4096; ++j)
        {
            // At 96000 / 44100, output sample 3 falls on 6.53 in the source, so its value lies
            // 0.53 of the way from source sample 6 to 7.
            const double x = j * ratio;
            const int i = (int) x;
            const float expected = ramp (i) + (ramp (i + 1) - ramp (i)) * (float) (x - i);
            ASSERT_NEAR (ref[(size_t) j], expected, 2e-6f) << j;
            ASSERT_NEAR (got[(size_t) j], ref[(size_t) j], 2e-6f) << j;
        }
        EXPECT_EQ (ref[0], ramp (0)) << "no added latency";
    }
}

TEST (Resampler, SeekRestartsPhaseAndLengthsConvert)
{
    const double ratio = 44100.0 / 48000.0;
    FunctionSource s (ramp, 441000);
    ZeroLatencyResamplingSource r (&s, 2, ratio);
    r.prepareToPlay (512, 48000);
    renderBlocks (r, { 300 }, 300);
    r.setNextReadPosition (4800);   // output samples
    // The position is set in output samples but read back in source samples: 4800 * 0.91875 =
    // 4410. The length comes in output samples again, 441000 / 0.91875 = 480000.
    EXPECT_EQ (r.getNextReadPosition(), 4410);
    const auto out = renderBlocks (r, { 64 }, 64);
    EXPECT_EQ (out[0], ramp (4410));
    EXPECT_EQ (r.getTotalLength(), 480000);
    corvantix::audio::BloqueDelRemuestreo d;
    r.setDiagnostico (&d);
    renderBlocks (r, { 512 }, 512);
    EXPECT_TRUE (d.listo);
    EXPECT_EQ (d.salidas, 512);
    // 512 * 0.91875 is 470.4 source samples; the margin allows for whole samples and for what the
    // window already held.
    EXPECT_NEAR (d.entradas, 470, 2);
}

TEST (Resampler, ASeekBelowItIsHeardFromTheArmedPhaseWithNothingCarriedOver)
{
    // The loop region seeks below the resampler to a whole sample; the armed phase puts the next
    // block's first output sample that far past it, whatever the last block left in the window.
    for (const double ratio : { 44100.0 / 48000.0, 48000.0 / 44100.0, 0.5, 48000.0 / 96000.0 })
        for (const double phase : { 0.0, 0.25, 0.9 })
        {
            SCOPED_TRACE (testing::Message() << "ratio " << ratio << " phase " << phase);
            FunctionSource s (ramp);
            ZeroLatencyResamplingSource r (&s, 2, ratio);
            r.prepareToPlay (512, 48000);
            renderBlocks (r, { 301 }, 301);
            // The source is moved behind the resampler's back, while its window still holds input
            // from the old place; historia at 0 below shows that this input was dropped.
            s.setNextReadPosition (1000);
            ASSERT_TRUE (r.startNextBlockAtPhase (phase));
            corvantix::audio::BloqueDelRemuestreo d;
            r.setDiagnostico (&d);
            const auto out = renderBlocks (r, { 64 }, 64);
            EXPECT_EQ (d.historia, 0);
            EXPECT_DOUBLE_EQ (d.inicio, phase);
            for (int j = 0; j < 64; ++j)
            {
                // With ratio 0.5 and phase 0.9, sample 0 is read at 1000.9 and sample 1 at 1001.4.
                const double x = 1000.0 + phase + j * ratio;
                const auto i = (juce::int64) x;
                ASSERT_NEAR (out[(size_t) j], ramp (i) + (ramp (i + 1) - ramp (i)) * (float) (x - (double) i), 2e-6f) << j;
            }
        }
    // Passed through, the source's own samples play: nothing is armed.
    FunctionSource s (ramp);
    ZeroLatencyResamplingSource unity (&s, 2, 1.0);
    unity.prepareToPlay (512, 48000);
    EXPECT_FALSE (unity.startNextBlockAtPhase (0.5));
    s.setNextReadPosition (1000);
    EXPECT_EQ (renderBlocks (unity, { 64 }, 64)[0], ramp (1000));
}
