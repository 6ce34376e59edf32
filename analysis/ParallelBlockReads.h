#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantix::analysis
{
    /** Many files read block by block on worker threads, a few blocks ahead of one consumer that
        takes every block in order. Each source is read by one worker only and in order, so a
        reader is never shared and never seeks; the consumer sums in source order, so a result
        is the same as a single thread's. Built and consumed on one thread. */
    class ParallelBlockReads
    {
    public:
        /** Reads source's frames [start, start + frames) into into (resized by it as it needs);
            returns the frames it gave, 0 when the source gives nothing to this block. */
        using Read = std::function<int (size_t source, juce::int64 start, int frames, juce::AudioBuffer<float>& into)>;

        ParallelBlockReads (size_t sources, juce::int64 totalFrames, int blockFrames, Read read, int depth = 4);
        ~ParallelBlockReads();

        struct Block
        {
            const juce::AudioBuffer<float>* buffer = nullptr;
            int frames = 0;
        };
        /** The next block of every source, in source order (waits for its reads). The block
            handed out before is given back to the workers. Empty once past the end. */
        const std::vector<Block>& next();

    private:
        void work (size_t firstSource, size_t stride);

        const size_t sources;
        const juce::int64 totalFrames;
        const int blockFrames, depth;
        const juce::int64 blocks;
        Read read;
        std::vector<std::vector<juce::AudioBuffer<float>>> buffers;   // [slot][source]
        std::vector<std::vector<int>> frames;                          // [slot][source]
        std::vector<size_t> done;                                      // reads finished per slot
        std::vector<Block> current;
        juce::int64 handedOut = -1, released = 0;   // blocks below released may be overwritten
        bool stopping = false;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::thread> workers;
    };
}
