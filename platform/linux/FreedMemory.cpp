/*
 * Tunes glibc's allocator for the whole process: the threshold is set once, trimming runs on each
 * call.
 */
#include "platform/linux/FreedMemory.h"

#include <malloc.h>
#include <mutex>

namespace corvantix::memory
{
void returnLargeBlocksToTheSystem() noexcept
{
    static std::once_flag once;
    std::call_once (once, [] { mallopt (M_MMAP_THRESHOLD, 1 << 20); });
}

void trimFreedMemory() noexcept { malloc_trim (0); }
} // namespace corvantix::memory
