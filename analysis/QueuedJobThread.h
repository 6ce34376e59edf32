#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace corvantix::analysis
{
    /** A low-priority thread that takes jobs one at a time from its queue. The generation
        counter is raised by a cancel and at shutdown, so the running job's stop test turns
        true; jobs queued after that are not touched by it. The owner's destructor calls
        close() before anything the jobs use is gone. */
    template <typename Job>
    class QueuedJobThread : protected juce::Thread
    {
    protected:
        explicit QueuedJobThread (const juce::String& name) : juce::Thread (name) {}

        /** Runs one job on the thread; `stop` is true once the job is outdated or the thread
            is asked to exit, and `outdated` tells the two apart afterwards. */
        virtual void atender (Job& job, const std::function<bool()>& stop, const std::function<bool()>& outdated) = 0;

        /** Under the lock: wakes (or starts) the thread for a job just queued. */
        void startIfIdle()
        {
            if (! isThreadRunning())
                startThread (juce::Thread::Priority::low);
        }

        /** Later jobs are dropped, waiting ones vanish without answer, the running one stops. */
        void close()
        {
            {
                const juce::ScopedLock sl (lock);
                closing = true;
                queue.clear();
                ++generation;
            }
            signalThreadShouldExit();
            wake.signal();
            // Never killed: the job asks its stop test between blocks.
            while (! waitForThreadToExit (3000))
                juce::Logger::writeToLog (getThreadName() + ": still waiting for the running job to stop");
        }

        juce::CriticalSection lock;
        std::deque<Job> queue;
        bool closing = false;
        std::atomic<std::uint32_t> generation { 0 };
        juce::WaitableEvent wake;

    private:
        void run() override
        {
            while (! threadShouldExit())
            {
                std::optional<Job> job;
                std::uint32_t noted = 0;
                {
                    const juce::ScopedLock sl (lock);
                    noted = generation.load();
                    if (! queue.empty())
                    {
                        job = std::move (queue.front());
                        queue.pop_front();
                    }
                }
                if (! job)
                {
                    wake.wait (1000);
                    continue;
                }
                const std::function<bool()> outdated = [this, noted] { return generation.load() != noted; };
                atender (*job, [this, &outdated] { return threadShouldExit() || outdated(); }, outdated);
            }
        }
    };
}
