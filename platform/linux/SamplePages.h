#pragma once

#include <cstddef>

// Memory for a track's samples straight from the kernel: one mapping per buffer, so that it
// reads as zero until written, goes back to the system whole when freed and grows without a
// copy (a copy would hold the old and the new buffer at once).
//
// Its pages become resident as they are written, each by a fault that locks only this mapping.
// Making them resident up front (MADV_POPULATE_WRITE, MAP_POPULATE) holds the lock of the whole
// address space while it runs: on a load whose workers map and populate at once, they then
// queue behind one another.
namespace corvantix::memory
{
/** Below this a buffer comes from the ordinary heap: a mapping per small buffer costs more
    than it saves. */
constexpr std::size_t kSamplePagesMinBytes = (std::size_t) 1 << 20;

/** Any thread. `bytes` of zeroed memory in a mapping of its own, or null when it cannot be had. */
void* mapSamplePages (std::size_t bytes) noexcept;

/** Any thread. Grows the mapping at `p` from `oldBytes` to `newBytes`, its contents kept and
    the new part zero; it may move. Null, the old mapping intact, when it cannot grow. */
void* growSamplePages (void* p, std::size_t oldBytes, std::size_t newBytes) noexcept;

/** Any thread but the audio thread. Gives a mapping from mapSamplePages or growSamplePages
    back, its pages first in slices (see givePagesBackInSlices). */
void unmapSamplePages (void* p, std::size_t bytes) noexcept;

/** Any thread but the audio thread. Gives the whole pages inside [p, p + bytes) back to the
    system a slice at a time; they read as zero afterwards. One unmap of a long stem holds the
    address space's lock for as long as it takes to drop every page, and on a busy machine the
    thread doing it can lose its processor meanwhile: every other thread that maps memory (a
    stretch worker growing its heap, under the allocator's own lock) waits, and behind it the
    message thread's next allocation. A slice holds the lock only briefly, and only to read. */
void givePagesBackInSlices (void* p, std::size_t bytes) noexcept;
} // namespace corvantix::memory
