#include "engine/loading/Int16MemoryAudioSource.h"

#include <gtest/gtest.h>

// Every 16-bit value reads as value / 32768, at any start, length and loop wrap, and a mono
// track feeds both output channels.
TEST (Int16MemorySource, ReadsEverySampleScaledAcrossLengthsOffsetsAndTheLoop)
{
    constexpr juce::int64 frames = 1000;
    const auto value = [] (int ch, juce::int64 i) { return (int16_t) ((i * 131 + ch * 7) % 65536 - 32768); };
    struct Row { int trackChannels, start, length; juce::int64 from; };
    const Row rows[] = { { 2, 0, 1, 0 }, { 2, 3, 7, 10 }, { 2, 0, 8, 992 }, { 2, 5, 33, 980 }, { 1, 2, 31, 0 }, { 2, 0, 300, 900 } };
    for (const Row& r : rows)
    {
        std::vector<Int16Channel> channels;
        for (int ch = 0; ch < r.trackChannels; ++ch)
        {
            Int16Channel c (frames);
            for (juce::int64 i = 0; i < frames; ++i) c.datos[(size_t) i] = value (ch, i);
            channels.push_back (std::move (c));
        }
        Int16MemoryAudioSource source (&channels);
        source.setLooping (true);
        source.setNextReadPosition (r.from);
        juce::AudioBuffer<float> out (2, 512);
        out.clear();
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, r.start, r.length));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < r.length; ++i)
            {
                const auto at = (r.from + i) % frames;
                ASSERT_EQ (out.getSample (ch, r.start + i), (float) value (juce::jmin (ch, r.trackChannels - 1), at) / 32768.0f)
                    << r.from << "+" << i << " ch " << ch;
            }
        // A read that ends on the last frame wraps at the next read.
        EXPECT_EQ (source.getNextReadPosition(), (r.from + r.length - 1) % frames + 1);
    }
}
