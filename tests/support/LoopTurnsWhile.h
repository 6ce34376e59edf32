#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/**
    Turns of the message loop counted while a condition holds: a 1 ms timer's calls come only
    when the loop is free to serve them, so a count above zero while the program readies
    something shows that it did not hold the loop for it. Message thread; a pump of the loop
    runs it.
*/
class LoopTurnsWhile : private juce::Timer
{
public:
    explicit LoopTurnsWhile (std::function<bool()> whileTrue) : condition (std::move (whileTrue)) { startTimer (1); }
    ~LoopTurnsWhile() override { stopTimer(); }

    int turns() const noexcept { return count; }

private:
    void timerCallback() override
    {
        if (condition())
            ++count;
    }

    std::function<bool()> condition;
    int count = 0;
};
