#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

/** A disk that may stop answering, for readers made by a test: while closed, every read that
    passes the gate waits until it opens. */
struct DiskGate
{
    explicit DiskGate (bool startsOpen = true) : open (startsOpen) {}

    std::mutex lock;
    std::condition_variable opened;
    bool open;
    std::atomic<int> waiting { 0 }, waited { 0 };   // reads waiting now, and all that ever waited

    void set (bool o)
    {
        { std::lock_guard<std::mutex> g (lock); open = o; }
        opened.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> g (lock);
        if (open) return;
        ++waiting;
        ++waited;
        opened.wait (g, [this] { return open; });
        --waiting;
    }
};
