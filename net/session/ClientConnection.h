#pragma once

#include "net/session/OutboundQueue.h"
#include "net/session/SessionRequest.h"
#include "net/session/SessionServer.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

/** One accepted socket of the session server, on its own thread: it reads one HTTP request,
    answers it and closes, or, for an admitted WebSocket upgrade, reads the device's messages
    until the session ends. What goes to an open session is written by the server's send loop
    from the connection's queue. The accept thread creates, starts and reaps it. */
class SessionServer::ClientConnection : public juce::Thread
{
public:
    ClientConnection (SessionServer& owner, std::unique_ptr<juce::StreamingSocket> socket);
    ~ClientConnection() override;

    /** Any thread: queues a text for the device and wakes the send loop; past 64 waiting
        texts the oldest goes. */
    void enqueueText (const juce::String& text);
    using FrameRef = corvantix::net::OutboundQueue::Frame;
    /** Queues an encoded text frame without waking the loop: a broadcast wakes it once, if
        any device left something for it (true). */
    bool enqueueFrame (const FrameRef& frame);
    /** The text frame of a text, to queue to as many connections as it goes to. */
    static FrameRef textFrame (const juce::String& text);
    /** Any thread: the connection sends what is queued, then closes. */
    void requestClose();
    /** Whether its thread has finished and the system has taken it away: a thread that has
        left run() still holds its stack (and a sanitizer's tear-down) for a moment, and counts
        against the cap until then. */
    bool threadGone() const;
    /** The accept thread, under the connections lock, for one still in its handshake: whether
        it stalls, its request not all in (read or waiting in the socket) or its answer taken by
        nobody for a second. Only such a one is closed to make room: one whose request is in is
        answered within moments, even while its thread has not yet been given the processor. */
    bool stallsItsHandshake();

    static constexpr int maxOutbox = (int) corvantix::net::OutboundQueue::maxTexts;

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
    std::string approvalPass;    // the pass this session came with, for remembering its approval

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

    enum class CodeVerdict { none, blocked, right, wrong, unchecked, expired };
    /** Judges the code a request gives (and counts it when wrong). A device presenting its pass
        has its code checked past every limit; a new one is refused while its address is
        blocked, and once the budget across all addresses is spent its code is not checked at
        all: it waits for the person's approval. A right code from a new device earns it a pass. */
    CodeVerdict judgeCode (double nowMs, const std::string& code);
    /** The response with the pass header added when this request earned one. */
    std::string withPass (std::string response) const;

    /** Marks the socket closed under the head lock, then closes it. */
    void letGoOfSocket();
    bool shouldGiveUp() const;
    bool codelessDeadlinePassed() const;
    bool unapprovedDeadlinePassed() const;
    bool originAllowed (const corvantix::net::SessionRequest& request) const;
    /** Whether this address is blocked for wrong codes. */
    bool wrongCodesBlocked (double nowMs) const;
    /** Whether an open session may join now, closing an unapproved one to make room if fair. */
    bool makeRoomForSession();
    /** No place now: the upgrade is answered, so that the device can be told the session is
        full rather than find its socket closed, and the connection closes after telling it. */
    bool turnAway (const std::string& accept);
    /** Up to `ms` for the device to send or for a wake (a close asked, a failed write): 1 when
        the socket has input (or hung up), 0 when woken or timed out, -1 on a socket fault. */
    int waitForInputOrWake (int ms);
    std::optional<juce::String> readWebSocketFrame();
    bool leerExacto (void* buffer, int count);
    bool writeFrame (unsigned char opcode, const char* data, int length);
    bool writeAll (const void* data, int length);
    bool writeText (const std::string& bytes);
    /** Waits until the send loop has written what is queued, the device stalled past the
        write limit or the thread is asked to exit. */
    void drainOutbox();
    void handleClientMessage (const juce::String& text);
    void identify (const juce::var& message);
    void postRemoteCommand (const juce::var& message);
    void closeWith (uint16_t code);

    static std::atomic<int> nextClientNum;

    bool identified = false;
    bool codeless = false;
    bool uncheckedCode = false;   // admitted while the wrong-code budget was spent: never checked
    std::string presentedPass;    // the cookie's pass, when the request carried one
    std::string earnedPass;       // given to this device with the answer
    std::string sessionPass;      // the pass (shown or earned) that goes with a right code
    bool expiredCode = false;     // a code of an earlier run: the device is told, then closed
    bool sessionFull = false;     // no place for it now: the device is told, then closed
    juce::String fixedRole;
    juce::uint32 openedAtMs = 0;
    bool stateRequested = false;
    juce::uint32 lastStateMs = 0;
    bool versionsRequested = false;
    juce::uint32 lastVersionsMs = 0;
    std::string fragments;       // a fragmented message being joined
    bool inFragmentedMessage = false;

    // What was read of the request head, and the socket while open, for stallsItsHandshake.
    std::mutex headLock;
    std::string headTail;       // the last bytes read of it
    size_t headBytes = 0;
    std::atomic<bool> headIn { false };       // all of it read (or the device finished sending)
    std::atomic<bool> answerHeld { false };   // the answer waits on a device that takes none

    std::atomic<int> systemThreadId { 0 };   // the kernel's id of the thread, once run() starts

    int wakeFd = -1;   // an eventfd bumped for a close or a failed write; polled beside the socket
    corvantix::net::OutboundQueue outbound;

    JUCE_DECLARE_NON_COPYABLE (ClientConnection)
};
