#include "platform/linux/SamplePages.h"

#include <sys/mman.h>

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

void unmapSamplePages (void* p, std::size_t bytes) noexcept
{
    if (p != nullptr && bytes > 0) munmap (p, bytes);
}
} // namespace corvantix::memory
