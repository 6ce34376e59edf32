#pragma once

#include "bridge/ActionTable.h"

#include <functional>

class SessionServer;
class SessionDiscovery;
class SessionClientNative;

/** What the local-network session commands need of their owner. */
class SessionCommandsHost
{
public:
    virtual ~SessionCommandsHost() = default;
    virtual SessionServer& sessionServer() = 0;
    virtual SessionDiscovery& sessionDiscovery() = 0;
    virtual SessionClientNative& sessionClient() = 0;
    /** Runs the task on the message thread after the current dispatch. */
    virtual void post (std::function<void()> task) = 0;
    /** The flags the discovery announcements carry. */
    virtual void setAnnouncedAcceptsControl (bool accepts) = 0;
    virtual void setAnnouncedLiveEvent (const juce::String& liveId, bool liveIsSetlist, bool open) = 0;
    /** A reply that goes to the page as JSON only. */
    virtual void replyJson (const juce::var& message) = 0;
};

/** {"type", "data"}: a message the program builds for the phones, in the framework's layout. */
juce::String phoneMessage (const char* type, const juce::var& data);
/** The answer to a phone's command, from the page's SESSION_COMMAND_RESULT. */
juce::String phoneCommandResult (const juce::var& message);

/** Starting and stopping the session server, admitting and dismissing devices, pushing the
    performance to them, opening the code-less doors, finding other hosts and joining one. */
void registerSessionCommandHandlers (ActionTable& table, SessionCommandsHost& host);
