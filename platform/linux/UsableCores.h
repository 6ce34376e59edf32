#pragma once

namespace corvantix::threads
{
/** The CPUs the calling thread may run on: its affinity mask, which a taskset or a container's
    cpuset narrows, else the machine's count (at least 1). What worker counts are chosen from:
    the machine's count alone puts several threads on each core a narrowed mask leaves. */
int usableCores() noexcept;
} // namespace corvantix::threads
