#include "storage/FileLane.h"

#include <chrono>

namespace
{
// How long the drain waits for a next job, and how often it looks at the stop flag meanwhile.
constexpr auto kStayFor = std::chrono::seconds (2);
constexpr auto kLookEvery = std::chrono::milliseconds (10);
} // namespace

FileLane::FileLane (FileJobs& j) : jobs (j) {}

void FileLane::launch (FileJobs::Job job)
{
    {
        const std::lock_guard<std::mutex> guard (queue->lock);
        queue->waiting.push_back (std::move (job));
        if (queue->draining)
        {
            queue->arrived.notify_one();
            return;   // the running drain takes it after what was asked before
        }
        queue->draining = true;
    }
    jobs.launch ([q = queue] (const std::atomic<bool>& stop) { drain (*q, stop); });
}

void FileLane::drain (Queue& q, const std::atomic<bool>& stop)
{
    for (;;)
    {
        FileJobs::Job next;
        {
            std::unique_lock<std::mutex> guard (q.lock);
            const auto until = std::chrono::steady_clock::now() + kStayFor;
            while (q.waiting.empty() && ! stop.load (std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
                q.arrived.wait_for (guard, kLookEvery);
            if (q.waiting.empty())
            {
                q.draining = false;
                return;
            }
            next = std::move (q.waiting.front());
            q.waiting.pop_front();
        }
        next (stop);
    }
}
