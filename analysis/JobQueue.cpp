/*
 * Runs queued jobs one by one on a low priority thread and delivers their answers on the message
 * thread. encolar and run share the job list under the lock, and the alive flag lets a posted
 * answer find out that the queue is gone.
 */
#include "analysis/JobQueue.h"

#include <juce_events/juce_events.h>

namespace corvantix::analysis
{
    ColaDeAnalisis::ColaDeAnalisis (Entrega d, int cap)
        : juce::Thread ("AnalysisJobs"), deliver (std::move (d)), capacity (juce::jmax (1, cap))
    {
    }

    ColaDeAnalisis::~ColaDeAnalisis()
    {
        // Cleared first, so answers already posted are dropped when their turn comes.
        alive->store (false, std::memory_order_release);
        {
            const juce::ScopedLock sl (lock);
            jobs.clear();
        }
        signalThreadShouldExit();
        wake.signal();
        // Never killed: a job checks its stop test between blocks.
        while (! waitForThreadToExit (5000))
            juce::Logger::writeToLog ("AnalysisJobs: still waiting for the running job to stop");
    }

    bool ColaDeAnalisis::encolar (const juce::String& label, Trabajo job)
    {
        {
            const juce::ScopedLock sl (lock);
            // Only waiting jobs count: with capacity 4, a fifth can be running.
            if ((int) jobs.size() >= capacity)
                return false;
            jobs.push_back ({ label, std::move (job) });
        }
        if (! isThreadRunning())
            startThread (juce::Thread::Priority::low);
        wake.signal();
        return true;
    }

    int ColaDeAnalisis::waiting() const
    {
        const juce::ScopedLock sl (lock);
        return (int) jobs.size();
    }

    void ColaDeAnalisis::run()
    {
        const std::function<bool()> stop = [this] { return threadShouldExit(); };
        while (! threadShouldExit())
        {
            Pendiente next;
            {
                const juce::ScopedLock sl (lock);
                if (! jobs.empty())
                {
                    next = std::move (jobs.front());
                    jobs.pop_front();
                }
            }
            if (! next.job)
            {
                // The timeout makes the loop look at the queue and the exit flag again even
                // without a signal.
                wake.wait (500);
                continue;
            }
            Respuesta answer;
            // A job that throws is logged and leaves the answer empty, so nothing is delivered and
            // the thread carries on.
            try
            {
                answer = next.job (stop);
            }
            catch (const std::exception& e)
            {
                juce::Logger::writeToLog (next.label + ": " + juce::String::fromUTF8 ("excepci\xc3\xb3n: ") + e.what());
            }
            // The lambda holds its own copies and never touches this. The flag is tested again on
            // delivery because the queue can be destroyed in between.
            if (answer && alive->load (std::memory_order_acquire))
                juce::MessageManager::callAsync ([a = alive, d = deliver, answer = std::move (answer)]() mutable {
                    if (a->load (std::memory_order_acquire) && d)
                        d (std::move (answer));
                });
        }
    }
}
