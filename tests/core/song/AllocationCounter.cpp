#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Counts heap allocations for the whole test program, so a test can prove that an
// audio-thread path makes none. Kept in its own file: the compiler must not pair these
// replacements with the inline allocations it sees elsewhere.
namespace
{
    std::atomic<long> allocations { 0 };
}

long corvantix::testing::allocationCount() noexcept { return allocations.load (std::memory_order_relaxed); }

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer owns operator new and free; replacing them would mix its allocator with
// ours, so count through its hooks instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*onAllocate) (const volatile void*, std::size_t),
                                                         void (*onFree) (const volatile void*));

namespace
{
    void onAllocate (const volatile void*, std::size_t) { allocations.fetch_add (1, std::memory_order_relaxed); }
    void onFree (const volatile void*) {}
    [[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocate, onFree);
}
#else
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
#endif
