#include "platform/linux/WakeWord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using corvantix::threads::WakeWord;

namespace
{
// Longer than ctest gives a test: a sleep that is not cut short fails by its timeout.
constexpr auto kHour = std::chrono::microseconds (3600LL * 1000 * 1000);
} // namespace

TEST (WakeWord, ARingBeforeTheSleepIsNeverLostAndARingDuringItEndsIt)
{
    WakeWord w;
    // Rung between the look and the sleep: the sleep returns at once.
    const auto seen = w.seen();
    w.ring();
    EXPECT_NE (w.seen(), seen);
    w.sleepFor (seen, kHour);

    // Rung while a thread sleeps on what it saw last, however often it is rung without one.
    for (int round = 0; round < 20; ++round)
    {
        std::atomic<bool> asleep { false }, woken { false };
        std::thread sleeper ([&] {
            const auto before = w.seen();
            asleep.store (true);
            w.sleepFor (before, kHour);
            woken.store (true);
        });
        while (! asleep.load())
            std::this_thread::yield();
        // The sleeper may not have gone to sleep yet: ringing until it wakes covers both.
        while (! woken.load())
        {
            w.ring();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        sleeper.join();
    }
}

TEST (WakeWord, AnUnrungSleepLastsItsSpan)
{
    WakeWord w;
    const auto seen = w.seen();
    const auto t0 = std::chrono::steady_clock::now();
    w.sleepFor (seen, std::chrono::microseconds (20000));
    // A lower bound only: a busy machine makes a sleep longer, never shorter.
    EXPECT_GE (std::chrono::steady_clock::now() - t0, std::chrono::microseconds (19000));
    EXPECT_EQ (w.seen(), seen);
}
