#pragma once

#include <functional>
#include <system_error>
#include <thread>

namespace corvantix::threads
{
/** Runs a job on a thread of its own that nobody waits for. Used in place of the framework's
    launch, whose thread deletes itself while the starting thread may still be unlocking it: a
    job that ends at once leaves the starter touching freed memory. False when no thread could
    be started (the job is then dropped). */
inline bool launchDetached (std::function<void()> job)
{
    try
    {
        std::thread (std::move (job)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}
} // namespace corvantix::threads
