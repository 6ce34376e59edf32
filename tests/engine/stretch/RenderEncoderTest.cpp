#include "engine/stretch/RenderEncoder.h"

#include <gtest/gtest.h>

#include <vector>

using corvantix::stretch::RenderEncoder;

namespace
{
/** Takes blocks until failAfter of them were written, then refuses them. */
class CountingWriter final : public juce::AudioFormatWriter
{
public:
    explicit CountingWriter (int failAfterBlocks) : juce::AudioFormatWriter (nullptr, "counting", 44100, 2, 32), failAfter (failAfterBlocks) {}
    bool write (const int** samples, int frames) override
    {
        if (blocks >= failAfter)
            return false;
        ++blocks;
        for (int i = 0; i < frames; ++i)
            firstChannel.push_back (samples[0][i]);
        return true;
    }
    int failAfter, blocks = 0;
    std::vector<int> firstChannel;
};

/** Block b of frames frames: frame i of channel c holds (b * 1000 + i) / 2^20 (+ 0.5 on the second). */
void fill (std::vector<float>& l, std::vector<float>& r, int b, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        l[(size_t) i] = (float) (b * 1000 + i) / 1048576.0f;
        r[(size_t) i] = l[(size_t) i] + 0.5f;
    }
}
}

TEST (RenderEncoder, EveryBlockReachesTheWriterAndTheKeeperInOrder)
{
    CountingWriter writer (1000);
    std::vector<float> keptLeft, keptRight;
    std::vector<juce::int64> starts;
    std::vector<float> l (700), r (700);
    {
        RenderEncoder encoder (&writer, 2, [&] (const float* const* src, int n, juce::int64 at) {
            starts.push_back (at);
            keptLeft.insert (keptLeft.end(), src[0], src[0] + n);
            keptRight.insert (keptRight.end(), src[1], src[1] + n);
        });
        // More blocks than the queue holds, of different sizes, each overwritten once handed over.
        for (int b = 0; b < 40; ++b)
        {
            const int frames = 100 + (b % 7) * 100;
            fill (l, r, b, frames);
            const float* p[2] = { l.data(), r.data() };
            ASSERT_TRUE (encoder.push (p, frames));
            std::fill (l.begin(), l.end(), -1.0f);
        }
        EXPECT_TRUE (encoder.finish());
    }
    ASSERT_EQ (starts.size(), 40u);
    juce::int64 at = 0;
    size_t k = 0;
    for (int b = 0; b < 40; ++b)
    {
        const int frames = 100 + (b % 7) * 100;
        EXPECT_EQ (starts[(size_t) b], at);
        for (int i = 0; i < frames; ++i, ++k)
        {
            ASSERT_EQ (keptLeft[k], (float) (b * 1000 + i) / 1048576.0f) << "block " << b << " frame " << i;
            ASSERT_EQ (keptRight[k], keptLeft[k] + 0.5f);
        }
        at += frames;
    }
    EXPECT_EQ ((juce::int64) writer.firstChannel.size(), at);
}

TEST (RenderEncoder, AFailedWriteStopsThePushesAndIsReportedAtTheEnd)
{
    CountingWriter writer (3);
    int kept = 0;
    RenderEncoder encoder (&writer, 2, [&] (const float* const*, int, juce::int64) { ++kept; });
    std::vector<float> l (256, 0.1f), r (256, 0.2f);
    const float* p[2] = { l.data(), r.data() };
    int accepted = 0;
    // The refusal is seen a few blocks later at most: the queue's length.
    for (int b = 0; b < 100 && encoder.push (p, 256); ++b)
        ++accepted;
    EXPECT_GE (accepted, 4);
    EXPECT_LT (accepted, 100);
    EXPECT_FALSE (encoder.finish());
    EXPECT_EQ (writer.blocks, 3);
    EXPECT_EQ (kept, 3);   // the refused block and those after it are not kept
}
