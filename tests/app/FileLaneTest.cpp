// The lane of file jobs that run one after another: the program's stop wakes a lane waiting for
// its next job, and a job queued before the stop still runs.
#include "storage/FileLane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Long enough that a lane left to sleep out its stay would hold the test far past its limit.
constexpr auto kLongStay = std::chrono::minutes (30);
} // namespace

TEST (FileLane, AJobQueuedBeforeTheStopStillRunsInOrderAfterTheLaneIsGone)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> ran;
    const auto started = std::chrono::steady_clock::now();
    {
        FileJobs jobs;
        FileLane lane (jobs, std::chrono::duration_cast<std::chrono::milliseconds> (kLongStay));
        // The first job holds the lane until the stop comes, so the second is still queued then.
        lane.launch ([&] (const std::atomic<bool>& stop) {
            {
                const std::lock_guard<std::mutex> guard (lock);
                ran.push_back (1);
                changed.notify_all();
            }
            while (! stop.load())
                std::this_thread::yield();
        });
        lane.launch ([&] (const std::atomic<bool>& stop) {
            const std::lock_guard<std::mutex> guard (lock);
            ran.push_back (stop.load() ? 2 : -2);
        });
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [&] { return ! ran.empty(); });
    }   // the lane goes first, then the jobs' stop
    const std::lock_guard<std::mutex> guard (lock);
    EXPECT_EQ (ran, (std::vector<int> { 1, 2 }));
    EXPECT_LT (std::chrono::steady_clock::now() - started, kLongStay / 2);
}

TEST (FileLane, ALaneThatIsIdleWhenTheStopComesEndsWithoutWaitingOutItsStay)
{
    std::atomic<int> ran { 0 };
    const auto started = std::chrono::steady_clock::now();
    {
        FileJobs jobs;
        FileLane lane (jobs, std::chrono::duration_cast<std::chrono::milliseconds> (kLongStay));
        lane.launch ([&] (const std::atomic<bool>&) { ++ran; });
        while (ran.load() == 0)
            std::this_thread::yield();
    }
    EXPECT_EQ (ran.load(), 1);
    EXPECT_LT (std::chrono::steady_clock::now() - started, kLongStay / 2);
}
