/*
 * Drives the stretcher and the playback stage built on it with impulses and indexed samples, and
 * reads delay, queue state and positions back from the output. The first two tests call the
 * stretcher directly with raw channel pointers; the others pull blocks through the stage from a
 * FunctionSource, which has to outlive the stage because the stage reads from it by pointer. The
 * peak of an impulse tells where a source sample came out. Configuration or preparation comes
 * before the first block in all of them.
 */
#include "engine/output/StretchAudioSource.h"
#include "engine/stretch/RealtimeStretcher.h"
#include "TestSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST (Stretcher, ReportedDelayIsTheMeasuredOneAtAnyBlockSize)
{
    // 48000 is not a multiple of 512, so that run ends with a short block: 93 x 512 = 47616, which
    // leaves 384.
    for (int block : { 64, 512, 1500 })
    {
        corvantix::stretch::RealtimeStretcher s;
        ASSERT_TRUE (s.configure (2, 48000, 4096));
        const int total = 48000;
        std::vector<float> in ((size_t) total, 0.0f), out ((size_t) total, 0.0f);
        in[10000] = 1.0f;
        for (int p = 0; p < total; p += block)
        {
            const int n = std::min (block, total - p);
            const float* i[2] = { in.data() + p, in.data() + p };
            float* o[2] = { out.data() + p, out.data() + p };
            s.process (i, n, o, n);
        }
        int peak = 0;
        for (int i = 0; i < total; ++i)
            if (std::abs (out[(size_t) i]) > std::abs (out[(size_t) peak])) peak = i;
        // A run that gave silence would leave peak at 0 and fail here, since the impulse is
        // expected at 10000 plus the reported delay.
        EXPECT_EQ (peak, 10000 + s.getTotalLatency()) << block;
        EXPECT_EQ (s.getUnderflowSamples(), 0) << "the primed queue keeps every block full";
    }
}

TEST (Stretcher, OutputLengthFollowsTheTimeRatio)
{
    corvantix::stretch::RealtimeStretcher s;
    ASSERT_TRUE (s.configure (2, 44100, 4096));
    s.setTimeRatio (1.0 / 1.25);   // 25 % faster
    std::vector<float> in (1250, 0.1f), out (1000, 0.0f);
    const float* i[2] = { in.data(), in.data() };
    float* o[2] = { out.data(), out.data() };
    // The time ratio is output over input, so 1250 frames in should yield 1250 x 0.8 = 1000 out.
    // Two hundred rounds let a small mismatch add up until it shows as an underflow or a growing
    // queue.
    for (int k = 0; k < 200; ++k)
        s.process (i, 1250, o, 1000);
    EXPECT_EQ (s.getUnderflowSamples(), 0);
    EXPECT_LT (s.getQueuedOutput(), 8 * 1024) << "the queue stays bounded at the nominal ratio";
}

TEST (StretchStage, BypassIsSampleExactAndKeepsPositions)
{
    FunctionSource src ([] (juce::int64 i) { return indexValue (i); }, 10000);
    StretchAudioSource st (&src);
    st.setBypass (true);
    // The block pulled below has 300 frames, more than the 256 announced here, so bypass must not
    // depend on the prepared size.
    st.prepareToPlay (256, 44100);
    juce::AudioBuffer<float> b (2, 300);
    st.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 300));
    for (int i = 0; i < 300; ++i) ASSERT_EQ (b.getSample (0, i), indexValue (i));
    EXPECT_EQ (st.getNextReadPosition(), 300);
    st.setNextReadPosition (5000);
    // Source sample 5000 has the value 0.001; reading on from 300 would give 0.301, so a seek that
    // did nothing is caught.
    st.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 10));
    EXPECT_EQ (b.getSample (0, 0), indexValue (5000));
    EXPECT_EQ (st.getTotalLength(), 10000);
}

TEST (StretchStage, TempoConsumesRatioTimesOutputAndTheStretchedPathIsOnTime)
{
    FunctionSource src ([] (juce::int64 i) { return i == 3000 ? 1.0f : 0.0f; }, 1 << 20);
    StretchAudioSource st (&src);
    st.prepareToPlay (512, 48000);
    juce::AudioBuffer<float> b (2, 512);
    std::vector<float> out;
    for (int k = 0; k < 40; ++k)
    {
        st.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 512));
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + 512);
    }
    int peak = 0;
    for (size_t i = 0; i < out.size(); ++i) if (std::abs (out[i]) > std::abs (out[(size_t) peak])) peak = (int) i;
    EXPECT_EQ (peak, 3000) << "the stage reads ahead by the stretcher's delay";

    st.setTempoRatio (1.5f);
    // Taken after the ratio is set, so the difference covers the ten blocks alone: 10 x 512 x 1.5
    // = 7680 source samples.
    const auto before = src.getNextReadPosition();
    for (int k = 0; k < 10; ++k)
        st.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 512));
    EXPECT_EQ (src.getNextReadPosition() - before, 7680);
    // The length is reported in output samples and truncated: 1048576 / 1.5 gives 699050.
    EXPECT_EQ (st.getTotalLength(), (juce::int64) ((float) (1 << 20) / 1.5f));
}

TEST (StretchStage, AfterASeekStretchedAndTransposedOutputStaysOnTheSongsClock)
{
    // An impulse at source sample 30000: at tempo ratio r it belongs at output (30000 - 6000 r) / r
    // after a seek to output sample 6000, whatever the pitch (a transposition changes the delay)
    // and whatever rate the stage is first prepared at (its stretcher is built there).
    struct Case { float ratio, semitones; double rate; };
    for (const auto c : { Case { 1.0f, 0.0f, 48000 }, Case { 1.25f, 0.0f, 48000 }, Case { 0.8f, 0.0f, 48000 }, Case { 1.0f, 3.0f, 48000 },
                          Case { 1.25f, -2.0f, 48000 }, Case { 1.0f, 0.0f, 44100 }, Case { 1.25f, -2.0f, 44100 }, Case { 0.8f, 0.0f, 44100 } })
    {
        FunctionSource src ([] (juce::int64 i) { return i >= 30000 && i < 30004 ? 1.0f : 0.0f; }, 1 << 20);
        StretchAudioSource st (&src);
        st.prepareToPlay (512, c.rate);
        st.setTempoRatio (c.ratio);
        st.setSemitones (c.semitones);
        // Seek positions count output samples, so the ratio is set first: at 1.25 the seek goes to
        // 4800, which stands for source sample 6000.
        st.setNextReadPosition ((juce::int64) (6000.0f / c.ratio));
        juce::AudioBuffer<float> b (2, 512);
        std::vector<float> out;
        // 120 blocks give 61440 samples, enough for the latest peak expected, 24000 / 0.8 = 30000.
        for (int k = 0; k < 120; ++k)
        {
            st.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 512));
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + 512);
        }
        int peak = 0;
        for (size_t i = 0; i < out.size(); ++i) if (std::abs (out[i]) > std::abs (out[(size_t) peak])) peak = (int) i;
        const double want = (30000.0 - 6000.0) / c.ratio;
        EXPECT_NEAR (peak, want, 0.002 * c.rate) << c.ratio << " / " << c.semitones << " at " << c.rate;   // within 2 ms
    }
}
