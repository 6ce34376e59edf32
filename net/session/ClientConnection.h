#pragma once

#include "net/session/SessionRequest.h"
#include "net/session/SessionServer.h"

#include <atomic>
#include <optional>
#include <string>

/** One accepted socket of the session server, on its own thread: it reads one HTTP request,
    answers it and closes, or, for an admitted WebSocket upgrade, runs the message loop until
    the session ends. The accept thread creates, starts and reaps it. */
class SessionServer::ClientConnection : public juce::Thread
{
public:
    ClientConnection (SessionServer& owner, std::unique_ptr<juce::StreamingSocket> socket);
    ~ClientConnection() override;

    /** Any thread: queues a text for the device and wakes its thread to send it now; past 64
        waiting texts the oldest goes. */
    void enqueueText (const juce::String& text);

    static constexpr int maxOutbox = 64;

    /** Where the viewer files live, fixed for the process; empty when there are none. */
    static juce::File getViewerDistDir();

    SessionServer& owner;
    std::unique_ptr<juce::StreamingSocket> socket;
    const juce::String clientId;
    const std::string remoteAddress;   // fixed at accept: the capacity rules read it from the accept thread

    // Written on the connection's thread before `requested` is set, read by others after it
    // under the connections lock; the lock (held by the writer too) orders them.
    juce::String clientName;
    juce::String role { "viewer" };
    juce::String deviceId;
    juce::String clientIp;
    juce::String clientOrigin;   // the page's origin; empty for a native client

    std::atomic<bool> connected { false };
    std::atomic<bool> approved { false };
    std::atomic<bool> closing { false };
    std::atomic<bool> webSocketOpen { false };
    std::atomic<bool> requested { false };
    /** Set under the connections lock when the admission gives this connection a session's
        place, before the upgrade is answered: a second handshake judged meanwhile counts it. */
    std::atomic<bool> holdsSessionSlot { false };
    std::atomic<juce::uint32> approvedAtMs { 0 };

private:
    void run() override;
    bool performHandshake();
    bool admitWebSocket (const std::string& givenCode, const juce::String& key);
    void serveAuthRequiredPage (bool wrongCode);
    void serveDemasiadosIntentosPage();
    void serveChordViewerPage (const juce::String& token);
    void send404();
    bool serveStaticFile (const juce::String& path);
    void recordWrongCode (double nowMs);

    bool shouldGiveUp() const;
    bool codelessDeadlinePassed() const;
    bool unapprovedDeadlinePassed() const;
    bool originAllowed (const corvantix::net::SessionRequest& request) const;
    /** This address's block, or, for a request that gives a code, the block across all. */
    bool wrongCodesBlocked (double nowMs, bool withCode) const;
    /** Whether an open session may join now, closing an unapproved one to make room if fair. */
    bool makeRoomForSession();
    /** Up to `ms` for the device to send or for a queued text: 1 when the socket has input
        (or hung up), 0 when woken or timed out, -1 on a socket fault. */
    int waitForInputOrOutbox (int ms);
    std::optional<juce::String> readWebSocketFrame();
    bool leerExacto (void* buffer, int count);
    bool writeFrame (unsigned char opcode, const char* data, int length);
    bool writeAll (const void* data, int length);
    bool writeText (const std::string& bytes);
    bool flushOutbox();
    void handleClientMessage (const juce::String& text);
    void identify (const juce::var& message);
    void postRemoteCommand (const juce::var& message);
    void closeWith (uint16_t code);

    static std::atomic<int> nextClientNum;

    bool identified = false;
    bool codeless = false;
    juce::String fixedRole;
    juce::uint32 openedAtMs = 0;
    bool stateRequested = false;
    juce::uint32 lastStateMs = 0;
    bool versionsRequested = false;
    juce::uint32 lastVersionsMs = 0;
    std::string fragments;       // a fragmented message being joined
    bool inFragmentedMessage = false;

    juce::StringArray outbox;
    juce::CriticalSection outboxLock;
    int wakeFd = -1;   // an eventfd the enqueuers bump; the connection's thread polls it beside the socket

    JUCE_DECLARE_NON_COPYABLE (ClientConnection)
};
