/*
 * Gives the session commands access to the server, discovery and client, and carries their tasks
 * and replies back through the dispatcher and a JSON callback. It holds no session state of its
 * own.
 */
#pragma once

#include "bridge/BridgeDispatcher.h"
#include "bridge/commands/SessionCommands.h"
#include "net/session/SessionClientNative.h"
#include "net/session/SessionDiscovery.h"
#include "net/session/SessionServer.h"

#include <functional>

/** The session commands served by the main component's server and announcer. */
class MainSessionHost : public SessionCommandsHost
{
public:
    /* The four references are not owned and must outlive the host. The callback is called without
       a check, so it must not be empty. */
    MainSessionHost (SessionServer& s, SessionDiscovery& d, SessionClientNative& c, BridgeDispatcher& bd, std::function<void (const juce::var&)> jsonOnly)
        : server (s), discovery (d), client (c), dispatcher (bd), replyJsonOnly (std::move (jsonOnly)) {}

    SessionServer& sessionServer() override { return server; }
    SessionDiscovery& sessionDiscovery() override { return discovery; }
    SessionClientNative& sessionClient() override { return client; }
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    /* This and the live event change what discovery holds; the server is not told from here. */
    void setAnnouncedAcceptsControl (bool accepts) override { discovery.setAcceptsControl (accepts); }
    void setAnnouncedLiveEvent (const juce::String& liveId, bool liveIsSetlist, bool open) override
    {
        discovery.setLiveEvent (liveId, liveIsSetlist, open);
    }
    void replyJson (const juce::var& message) override { replyJsonOnly (message); }

private:
    SessionServer& server;
    SessionDiscovery& discovery;
    SessionClientNative& client;
    BridgeDispatcher& dispatcher;
    std::function<void (const juce::var&)> replyJsonOnly;
};
