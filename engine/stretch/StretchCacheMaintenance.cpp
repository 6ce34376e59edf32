/*
 * Queues cache clean-up jobs and runs them one at a time on a worker thread. The public calls wrap
 * their arguments by value in a closure and enqueue it; run takes closures from the front and
 * posts their log lines to the message thread. The mutex guards the queue and both flags, while
 * the shared alive flag covers lines still in flight when the object goes.
 */
#include "engine/stretch/StretchCacheMaintenance.h"

#include "storage/StorageRoot.h"
#include "engine/stretch/OfflineStretchProcessor.h"

namespace corvantix::stretch
{
StretchCacheMaintenance::StretchCacheMaintenance (std::function<void (const juce::String&)> l) : log (std::move (l))
{
    worker = std::thread ([this] { run(); });
}

StretchCacheMaintenance::~StretchCacheMaintenance()
{
    // Lines already posted hold their own reference to this flag, so they can test it after the
    // object is gone and leave log alone.
    alive->store (false);
    {
        std::lock_guard<std::mutex> g (lock);
        quit = true;
        queue.clear();
    }
    wake.notify_all();
    worker.join();
}

void StretchCacheMaintenance::enqueue (Operation op)
{
    {
        std::lock_guard<std::mutex> g (lock);
        queue.push_back (std::move (op));
    }
    wake.notify_all();
}

bool StretchCacheMaintenance::isIdle() const
{
    std::lock_guard<std::mutex> g (lock);
    // An operation leaves the queue before it runs, so an empty queue alone does not mean idle.
    return queue.empty() && ! running;
}

void StretchCacheMaintenance::collectGarbage (juce::StringArray keep, juce::int64 budget, juce::StringArray protectedIds)
{
    enqueue ([keep, budget, protectedIds] (const auto& out) {
        out (OfflineStretchProcessor::collectGarbage (corvantix::storage::getRoot(), keep, budget, protectedIds, out));
    });
}

void StretchCacheMaintenance::clearAll()
{
    enqueue ([] (const auto& out) { out (OfflineStretchProcessor::clearAll (corvantix::storage::getRoot())); });
}

void StretchCacheMaintenance::clearSong (juce::String songId)
{
    if (songId.isEmpty())
        return;
    enqueue ([songId] (const auto& out) { out (OfflineStretchProcessor::clearSong (corvantix::storage::getRoot(), songId)); });
}

void StretchCacheMaintenance::run()
{
    const auto toMessageThread = [this] (const juce::String& line) {
        if (line.isEmpty())
            return;
        juce::MessageManager::callAsync ([a = alive, this, line] { if (a->load() && log) log (line); });
    };
    std::unique_lock<std::mutex> g (lock);
    for (;;)
    {
        wake.wait (g, [this] { return quit || ! queue.empty(); });
        if (quit)
            return;
        auto op = std::move (queue.front());
        queue.pop_front();
        running = true;
        // Unlocked while the operation runs, so that enqueue and isIdle do not wait for disk work.
        g.unlock();
        op (toMessageThread);
        g.lock();
        running = false;
    }
}
} // namespace corvantix::stretch
