/*
 * Maps, grows and frees private anonymous memory through Linux system calls, reporting failure as
 * null; no size is stored, so the caller has to keep the byte count and pass it back.
 */
#include "platform/linux/SamplePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace corvantix::memory
{
void* mapSamplePages (std::size_t bytes) noexcept
{
    if (bytes == 0) return nullptr;
    void* p = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void* growSamplePages (void* p, std::size_t oldBytes, std::size_t newBytes) noexcept
{
    if (p == nullptr || newBytes <= oldBytes) return p;
    void* grown = mremap (p, oldBytes, newBytes, MREMAP_MAYMOVE);
    return grown == MAP_FAILED ? nullptr : grown;
}

void givePagesBackInSlices (void* p, std::size_t bytes) noexcept
{
    constexpr std::size_t slice = (std::size_t) 1 << 20;
    if (p == nullptr || bytes < slice) return;
    static const auto page = (std::uintptr_t) std::max (4096L, sysconf (_SC_PAGESIZE));
    // The start is rounded up and the end down, so a page only partly inside the range keeps its
    // contents. With 4096-byte pages a start of 5000 becomes 8192.
    auto from = ((std::uintptr_t) p + page - 1) / page * page;
    const auto to = ((std::uintptr_t) p + bytes) / page * page;
    for (; from < to; from += slice)
        madvise ((void*) from, std::min<std::uintptr_t> (slice, to - from), MADV_DONTNEED);
}

void unmapSamplePages (void* p, std::size_t bytes) noexcept
{
    if (p == nullptr || bytes == 0) return;
    // Leaves munmap few resident pages to drop.
    givePagesBackInSlices (p, bytes);
    munmap (p, bytes);
}
} // namespace corvantix::memory
