/*
 * Gives each job its own thread and keeps its record until that thread is joined. The finished
 * flag is a job's last act; the next launch joins such threads, and the destructor joins whatever
 * is left. One mutex guards the list and the wakes, but joins and wakes run outside it.
 */
#include "storage/FileJobs.h"

FileJobs::~FileJobs()
{
    std::vector<std::function<void()>> toWake;
    {
        // The flag and the swap share one lock, so a wake registered meanwhile is either in the
        // swapped list or sees the flag in onStop and runs there.
        const std::lock_guard<std::mutex> guard (lock);
        stop.store (true, std::memory_order_release);
        toWake.swap (wakes);
    }
    for (auto& wake : toWake)
        wake();
    waitForAll();
}

void FileJobs::onStop (std::function<void()> wake)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! stop.load (std::memory_order_acquire))
        {
            wakes.push_back (std::move (wake));
            return;
        }
    }
    wake();
}

void FileJobs::launch (Job job)
{
    reapFinished();
    auto entry = std::make_unique<Running>();
    auto* raw = entry.get();
    const std::lock_guard<std::mutex> guard (lock);
    raw->thread = std::thread ([this, raw, job = std::move (job)]
    {
        job (stop);
        raw->finished.store (true, std::memory_order_release);
    });
    running.push_back (std::move (entry));
}

void FileJobs::reapFinished()
{
    std::vector<std::unique_ptr<Running>> done;
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto it = running.begin(); it != running.end();)
        {
            if ((*it)->finished.load (std::memory_order_acquire))
            {
                done.push_back (std::move (*it));
                it = running.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (auto& r : done)
        r->thread.join();
}

void FileJobs::waitForAll()
{
    for (;;)
    {
        std::unique_ptr<Running> next;
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (running.empty())
                return;
            // Taken off the list first, so no other caller can join the same thread.
            next = std::move (running.front());
            running.pop_front();
        }
        next->thread.join();
    }
}
