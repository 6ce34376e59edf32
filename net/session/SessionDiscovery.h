#pragma once

#include "bridge/EventSink.h"

#include <atomic>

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

    /** Whether the announcements say this host takes controllers. Any thread. */
    void setAcceptsControl (bool accepts) noexcept { acceptsControl = accepts; }
    bool announcesAcceptsControl() const noexcept { return acceptsControl; }

    /** The live event the announcements carry. Message thread. */
    void setLiveEvent (const juce::String& id, bool isSetlist, bool open)
    {
        liveId = id;
        liveIsSetlist = isSetlist;
        liveOpen = open;
    }
    bool isLiveEventOpen() const noexcept { return liveOpen; }

    bool isAnnouncing() const noexcept { return announcing; }
    const Announcement& announcement() const noexcept { return current; }
    int timesStarted() const noexcept { return starts; }

private:
    Announcement current;
    bool announcing = false;
    int starts = 0;
    std::atomic<bool> acceptsControl { false };
    juce::String liveId;
    bool liveIsSetlist = false, liveOpen = false;
};
