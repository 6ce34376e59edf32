#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Replaces the global operator new for the whole test program, so a test can prove that an
// audio-thread path makes no allocation. Kept in its own file: the compiler must not pair
// these with the inline allocations it sees elsewhere.
namespace
{
    std::atomic<long> allocations { 0 };
}

long corvantix::testing::allocationCount() noexcept { return allocations.load (std::memory_order_relaxed); }

void* operator new (std::size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return ::operator new (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
