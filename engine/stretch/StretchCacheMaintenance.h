#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvantix::stretch
{
/** Runs the stretch cache's garbage collection and clearing on a thread of its own, in the
    order asked, so that scanning and deleting folders never holds the message thread. Each
    operation's log lines are handed to log on the message thread. */
class StretchCacheMaintenance
{
public:
    explicit StretchCacheMaintenance (std::function<void (const juce::String&)> log);
    /** Finishes the operation in progress, drops the rest and joins the thread. */
    ~StretchCacheMaintenance();

    /** Message thread. */
    void collectGarbage (juce::StringArray keepSongIds, juce::int64 maxTotalBytes, juce::StringArray protectedSongIds);
    void clearAll();
    void clearSong (juce::String songId);

    /** Tests: true once every operation asked so far has run. */
    bool isIdle() const;

private:
    using Operation = std::function<void (const std::function<void (const juce::String&)>& log)>;
    void enqueue (Operation op);
    void run();

    std::function<void (const juce::String&)> log;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Operation> queue;
    bool quit = false, running = false;
    std::thread worker;
};
} // namespace corvantix::stretch
