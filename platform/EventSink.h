#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The one road of native events to the page: (event id, message). Callable from any
    thread; the main component posts to the message thread when needed. */
using EventSink = std::function<void (const juce::String& eventId, const juce::var& message)>;

/** Base of the services the main component owns: each reports through the shared sink. */
class ReportsThroughSink
{
public:
    void setEventSink (EventSink sink) { eventSink = std::move (sink); }

protected:
    bool hasEventSink() const noexcept { return static_cast<bool> (eventSink); }
    void report (const juce::var& message) const
    {
        if (eventSink)
            eventSink ("fromNative", message);
    }

private:
    EventSink eventSink;
};
