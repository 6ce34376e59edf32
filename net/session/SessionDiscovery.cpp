/*
 * Broadcasts this host's presence on the local network from one low-priority thread and collects
 * other hosts' datagrams on a second one. The announcing loop takes a fresh copy of the state for
 * each cycle; the listening loop merges what it receives into a host list, expires silent hosts
 * and reports changes through `onHostsChanged`. State that both sides touch is atomic or has its
 * own mutex, except `announced`, which is written only while the announcing thread is joined.
 * Stopping either side waits for its thread to end.
 */
#include "net/session/SessionDiscovery.h"

#include "platform/json/Utf8Text.h"

#include <sys/socket.h>

namespace
{
// Any text other than exactly "0" leaves sending on.
bool broadcastingAllowed() { return corvantix::json::environmentText ("CORVANTIX_DISCOVERY_SEND", "1") != "0"; }

// A running counter, not a time of day: its values are only good for comparing with one another,
// as expiry and event spacing do.
int64_t nowMs() { return (int64_t) juce::Time::getMillisecondCounterHiRes(); }

std::string utf8 (const juce::String& s) { return s.toStdString(); }
juce::String fromUtf8 (const std::string& s) { return corvantix::json::textFromUtf8Checked (s.data(), s.size()); }

// The same state goes out in two encodings, as separate datagrams. Write results are ignored; the
// next cycle sends everything again.
void sendPair (juce::DatagramSocket& socket, const juce::String& to, const std::vector<uint8_t>& v2, const std::vector<uint8_t>& v1)
{
    socket.write (to, SessionDiscovery::discoveryPort, v2.data(), (int) v2.size());
    socket.write (to, SessionDiscovery::discoveryPort, v1.data(), (int) v1.size());
}
} // namespace

class SessionDiscovery::AnnounceThread : public juce::Thread
{
public:
    explicit AnnounceThread (SessionDiscovery& d) : juce::Thread ("SessionAnnounce"), owner (d) {}
    void run() override { owner.announceLoop (*this); }

private:
    SessionDiscovery& owner;
};

class SessionDiscovery::ListenThread : public juce::Thread
{
public:
    explicit ListenThread (SessionDiscovery& d) : juce::Thread ("SessionDiscover"), owner (d) {}
    void run() override { owner.listenLoop (*this); }

private:
    SessionDiscovery& owner;
};

SessionDiscovery::SessionDiscovery() = default;

// Both threads hold a reference to this object, so they are joined before its members are
// destroyed.
SessionDiscovery::~SessionDiscovery()
{
    stopAnnouncing();
    stopListening();
}

// The flag and the exit signal end the loop, and `notify` cuts short its wait between cycles. The
// join has no time limit: once this returns, `announced` can be written without a lock.
void SessionDiscovery::stopAnnounceThread()
{
    announcing = false;
    if (announceThread != nullptr)
    {
        announceThread->signalThreadShouldExit();
        announceThread->notify();
        announceThread->waitForThreadToExit (-1);
        announceThread.reset();
    }
}

void SessionDiscovery::startAnnouncing (const juce::String& instanceId, const juce::String& hostName, int port, bool accepts)
{
    // Read first, because `stopAnnounceThread` clears the flag.
    const bool restart = announcing;
    stopAnnounceThread();
    announced = {};
    announced.instanceId = utf8 (instanceId);
    announced.name = utf8 (hostName);
    // Clamped before narrowing: 70000 becomes 65535 instead of wrapping to 4464.
    announced.port = (uint16_t) juce::jlimit (0, 65535, port);
    {
        // The listening thread may be comparing against this id at the same moment, so it has a
        // locked copy of its own.
        const std::lock_guard<std::mutex> l (ownIdLock);
        ownInstanceId = announced.instanceId;
    }
    if (! restart)
    {
        acceptsControl = accepts;
        const std::lock_guard<std::mutex> l (liveLock);
        liveId.clear();
        liveIsSetlist = openViewers = false;
    }
    ++starts;
    // Set before the thread starts, since the loop tests it on entry and would otherwise end at
    // once.
    announcing = true;
    announceThread = std::make_unique<AnnounceThread> (*this);
    announceThread->startThread (juce::Thread::Priority::low);
}

void SessionDiscovery::stopAnnouncing() { stopAnnounceThread(); }

void SessionDiscovery::setLiveEvent (const juce::String& id, bool isSetlist, bool open)
{
    // The three values change under one lock, so no announcement pairs a new id with old flags.
    const std::lock_guard<std::mutex> l (liveLock);
    liveId = utf8 (id);
    liveIsSetlist = isSetlist;
    openViewers = open;
}

bool SessionDiscovery::isLiveEventOpen() const
{
    const std::lock_guard<std::mutex> l (liveLock);
    return openViewers;
}

SessionDiscovery::Announced SessionDiscovery::announcement() const
{
    return { fromUtf8 (announced.instanceId), fromUtf8 (announced.name), announced.port, acceptsControl.load() };
}

// Runs on the announcing thread. `announced` is copied without a lock because it stays unchanged
// while that thread lives; the live event can change at any time and is read under its lock.
corvantix::net::Announcement SessionDiscovery::currentAnnouncement() const
{
    auto a = announced;
    a.acceptsControl = acceptsControl;
    const std::lock_guard<std::mutex> l (liveLock);
    a.liveId = liveId;
    a.liveIsSetlist = liveIsSetlist;
    a.openViewers = openViewers;
    return a;
}

void SessionDiscovery::announceLoop (juce::Thread& self)
{
    juce::DatagramSocket socket (true);
    const bool sends = broadcastingAllowed();
    while (! self.threadShouldExit() && announcing)
    {
        const auto a = currentAnnouncement();
        const auto v2 = corvantix::net::encodeAnnouncementV2 (a);
        const auto v1 = corvantix::net::encodeAnnouncement (a);
        if (sends)
        {
            // Limited and directed broadcast on each interface, then once more unbound.
            for (const auto& address : juce::IPAddress::getAllAddresses (false))
            {
                if (address.isNull() || address == juce::IPAddress::local())
                    continue;
                // Binding to the interface's own address, with a port the system picks, makes the
                // datagrams leave from that address. An interface that can't be bound is skipped
                // for this cycle.
                juce::DatagramSocket bound (true);
                if (! bound.bindToPort (0, address.toString()))
                    continue;
                sendPair (bound, "255.255.255.255", v2, v1);
                const auto directed = juce::IPAddress::getInterfaceBroadcastAddress (address);
                if (! directed.isNull())
                    sendPair (bound, directed.toString(), v2, v1);
                bound.shutdown();
            }
            sendPair (socket, "255.255.255.255", v2, v1);
        }
        self.wait (announcePeriodMs);
    }
}

void SessionDiscovery::startListening()
{
    if (listening)
        return;
    listening = true;
    if (listenThread != nullptr)
    {
        listenThread->waitForThreadToExit (-1);
        listenThread.reset();
    }
    listenThread = std::make_unique<ListenThread> (*this);
    listenThread->startThread (juce::Thread::Priority::low);
}

void SessionDiscovery::stopListening()
{
    // The order matters: the stop is flagged before the socket is shut down, so the woken loop
    // finds it and ends. If the loop has not published its handle yet, it meets the flag before
    // its first wait.
    listening = false;
    if (listenThread != nullptr)
    {
        listenThread->signalThreadShouldExit();
        {
            // Woken out of its wait for a datagram instead of sleeping it out.
            const std::lock_guard<std::mutex> l (listenSocketLock);
            if (listenSocketHandle >= 0)
                ::shutdown (listenSocketHandle, SHUT_RDWR);
        }
        listenThread->waitForThreadToExit (-1);
        listenThread.reset();
    }
    // Cleared after the join; a loop still running could put hosts back.
    const std::lock_guard<std::mutex> l (hostsLock);
    hosts.clear();
}

bool SessionDiscovery::esMiAnuncio (const corvantix::net::Announcement& a) const
{
    // Copied out so that the comparison runs without the lock. The id outlasts `stopAnnouncing`,
    // so this host's own late datagrams are still recognised.
    std::string own;
    {
        const std::lock_guard<std::mutex> l (ownIdLock);
        own = ownInstanceId;
    }
    return corvantix::net::esMiAnuncio (a, own);
}

void SessionDiscovery::listenLoop (juce::Thread& self)
{
    juce::DatagramSocket socket (false);
    if (! socket.bindToPort (discoveryPort))
    {
        juce::Logger::writeToLog ("[SessionDiscovery] No se pudo abrir el puerto " + juce::String (discoveryPort)
                                  + juce::String::fromUTF8 (" \xe2\x80\x94 s\xc3\xb3lo quedar\xc3\xa1 la conexi\xc3\xb3n manual."));
        return;
    }
    // Publishes the handle for as long as the loop runs, whichever way it ends. Declared after
    // `socket`, it is destroyed first, so the handle is withdrawn before the socket closes.
    struct Published
    {
        Published (SessionDiscovery& d, int handle) : owner (d)
        {
            const std::lock_guard<std::mutex> l (owner.listenSocketLock);
            owner.listenSocketHandle = handle;
        }
        ~Published()
        {
            const std::lock_guard<std::mutex> l (owner.listenSocketLock);
            owner.listenSocketHandle = -1;
        }
        SessionDiscovery& owner;
    } published (*this, socket.getRawSocketHandle());
    uint8_t buffer[256];
    // The page hears of changes at most this often; a burst ends in one event with its result.
    int64_t lastEventMs = 0;
    bool eventOwed = false;
    while (! self.threadShouldExit() && listening)
    {
        const int ready = socket.waitUntilReady (true, listenWaitMs);
        if (ready < 0)
            break;
        bool changed = false;
        if (ready > 0)
        {
            juce::String sender;
            int senderPort = 0;
            const int n = socket.read (buffer, (int) sizeof (buffer), false, sender, senderPort);
            corvantix::net::Announcement a;
            if (n > 0 && corvantix::net::decodeAnnouncement (buffer, (size_t) n, a) && ! esMiAnuncio (a))
            {
                // The change is judged here, before `hosts` is replaced; the comparison further
                // down sees only what expiry removes.
                const std::lock_guard<std::mutex> l (hostsLock);
                auto next = corvantix::net::applyAnnouncement (hosts, a, utf8 (sender), nowMs(), expiryMs);
                changed = corvantix::net::listsDiffer (next, hosts);
                hosts = std::move (next);
            }
        }
        corvantix::net::HostList copy;
        const auto now = nowMs();
        bool send = false;
        {
            const std::lock_guard<std::mutex> l (hostsLock);
            // Runs on timeouts too, so a silent host drops out even when no datagram arrives.
            auto next = corvantix::net::expireHosts (hosts, now, expiryMs);
            if (corvantix::net::listsDiffer (next, hosts))
                changed = true;
            hosts = std::move (next);
            // A change that comes too soon stays owed. With the last event at 900, a change at
            // 1000 waits (100 < 500), and a pass at 1500 sends the list as it is by then.
            eventOwed = eventOwed || changed;
            send = eventOwed && now - lastEventMs >= hostsEventIntervalMs;
            if (send)
                copy = hosts;
        }
        if (send)
        {
            eventOwed = false;
            lastEventMs = now;
            // Called with a copy and without `hostsLock`, so the callback may call `snapshot`. It
            // must not call `stopListening`, which would wait for the very thread it runs on.
            if (onHostsChanged)
                onHostsChanged (copy);
        }
    }
}

// Stores the expired list back, so the loop continues from the same list the caller gets.
corvantix::net::HostList SessionDiscovery::snapshot()
{
    const std::lock_guard<std::mutex> l (hostsLock);
    hosts = corvantix::net::expireHosts (hosts, nowMs(), expiryMs);
    return hosts;
}

juce::var SessionDiscovery::hostsToVar (const corvantix::net::HostList& list)
{
    juce::Array<juce::var> out;
    for (const auto& h : list)
    {
        // The `var` made below takes shared ownership of the object, so it is not deleted here.
        auto* o = new juce::DynamicObject();
        o->setProperty ("instanceId", fromUtf8 (h.instanceId));
        o->setProperty ("name", fromUtf8 (h.name));
        o->setProperty ("ip", fromUtf8 (h.ip));
        o->setProperty ("port", (int) h.port);
        o->setProperty ("acceptsControl", h.acceptsControl);
        o->setProperty ("openViewers", h.openViewers);
        o->setProperty ("liveId", fromUtf8 (h.liveId));
        o->setProperty ("liveIsSetlist", h.liveIsSetlist);
        out.add (juce::var (o));
    }
    return juce::var (out);
}
