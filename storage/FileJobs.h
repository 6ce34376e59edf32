#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** The threads of the library's slow file work (saves, hashes, reads, zip extraction,
    migration, sweeps): one thread per job, owned here rather than detached, so none outlives
    the program's teardown. The destructor raises the stop flag every job is handed and waits
    for each to finish; no thread is ever killed. Long jobs test the flag between pieces of work. */
class FileJobs
{
public:
    using Job = std::function<void (const std::atomic<bool>& stopRequested)>;

    FileJobs() = default;
    ~FileJobs();

    /** Any thread. Starts the job on a new thread; finished threads are joined here first. */
    void launch (Job job);

    /** Waits until every job started so far has finished (tests). */
    void waitForAll();

    /** Any thread. `wake` is called once the stop flag is raised (at once when it already is), so
        a job that waits on a condition of its own is woken to see the flag, not left to a timer. */
    void onStop (std::function<void()> wake);

private:
    struct Running
    {
        std::thread thread;
        std::atomic<bool> finished { false };
    };

    void reapFinished();

    std::mutex lock;
    std::list<std::unique_ptr<Running>> running;
    std::vector<std::function<void()>> wakes;
    std::atomic<bool> stop { false };

    FileJobs (const FileJobs&) = delete;
    FileJobs& operator= (const FileJobs&) = delete;
};
