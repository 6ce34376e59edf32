#pragma once

#include "platform/EventSink.h"

#include <atomic>
#include <memory>

namespace corvantix::ws
{
/** A fresh "Sec-WebSocket-Key": 16 random bytes in base64. */
juce::String makeClientKey();
} // namespace corvantix::ws

/** Joins another host's local-network session as one WebSocket client on its own thread
    ("SessionClientWS"): the upgrade with the access code, the page's texts sent as masked
    frames, and every text received reported as "SESSION_WS_MESSAGE". Owned by the main
    component; `connect`, `sendText` and `disconnect` are called on the message thread. */
class SessionClientNative : public ReportsThroughSink, private juce::Thread
{
public:
    static constexpr int maxQueuedTexts = 64;
    static constexpr uint64_t maxIncomingFrameBytes = 1048576;

    SessionClientNative();
    ~SessionClientNative() override;

    /** Ends any current link, then starts a new one. */
    void connect (const juce::String& connectionId, const juce::String& host, int port, const juce::String& name, const juce::String& role,
                  const juce::String& token);
    /** Queued; the oldest go when more than 64 wait. */
    void sendText (const juce::String& text);
    /** Ends the link and forgets what was queued. */
    void disconnect();

    /** The request target the upgrade asks for (set by `connect`). */
    juce::String getRequestPath() const { return requestPath; }

    static int parseHttpStatus (const juce::String& header);
    /** The keys of "SESSION_WS_MESSAGE" for a text received (valid UTF-8, a NUL kept). */
    static void describeMessage (juce::DynamicObject& o, const std::string& utf8);
    static bool headerValueEquals (const juce::String& header, const juce::String& nameWithColon, const juce::String& expected);

private:
    void run() override;
    bool flushOutbox();
    bool writeAll (const void* data, size_t length);
    bool writeFrameMasked (int opcode, const void* bytes, size_t length);
    /** Reads exactly `length` bytes, first from what arrived behind the upgrade response. */
    bool readExactly (void* into, size_t length);
    bool readFrame (std::string& text);
    bool keepGoing() const { return ! threadShouldExit() && running; }
    void emitEvent (const char* action, std::function<void (juce::DynamicObject&)> filler = {});
    void emitClosed (const juce::String& reason, int httpStatus = 0);

    std::unique_ptr<juce::StreamingSocket> socket;
    juce::String connectionId, host, requestPath;
    int port = 0;
    std::atomic<bool> running { false };
    juce::StringArray outbox;
    juce::CriticalSection outboxLock;
    juce::MemoryBlock receiveBuffer;
};
