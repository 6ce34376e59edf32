#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantix::stretch
{
/** Hands a render's output, in order, to a consumer on a thread of its own (the FLAC encoder
    and the 16-bit copies), so that the stretcher's thread only stretches. At most kBlocks
    blocks (about three seconds of audio) are in flight: the producer waits when all are
    taken. One producer thread calls every member; the consumer runs on the second thread only. */
class EncodeBehind
{
public:
    /** Takes frames of output in order; false stops the consumer: nothing more is handed to it. */
    using Consumer = std::function<bool (const float* const* channels, int frames)>;

    EncodeBehind (int channels, Consumer consumer);
    /** Abandons what is still queued and joins the consumer's thread. */
    ~EncodeBehind();

    /** Copies frames into the queue; false once the consumer has refused a block. */
    bool push (const float* const* channels, int frames);
    /** Waits until the consumer has taken everything queued; true when it accepted all of it.
        The consumer's thread has ended when this returns. */
    bool finish();
    /** Drops what is queued and joins the consumer's thread (a cancelled or failed render). */
    void abandon();

    bool failed() const noexcept { return refused.load (std::memory_order_acquire); }

private:
    static constexpr int kBlockFrames = 8192, kBlocks = 16;

    struct Block
    {
        std::vector<std::vector<float>> samples;
        int frames = 0;
    };

    void run();
    void stop (bool dropQueued);

    const int channels;
    Consumer consume;
    std::vector<Block> blocks;
    std::vector<const float*> pointers;   // the consumer's view of one block

    std::mutex lock;
    std::condition_variable changed;
    // Blocks are used round the ring: [head, head + queued) hold output the consumer has yet to take.
    int head = 0, queued = 0;
    bool ending = false, dropping = false;
    std::atomic<bool> refused { false };
    std::thread worker;
};
} // namespace corvantix::stretch
