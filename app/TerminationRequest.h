#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** On Linux the session manager, a service stop or `kill` ask a program to quit with
    SIGTERM. The signal only sets a flag; a message-thread timer turns it into the
    application's quit request, so it takes the same handshake as the window's close. */
class TerminationRequest : private juce::Timer
{
public:
    explicit TerminationRequest (std::function<void()> onRequest);
    ~TerminationRequest() override;

private:
    void timerCallback() override;
    std::function<void()> onRequest;
};
