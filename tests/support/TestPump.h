#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Runs the message loop until the condition holds or the time runs out. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Runs the message loop for the time given. A pump long enough for a tick also lasts until the
    timer thread has served two turns of a 16 ms timer: on a loaded machine the timer thread falls
    far behind the clock, and a check after such a pump relies on the program's ticks having run.
    The tiny pumps that interleave device steps keep their pace. */
inline void pumpFor (int ms)
{
    if (ms < 15)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        return;
    }
    struct Turns final : juce::Timer
    {
        int count = 0;
        void timerCallback() override { ++count; }
    } turns;
    turns.startTimer (16);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    pumpUntil ([&] { return turns.count >= 2; }, 5000);
}
