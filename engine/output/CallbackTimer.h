#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** A message-thread timer that calls a function (polls, heartbeats, clean-ups). */
struct CallbackTimer : juce::Timer
{
    std::function<void()> callback;
    void timerCallback() override { if (callback) callback(); }
};
