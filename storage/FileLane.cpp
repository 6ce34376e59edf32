#include "storage/FileLane.h"

FileLane::FileLane (FileJobs& j) : jobs (j) {}

void FileLane::launch (FileJobs::Job job)
{
    {
        const std::lock_guard<std::mutex> guard (queue->lock);
        queue->waiting.push_back (std::move (job));
        if (queue->draining)
            return;   // the running drain takes it after what was asked before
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
            const std::lock_guard<std::mutex> guard (q.lock);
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
