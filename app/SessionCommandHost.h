#pragma once

#include "bridge/BridgeDispatcher.h"
#include "bridge/commands/SessionCommands.h"
#include "net/session/SessionDiscovery.h"
#include "net/session/SessionServer.h"

#include <functional>

/** The session commands served by the main component's server and announcer. */
class MainSessionHost : public SessionCommandsHost
{
public:
    MainSessionHost (SessionServer& s, SessionDiscovery& d, BridgeDispatcher& bd, std::function<void (const juce::var&)> jsonOnly)
        : server (s), discovery (d), dispatcher (bd), replyJsonOnly (std::move (jsonOnly)) {}

    SessionServer& sessionServer() override { return server; }
    void post (std::function<void()> task) override { dispatcher.post (std::move (task)); }
    void setAnnouncedAcceptsControl (bool accepts) override { discovery.setAcceptsControl (accepts); }
    void setAnnouncedLiveEvent (const juce::String& liveId, bool liveIsSetlist, bool open) override
    {
        discovery.setLiveEvent (liveId, liveIsSetlist, open);
    }
    void replyJson (const juce::var& message) override { replyJsonOnly (message); }

private:
    SessionServer& server;
    SessionDiscovery& discovery;
    BridgeDispatcher& dispatcher;
    std::function<void (const juce::var&)> replyJsonOnly;
};
