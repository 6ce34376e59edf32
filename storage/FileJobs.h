#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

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

private:
    struct Running
    {
        std::thread thread;
        std::atomic<bool> finished { false };
    };

    void reapFinished();

    std::mutex lock;
    std::list<std::unique_ptr<Running>> running;
    std::atomic<bool> stop { false };

    FileJobs (const FileJobs&) = delete;
    FileJobs& operator= (const FileJobs&) = delete;
};
