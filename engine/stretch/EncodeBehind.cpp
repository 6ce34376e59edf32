/*
 * Moves audio from one producer thread to a consumer callback on a worker thread through a fixed
 * ring of preallocated blocks. push() fills the slot behind the queued ones and run() empties the
 * slot at head; samples are copied and consumed without the lock, which guards the indices and the
 * ending flags. One condition variable serves both sides, so changes are signalled with
 * notify_all. A refusal by the consumer ends its thread and makes push() return false.
 */
#include "engine/stretch/EncodeBehind.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

namespace corvantix::stretch
{
EncodeBehind::EncodeBehind (int c, Consumer consumer) : channels (std::max (c, 1)), consume (std::move (consumer))
{
    blocks.resize ((size_t) kBlocks);
    for (auto& b : blocks)
        b.samples.assign ((size_t) channels, std::vector<float> ((size_t) kBlockFrames));
    pointers.resize ((size_t) channels);
    // The thread starts last, since run() may use blocks and pointers at once.
    worker = std::thread ([this] { run(); });
}

EncodeBehind::~EncodeBehind()
{
    abandon();
}

bool EncodeBehind::push (const float* const* source, int frames)
{
    for (int done = 0; done < frames;)
    {
        std::unique_lock<std::mutex> l (lock);
        // A refusal also ends the wait: the worker has gone by then and would not free a slot.
        changed.wait (l, [this] { return queued < kBlocks || refused.load (std::memory_order_acquire); });
        if (refused.load (std::memory_order_acquire) || ending)
            return false;
        // The slot after the queued ones is the producer's alone until it is counted in.
        auto& b = blocks[(size_t) ((head + queued) % kBlocks)];
        l.unlock();
        const int n = std::min (kBlockFrames, frames - done);
        for (int ch = 0; ch < channels; ++ch)
            std::memcpy (b.samples[(size_t) ch].data(), source[ch] + done, sizeof (float) * (size_t) n);
        b.frames = n;
        done += n;
        l.lock();
        // head + queued stays the same if the worker takes a block meanwhile, so this counts in
        // the slot just filled.
        ++queued;
        changed.notify_all();
    }
    return ! failed();
}

void EncodeBehind::run()
{
    juce::Thread::setCurrentThreadName ("EncodeBehind");
    for (;;)
    {
        std::unique_lock<std::mutex> l (lock);
        // Woken for half the queue at a time: fewer hand-overs, and the encoder's state stays warm.
        changed.wait (l, [this] { return queued >= kBlocks / 2 || ending; });
        // An ending queue is still emptied, even below half full; only dropping leaves blocks
        // behind.
        if (queued == 0 || dropping)
            return;
        auto& b = blocks[(size_t) head];
        l.unlock();
        for (int ch = 0; ch < channels; ++ch)
            pointers[(size_t) ch] = b.samples[(size_t) ch].data();
        const bool ok = consume (pointers.data(), b.frames);
        l.lock();
        head = (head + 1) % kBlocks;
        --queued;
        if (! ok)
        {
            refused.store (true, std::memory_order_release);
            changed.notify_all();
            return;
        }
        changed.notify_all();
    }
}

void EncodeBehind::stop (bool dropQueued)
{
    {
        std::lock_guard<std::mutex> l (lock);
        ending = true;
        dropping = dropping || dropQueued;
        changed.notify_all();
    }
    if (worker.joinable())
        worker.join();
}

bool EncodeBehind::finish()
{
    stop (false);
    return ! failed();
}

void EncodeBehind::abandon()
{
    stop (true);
}
} // namespace corvantix::stretch
