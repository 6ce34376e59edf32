// The frames decoded ahead of a seek: what the audio thread may take from them, and that a writer
// replacing them never hands the reader a torn copy.
#include "engine/loading/SeekLanding.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
/** Frame f of channel c holds (f * 2 + c) mod 32768, so a frame read at the wrong place shows. */
void writeFrames (SeekLanding& l, juce::int64 from, int frames)
{
    auto* out = l.beginWrite();
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            out[i * 2 + c] = (int16_t) (((from + i) * 2 + c) % 32768);
    l.publish (from, frames);
}
} // namespace

TEST (SeekLanding, OnlyTheFramesPublishedAreServedAndTheRingStartsWhereTheyEnd)
{
    SeekLanding l;
    l.prepare (2);
    std::vector<int16_t> out (2 * 512);
    EXPECT_EQ (l.read (1000, out.data(), 512), 0);   // nothing published
    l.request (1000);
    EXPECT_EQ (l.takeRequest(), 1000);
    EXPECT_EQ (l.takeRequest(), -1);
    EXPECT_FALSE (l.answeredAt (1000));
    writeFrames (l, 1000, 4000);
    EXPECT_TRUE (l.answeredAt (1000));
    EXPECT_EQ (l.read (999, out.data(), 512), 0);
    EXPECT_EQ (l.read (4999, out.data(), 512), 1);   // the last frame only
    EXPECT_EQ (l.read (5000, out.data(), 512), 0);
    ASSERT_EQ (l.read (1100, out.data(), 512), 512);
    EXPECT_EQ (out[0], 2200);
    EXPECT_EQ (out[1023], (1100 + 511) * 2 + 1);
    EXPECT_EQ (l.endFrom (1100), 5000);
    EXPECT_EQ (l.endFrom (5000), 5000);
    // a target past the end of the track is answered with no frames
    writeFrames (l, 9000, 0);
    EXPECT_TRUE (l.answeredAt (9000));
    EXPECT_EQ (l.read (9000, out.data(), 16), 0);
    EXPECT_EQ (l.endFrom (1100), 1100);
}

TEST (SeekLanding, AReaderNeverCopiesFramesThatAreBeingReplaced)
{
    SeekLanding l;
    l.prepare (2);
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 }, served { 0 };
    std::thread reader ([&]
    {
        std::vector<int16_t> out (2 * 256);
        while (! done.load())
            for (juce::int64 at : { 0, 20000, 40000 })
                if (const int got = l.read (at + 100, out.data(), 256); got > 0)
                {
                    served.fetch_add (1);
                    for (int i = 0; i < got * 2; ++i)
                        if (out[(size_t) i] != (int16_t) (((at + 100) * 2 + i) % 32768))
                            torn.fetch_add (1);
                }
    });
    for (int k = 0; k < 300; ++k)
        writeFrames (l, (k % 3) * 20000, SeekLanding::kFrames);
    while (served.load() == 0)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ (torn.load(), 0);
}
