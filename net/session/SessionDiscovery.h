#pragma once

#include "platform/EventSink.h"
#include "net/session/DiscoveryDatagram.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/** Makes this host visible on the local network while its session server runs ("CXSD"
    datagrams once a second on UDP 8771), and lists the hosts heard there. Owned by the main
    component from start-up to shutdown; every public call is made on the message thread. */
/** The setting CORVANTIX_DISCOVERY_SEND=0 keeps the datagrams in the process (the announcer
    keeps its state but sends nothing): for test programs on the machine's own network. */
class SessionDiscovery : public ReportsThroughSink
{
public:
    static constexpr int discoveryPort = 8771;
    static constexpr int announcePeriodMs = 1000;
    static constexpr int listenWaitMs = 500;
    static constexpr int64_t expiryMs = 3000;
    static constexpr int stopTimeoutMs = 2000;
    static constexpr int64_t hostsEventIntervalMs = 500;

    SessionDiscovery();
    ~SessionDiscovery();

    /** What the announcements carry, as the message thread set it. */
    struct Announced
    {
        juce::String instanceId, hostName;
        int port = 0;
        bool acceptsControl = false;
    };

    /** (Re)starts the announcements. A restart while announcing keeps the control flag and
        the live event: the server's doors stay as they were, and so must what it announces. */
    void startAnnouncing (const juce::String& instanceId, const juce::String& hostName, int port, bool acceptsControl);
    void stopAnnouncing();

    void setAcceptsControl (bool accepts) noexcept { acceptsControl = accepts; }
    bool announcesAcceptsControl() const noexcept { return acceptsControl; }

    /** The live event version-2 datagrams carry from the next cycle on. */
    void setLiveEvent (const juce::String& liveId, bool isSetlist, bool openViewers);
    bool isLiveEventOpen() const;

    void startListening();
    /** Stops listening and forgets every host heard. */
    void stopListening();
    bool isListening() const noexcept { return listening; }

    /** The hosts heard, silent ones expired first. */
    corvantix::net::HostList snapshot();
    static juce::var hostsToVar (const corvantix::net::HostList& hosts);

    bool esMiAnuncio (const corvantix::net::Announcement& a) const;

    /** Called on the listen thread after each change of the list. Set before listening. */
    std::function<void (const corvantix::net::HostList&)> onHostsChanged;

    bool isAnnouncing() const noexcept { return announcing; }
    Announced announcement() const;
    int timesStarted() const noexcept { return starts; }

private:
    class AnnounceThread;
    class ListenThread;

    void announceLoop (juce::Thread& self);
    void listenLoop (juce::Thread& self);
    void stopAnnounceThread();
    corvantix::net::Announcement currentAnnouncement() const;

    corvantix::net::Announcement announced; // changed only while the announce thread is stopped
    mutable std::mutex ownIdLock;
    std::string ownInstanceId;
    std::atomic<bool> acceptsControl { false };
    std::atomic<bool> announcing { false };
    mutable std::mutex liveLock;
    std::string liveId;
    bool liveIsSetlist = false, openViewers = false;
    std::mutex hostsLock;
    corvantix::net::HostList hosts;
    std::unique_ptr<juce::Thread> announceThread, listenThread;
    // The listening socket's handle while the loop holds it open (-1 otherwise), so a stop can
    // wake the loop's wait on it; the loop clears it under the lock before closing the socket.
    std::mutex listenSocketLock;
    int listenSocketHandle = -1;
    std::atomic<bool> listening { false };
    int starts = 0;
};
