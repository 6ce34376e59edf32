#pragma once

#include "tests/support/ProcessorWait.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <string>

/**
    How long the message loop held a message, at worst, while watched: a 1 ms timer's calls reach
    the message thread once it has served what came before them, so the gap between two of them
    is what a page message met. The time the message thread and the timer's thread waited for a
    processor meanwhile is taken off (see ProcessorWait.h): the larger of the two, as they mostly
    overlap, so the figure holds beside any load and still counts every hold of the program's own.
    Message thread; a pump of the loop runs it.
*/
class MessageLoopTurns : private juce::Timer
{
public:
    ~MessageLoopTurns() override { stopTimer(); }

    void begin()
    {
        startTimer (1);
        timerTask = processorwait::taskNamed ("JUCE Timer");
        last = juce::Time::getMillisecondCounterHiRes();
        messageWaited = processorwait::waitedMs();
        timerWaited = timerThreadWaited();
        longest = 0;
    }

    /** The longest hold in ms since begin, the one up to now included. */
    double end()
    {
        stopTimer();
        timerCallback();
        return longest;
    }

private:
    double timerThreadWaited() const { return timerTask.empty() ? 0.0 : processorwait::waitedMs (timerTask); }

    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes(), m = processorwait::waitedMs(), t = timerThreadWaited();
        longest = std::max (longest, (now - last) - std::max (m - messageWaited, t - timerWaited));
        last = now;
        messageWaited = m;
        timerWaited = t;
    }

    std::string timerTask;
    double last = 0, messageWaited = 0, timerWaited = 0, longest = 0;
};
