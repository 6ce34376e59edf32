#include "storage/FileLane.h"

FileLane::FileLane (FileJobs& j, std::chrono::milliseconds stayFor) : jobs (j), queue (std::make_shared<Queue>())
{
    queue->stayFor = stayFor;
    // The drain waiting for a next job sees the stop at once; the lane itself may be gone by then.
    jobs.onStop ([weak = std::weak_ptr<Queue> (queue)]
    {
        if (const auto q = weak.lock())
        {
            const std::lock_guard<std::mutex> guard (q->lock);
            q->arrived.notify_all();
        }
    });
}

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
            q.arrived.wait_for (guard, q.stayFor, [&] { return ! q.waiting.empty() || stop.load (std::memory_order_acquire); });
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
