/*
 * Runs each job on its own thread and keeps that thread until it has been joined. A shared flag,
 * set as the job's last step, tells later calls to launch or running which threads can be joined
 * with hardly any wait. The destructor blocks until every remaining job returns, so jobs must be
 * able to end by themselves.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace corvantix::pads
{
/** One-shot threads that belong to their owner: finished ones are joined at the next launch,
    the rest when the owner goes. None is detached, none is killed. */
class OwnedThreads
{
public:
    OwnedThreads() = default;
    ~OwnedThreads() { joinAll(); }
    OwnedThreads (const OwnedThreads&) = delete;
    OwnedThreads& operator= (const OwnedThreads&) = delete;

    template <typename Job>
    void launch (Job&& job)
    {
        reapFinished();
        // Shared because the record moves around inside the vector while the thread still needs a
        // fixed flag to write to.
        auto done = std::make_shared<std::atomic<bool>> (false);
        std::thread t ([j = std::forward<Job> (job), done]() mutable
        {
            j();
            done->store (true);
        });
        const std::lock_guard<std::mutex> l (lock);
        workers.push_back ({ std::move (t), std::move (done) });
    }

    void joinAll()
    {
        // Swapping the list out lets the joins run without the lock, so a job that calls launch or
        // running meanwhile isn't deadlocked.
        std::vector<Worker> all;
        {
            const std::lock_guard<std::mutex> l (lock);
            all.swap (workers);
        }
        for (auto& w : all)
            if (w.thread.joinable())
                w.thread.join();
    }

    size_t running()
    {
        reapFinished();
        const std::lock_guard<std::mutex> l (lock);
        return workers.size();
    }

private:
    struct Worker { std::thread thread; std::shared_ptr<std::atomic<bool>> done; };

    void reapFinished()
    {
        std::vector<Worker> finished;
        {
            const std::lock_guard<std::mutex> l (lock);
            for (auto it = workers.begin(); it != workers.end();)
            {
                if (it->done->load())
                {
                    finished.push_back (std::move (*it));
                    it = workers.erase (it);
                }
                else
                    ++it;
            }
        }
        for (auto& w : finished)
            w.thread.join();
    }

    std::mutex lock;
    std::vector<Worker> workers;
};
} // namespace corvantix::pads
