// Many sources read ahead on worker threads must reach the one consumer block by block, in
// source order, each block holding exactly its own frames, whatever the depth or thread timing.
#include "analysis/ParallelBlockReads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using corvantix::analysis::ParallelBlockReads;

namespace
{
    // The value names both source and frame. The remainder stays below 1000, so two sources never
    // share a value, and a float holds these whole numbers exactly.
    float valueOf (size_t source, juce::int64 frame) { return (float) source * 1000.0f + (float) (frame % 977); }
}

TEST (ParallelBlockReads, EveryBlockOfEverySourceArrivesInOrder)
{
    struct Case { size_t sources; juce::int64 total; int block; int depth; };
    // The cases cover a last block cut short (10007 frames leave 23 after 39 blocks of 256), a
    // block longer than the whole source, more sources than the depth, and no frames at all.
    const Case cases[] = { { 1, 1000, 100, 1 }, { 16, 10007, 256, 4 }, { 5, 999, 1000, 2 }, { 40, 5000, 64, 3 }, { 3, 0, 64, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sources << " sources, " << c.total << " frames, block " << c.block << ", depth " << c.depth);
        // Source k ends at a length of its own; past it, it gives nothing.
        const auto lengthOf = [&] (size_t k) { return c.total - (juce::int64) k * 37; };
        // Atomic because the reading callback runs on several worker threads.
        std::atomic<int> reading { 0 };
        ParallelBlockReads reads (c.sources, c.total, c.block,
                                  [&] (size_t k, juce::int64 at, int wanted, juce::AudioBuffer<float>& into)
                                  {
                                      ++reading;
                                      // Returning 0 before the buffer is touched is how a source
                                      // that has ended answers; it is still asked for each later
                                      // block.
                                      if (at >= lengthOf (k)) return 0;
                                      const int n = (int) std::min<juce::int64> (wanted, lengthOf (k) - at);
                                      into.setSize (1, wanted, false, false, true);
                                      for (int i = 0; i < n; ++i) into.setSample (0, i, valueOf (k, at + i));
                                      // Every third source is slowed down so that reads finish in
                                      // another order than that of the sources.
                                      if (k % 3 == 0) std::this_thread::sleep_for (std::chrono::microseconds (50));
                                      return n;
                                  },
                                  c.depth);
        juce::int64 blocks = 0;
        for (juce::int64 at = 0; at < c.total; at += c.block, ++blocks)
        {
            const auto& got = reads.next();
            ASSERT_EQ (got.size(), c.sources);
            for (size_t k = 0; k < c.sources; ++k)
            {
                // The frames left in the source, held between 0 and the size of this block. With
                // 999 frames in all, source 4 ends at 851, so its one block holds 851.
                const int expected = (int) juce::jlimit<juce::int64> (0, std::min<juce::int64> (c.block, c.total - at), lengthOf (k) - at);
                ASSERT_EQ (got[k].frames, expected) << "source " << k << " at " << at;
                for (int i = 0; i < got[k].frames; ++i)
                    ASSERT_EQ (got[k].buffer->getSample (0, i), valueOf (k, at + i)) << "source " << k << " frame " << at + i;
            }
        }
        // An empty result marks the end. With a total of 0 it is the very first answer.
        EXPECT_TRUE (reads.next().empty());
        // One read for each block of each source: none is skipped, repeated or made past the end.
        EXPECT_EQ (reading.load(), (int) (blocks * (juce::int64) c.sources));
    }
}

TEST (ParallelBlockReads, LeavingEarlyStopsTheWorkers)
{
    // Declared outside the inner scope, because the workers still count into it while the reader
    // is being destroyed.
    std::atomic<int> reads { 0 };
    {
        // There are 16384 blocks per source and one is taken. Leaving the scope must stop the
        // workers, and the count read afterwards may not exceed five blocks for each of the eight
        // sources.
        ParallelBlockReads r (8, 1 << 20, 64, [&] (size_t, juce::int64, int n, juce::AudioBuffer<float>& into)
                              {
                                  into.setSize (1, n, false, false, true);
                                  ++reads;
                                  return n;
                              });
        r.next();
    }
    // The workers read at most their look-ahead before they were told to stop.
    EXPECT_LE (reads.load(), 8 * 5);
}
