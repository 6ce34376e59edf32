/*
 * Lends a job to a low-priority JUCE thread, blocks until it ends and rethrows on the caller what
 * the job threw. The job is held by reference, so the wait is what keeps it and its captures
 * alive.
 */
#include "media/LowPriorityRun.h"

#include <juce_core/juce_core.h>

namespace corvantix
{
namespace
{
class HiloDePrioridadBaja : public juce::Thread
{
public:
    explicit HiloDePrioridadBaja (const std::function<void()>& j) : juce::Thread ("pad a Opus"), job (j) {}
    void run() override
    {
        try
        {
            job();
        }
        catch (...)
        {
            // Kept for the caller, because an exception leaving a thread's entry function ends the
            // process.
            error = std::current_exception();
        }
        done.signal();
    }
    const std::function<void()>& job;
    std::exception_ptr error;
    juce::WaitableEvent done;
};
} // namespace

void correrEnHiloDePrioridadBaja (const std::function<void()>& job)
{
    HiloDePrioridadBaja hilo (job);
    if (! hilo.startThread (juce::Thread::Priority::low))
    {
        juce::Logger::writeToLog (juce::String::fromUTF8 ("[E4.P] hilo de prioridad baja no arranc\xc3\xb3: se convierte en el hilo del import"));
        job();
        return;
    }
    hilo.done.wait (-1);
    // done is signalled from inside run(), so the thread must also have left before hilo is
    // destroyed.
    hilo.waitForThreadToExit (-1);
    if (hilo.error)
        std::rethrow_exception (hilo.error);
}
} // namespace corvantix
