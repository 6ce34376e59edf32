#pragma once

#include "storage/FileJobs.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

/** Jobs that must run one after another, on the file job threads: the library index's saves and
    reads, so that a read asked after a save sees it and two saves land in the order asked.
    At most one job of the lane runs at a time; none waits on the caller's thread. A job queued
    before the program stops still runs (an index the page was told is being written is written):
    it is handed the stop flag to cut long work short. The lane's thread stays a little while
    after its last job for the next one, which the page's actions bring in bursts: starting a
    thread costs more than most of the index's jobs; the program's stop wakes it. Any thread. */
class FileLane
{
public:
    explicit FileLane (FileJobs& jobs, std::chrono::milliseconds stayFor = std::chrono::seconds (2));

    void launch (FileJobs::Job job);

private:
    struct Queue
    {
        std::mutex lock;
        std::condition_variable arrived;
        std::deque<FileJobs::Job> waiting;
        bool draining = false;
        std::chrono::milliseconds stayFor;
    };

    static void drain (Queue& queue, const std::atomic<bool>& stop);

    FileJobs& jobs;
    // Shared with the running drain, so the lane may go before its last job ends.
    std::shared_ptr<Queue> queue;
};
