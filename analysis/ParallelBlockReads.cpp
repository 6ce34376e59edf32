/*
 * Decodes several sources ahead of one consumer through a ring of depth slots, each with a buffer
 * per source. Workers fill the slot of block b at b % depth, and next() waits until all sources
 * have reported there. One mutex guards the counters; the buffers themselves are filled outside
 * it.
 */
#include "analysis/ParallelBlockReads.h"

#include <algorithm>

namespace corvantix::analysis
{
    // The block count rounds up: 10 frames in blocks of 4 make 3 blocks, the last of 2.
    ParallelBlockReads::ParallelBlockReads (size_t n, juce::int64 total, int block, Read r, int d)
        : sources (n), totalFrames (std::max<juce::int64> (0, total)), blockFrames (std::max (1, block)), depth (std::max (1, d)),
          blocks ((totalFrames + blockFrames - 1) / blockFrames), read (std::move (r)),
          buffers ((size_t) depth, std::vector<juce::AudioBuffer<float>> (n)), frames ((size_t) depth, std::vector<int> (n, 0)),
          done ((size_t) depth, 0), current (n)
    {
        if (sources == 0 || blocks == 0) return;
        // hardware_concurrency may return 0, hence the floor of one thread.
        const auto threads = std::min<size_t> (sources, std::max (1u, std::thread::hardware_concurrency()));
        for (size_t w = 0; w < threads; ++w)
            workers.emplace_back ([this, w, threads] { work (w, threads); });
    }

    ParallelBlockReads::~ParallelBlockReads()
    {
        {
            // Set under the lock so that a worker about to sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> g (mutex);
            stopping = true;
        }
        changed.notify_all();
        for (auto& t : workers) t.join();
    }

    void ParallelBlockReads::work (size_t firstSource, size_t stride)
    {
        for (juce::int64 b = 0; b < blocks; ++b)
        {
            {
                std::unique_lock<std::mutex> g (mutex);
                // With depth 4 and released 2, blocks 2 to 5 may be filled; block 6 would
                // overwrite slot 2.
                changed.wait (g, [&] { return stopping || b < released + depth; });
                if (stopping) return;
            }
            // The slot is this worker's to fill until the consumer has taken and given it back.
            const auto slot = (size_t) (b % depth);
            const auto start = b * blockFrames;
            const int n = (int) std::min<juce::int64> (blockFrames, totalFrames - start);
            size_t mine = 0;
            // With 5 sources and 2 threads, one worker reads 0, 2 and 4, the other 1 and 3.
            for (size_t s = firstSource; s < sources; s += stride, ++mine)
                frames[slot][s] = read (s, start, n, buffers[slot][s]);
            {
                std::lock_guard<std::mutex> g (mutex);
                done[slot] += mine;
            }
            changed.notify_all();
        }
    }

    const std::vector<ParallelBlockReads::Block>& ParallelBlockReads::next()
    {
        std::unique_lock<std::mutex> g (mutex);
        if (handedOut >= 0)
        {
            // Cleared before released moves on, so the slot's next round counts from zero.
            done[(size_t) (handedOut % depth)] = 0;
            released = handedOut + 1;
            changed.notify_all();
        }
        ++handedOut;
        if (handedOut >= blocks)
        {
            current.clear();
            return current;
        }
        const auto slot = (size_t) (handedOut % depth);
        changed.wait (g, [&] { return done[slot] == sources; });
        for (size_t s = 0; s < sources; ++s)
            current[s] = { &buffers[slot][s], frames[slot][s] };
        return current;
    }
}
