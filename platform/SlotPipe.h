#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantix
{
/** A producer fills a few large slots and a thread of the pipe's own consumes each full one
    while the next fills, as two programs joined by a pipe run: an encoder beside the render or
    the decode that feeds it. The producer waits only while every slot is full. One producer
    thread; the consumer never touches a slot that has not been handed over. */
template <typename Slot>
class SlotPipe
{
public:
    /** consume runs on the pipe's thread, one full slot at a time; false stops the pipe. */
    SlotPipe (std::vector<Slot> slotsToUse, std::function<bool (Slot&)> consumeFn)
        : slots (std::move (slotsToUse)), consume (std::move (consumeFn))
    {
        thread = std::thread ([this] { run(); });
    }

    /** Without finish() (a failed or cancelled job): the slots still waiting are dropped. */
    ~SlotPipe()
    {
        {
            const std::lock_guard<std::mutex> g (lock);
            dropping = true;
        }
        stop();
    }

    SlotPipe (const SlotPipe&) = delete;
    SlotPipe& operator= (const SlotPipe&) = delete;

    /** The slot the producer fills next (the same one until it is handed over); waits while
        every slot is full, nullptr once a slot failed to be consumed. */
    Slot* acquire()
    {
        if (filling != nullptr)
            return filling;
        std::unique_lock<std::mutex> g (lock);
        changed.wait (g, [this] { return waiting < slots.size() || failed; });
        if (failed)
            return nullptr;
        // The slot after those waiting stays the same one while the consumer takes them.
        filling = &slots[(first + waiting) % slots.size()];
        return filling;
    }

    /** The acquired slot is full: the consumer may take it. */
    void handOver()
    {
        const std::lock_guard<std::mutex> g (lock);
        filling = nullptr;
        ++waiting;
        changed.notify_all();
    }

    /** Whether a slot failed to be consumed. */
    bool hasFailed()
    {
        const std::lock_guard<std::mutex> g (lock);
        return failed;
    }

    /** Consumes what waits (not a slot acquired but never handed over) and joins the thread;
        false when any slot failed. */
    bool finish()
    {
        {
            const std::lock_guard<std::mutex> g (lock);
            closing = true;
        }
        stop();
        return ! failed;
    }

private:
    void stop()
    {
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> g (lock);
        for (;;)
        {
            changed.wait (g, [this] { return waiting > 0 || closing || dropping; });
            if (dropping || (waiting == 0 && closing))
                return;
            auto& s = slots[first];
            g.unlock();
            // Outside the lock, on a slot the producer will not refill until it is handed back.
            const bool ok = consume (s);
            g.lock();
            first = (first + 1) % slots.size();
            --waiting;
            failed = failed || ! ok;
            changed.notify_all();
            if (failed)
                return;
        }
    }

    std::vector<Slot> slots;
    std::function<bool (Slot&)> consume;
    Slot* filling = nullptr;   // the producer's slot, not yet handed over
    size_t first = 0, waiting = 0;   // the oldest slot not yet consumed, and how many wait
    bool closing = false, dropping = false, failed = false;
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};
} // namespace corvantix
