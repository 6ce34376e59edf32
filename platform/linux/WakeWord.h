#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvantix::threads
{
/** A word threads sleep on for a while or until it is rung. Ringing takes no lock, never waits
    and makes no system call while nobody sleeps, so the audio thread may ring it. A ring after a
    sleeper read seen() is never lost: its sleep returns at once. */
class WakeWord
{
public:
    std::uint32_t seen() const noexcept { return word.load(); }

    void ring() noexcept
    {
        word.fetch_add (1);
        if (sleepers.load() > 0)
            syscall (SYS_futex, address(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    /** Sleeps up to span unless the word moved on from seenBefore (then returns at once). */
    void sleepFor (std::uint32_t seenBefore, std::chrono::microseconds span) noexcept
    {
        const auto us = std::max<std::int64_t> (0, (std::int64_t) span.count());
        timespec t {};
        t.tv_sec = (time_t) (us / 1000000);
        t.tv_nsec = (long) (us % 1000000) * 1000L;
        sleepers.fetch_add (1);
        syscall (SYS_futex, address(), FUTEX_WAIT_PRIVATE, seenBefore, &t, nullptr, 0);
        sleepers.fetch_sub (1);
    }

private:
    static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free);
    std::uint32_t* address() noexcept { return reinterpret_cast<std::uint32_t*> (&word); }

    std::atomic<std::uint32_t> word { 0 };
    std::atomic<int> sleepers { 0 };
};
} // namespace corvantix::threads
