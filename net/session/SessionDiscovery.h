#pragma once

#include "bridge/EventSink.h"

/** Discovery of session hosts on the local network. Owned by the main component from start-up to shutdown. */
class SessionDiscovery : public ReportsThroughSink
{
public:
    /** What this host announces while its session server runs. */
    struct Announcement
    {
        juce::String instanceId, hostName;
        int port = 0;
        bool acceptsControl = false;
    };

    /** Replaces the announcement; a repeated call restarts it. Message thread. */
    void startAnnouncing (const juce::String& instanceId, const juce::String& hostName, int port, bool acceptsControl)
    {
        stopAnnouncing();
        current = { instanceId, hostName, port, acceptsControl };
        announcing = true;
        ++starts;
    }

    /** Harmless when not announcing. Message thread. */
    void stopAnnouncing() { announcing = false; }

    bool isAnnouncing() const noexcept { return announcing; }
    const Announcement& announcement() const noexcept { return current; }
    int timesStarted() const noexcept { return starts; }

private:
    Announcement current;
    bool announcing = false;
    int starts = 0;
};
