#include "platform/linux/UsableCores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace corvantix::threads
{
int usableCores() noexcept
{
    // A fixed set covers 1024 CPUs; a machine with more is asked with one sized for it.
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        return std::max (1, CPU_COUNT (&set));
    for (int cpus = 2048; cpus <= 65536; cpus *= 2)
    {
        cpu_set_t* wide = CPU_ALLOC (cpus);
        if (wide == nullptr)
            break;
        const size_t size = CPU_ALLOC_SIZE (cpus);
        CPU_ZERO_S (size, wide);
        const bool got = sched_getaffinity (0, size, wide) == 0;
        const int count = got ? CPU_COUNT_S (size, wide) : 0;
        CPU_FREE (wide);
        if (got)
            return std::max (1, count);
    }
    return std::max (1, (int) std::thread::hardware_concurrency());
}
} // namespace corvantix::threads
