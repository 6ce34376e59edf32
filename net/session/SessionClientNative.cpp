/*
 * Runs a WebSocket client on its own thread: connects, sends the HTTP upgrade, checks the answer,
 * then alternates between sending queued texts and reading frames. Other threads only fill the
 * outbox, under its lock; every socket read and write happens on the client's thread, so frames
 * can't mix. Results leave as events carrying the connection id. Connecting first tears down the
 * previous connection, and the fields the thread reads are changed only while it isn't running.
 * Passes received from hosts outlive a single connection, in a table shared by the whole process.
 */
#include "net/session/SessionClientNative.h"

#include "platform/json/TextBytes.h"

#include "net/session/AccessCode.h"
#include "net/session/DevicePasses.h"
#include "net/session/WebSocketFrame.h"
#include "platform/json/Utf8Text.h"

#include <cstring>
#include <map>
#include <mutex>

namespace
{
constexpr int connectTimeoutMs = 2500;
constexpr int writeWaitMs = 4000;
constexpr int pollMs = 50;
constexpr int headerWaitMs = 200;
constexpr int headerWaits = 3800; // counted in steps of 200: at most 20 waits
constexpr size_t maxHeaderBytes = 16384;

// Escaping keeps characters such as '&' or '=' in a name from being read as further query
// parameters.
juce::String escaped (const juce::String& value) { return juce::URL::addEscapeChars (value, true, true); }

/** The passes hosts gave this process, by "host:port": shown again at the next join, so that
    a host under a guessing attack still lets this machine back in at once. */
struct PasesRecibidos
{
    std::mutex lock;
    std::map<std::string, std::string> byHost;
};
// A local static is built once, on first use, even when several client threads arrive together.
// Its map must be used under its own lock.
PasesRecibidos& pasesRecibidos()
{
    static PasesRecibidos passes;
    return passes;
}
} // namespace

namespace corvantix::ws
{
juce::String makeClientKey()
{
    // The system's random source: the framework's shared generator is not safe across threads.
    uint8_t bytes[16];
    // 16 random bytes, which become 24 Base64 characters, as the WebSocket handshake asks.
    corvantix::net::randomBytes (bytes, sizeof (bytes));
    return juce::Base64::toBase64 (bytes, sizeof (bytes));
}
} // namespace corvantix::ws

SessionClientNative::SessionClientNative() : juce::Thread ("SessionClientWS") {}

SessionClientNative::~SessionClientNative() { disconnect(); }

void SessionClientNative::connect (const juce::String& id, const juce::String& toHost, int toPort, const juce::String& name,
                                   const juce::String& role, const juce::String& token)
{
    // Joins any earlier thread first, because the fields below are read by the thread without a
    // lock. For the same reason the thread is started last, when they are all set.
    disconnect();
    connectionId = id;
    host = toHost;
    port = toPort;
    requestPath = "/?name=" + escaped (name) + "&role=" + escaped (role);
    if (token.isNotEmpty())
        requestPath << "&token=" << escaped (token);
    running = true;
    socket = std::make_unique<juce::StreamingSocket>();
    startThread (juce::Thread::Priority::normal);
}

void SessionClientNative::sendText (const juce::String& text)
{
    const juce::ScopedLock l (outboxLock);
    outbox.add (text);
    // Past the limit the oldest texts go, so a stalled connection keeps the newest ones.
    while (outbox.size() > maxQueuedTexts)
        outbox.remove (0);
}

// Must not be called from the client's own thread, for instance out of an event handler running
// there: the wait below has no time limit and would wait for itself.
void SessionClientNative::disconnect()
{
    running = false;
    signalThreadShouldExit();
    // Every wait of the thread is short, so it ends promptly on its own; the socket is
    // closed only once nothing reads it.
    waitForThreadToExit (-1);
    if (socket != nullptr)
        socket->close();
    socket.reset();
    {
        const juce::ScopedLock l (outboxLock);
        // Texts not yet sent end with their connection. As connecting passes through here too, a
        // text queued before it is dropped and not sent to the new host.
        outbox.clear();
    }
    receiveBuffer.reset();
    // Cleared only after the join, so the thread's last events still carry the id.
    connectionId.clear();
}

// From "HTTP/1.1 101 Switching Protocols" it keeps what follows the first space, then what
// precedes the next, giving 101. A line without a space gives 0, which is refused like any status
// other than 101.
int SessionClientNative::parseHttpStatus (const juce::String& header)
{
    const auto firstLine = header.upToFirstOccurrenceOf ("\r\n", false, false);
    const auto rest = firstLine.fromFirstOccurrenceOf (" ", false, false).trim();
    return rest.upToFirstOccurrenceOf (" ", false, false).getIntValue();
}

bool SessionClientNative::headerValueEquals (const juce::String& header, const juce::String& nameWithColon, const juce::String& expected)
{
    // The first line with that name decides. The name is matched in any case but the value
    // exactly, since Base64 distinguishes case.
    for (const auto& line : juce::StringArray::fromLines (header))
        if (line.startsWithIgnoreCase (nameWithColon))
            return line.fromFirstOccurrenceOf (":", false, false).trim() == expected;
    return false;
}

void SessionClientNative::emitEvent (const char* action, std::function<void (juce::DynamicObject&)> filler)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    o->setProperty ("connectionId", connectionId);
    if (filler)
        filler (*o);
    // The object is reference counted: the var takes ownership here and frees it when the last
    // holder lets go.
    report (juce::var (o));
}

void SessionClientNative::emitClosed (const juce::String& reason, int httpStatus)
{
    emitEvent ("SESSION_WS_CLOSED", [&] (juce::DynamicObject& o)
    {
        o.setProperty ("reason", reason);
        // Left out when no HTTP answer was parsed, so its presence means the host replied with a
        // status.
        if (httpStatus > 0)
            o.setProperty ("httpStatus", httpStatus);
    });
}

bool SessionClientNative::writeAll (const void* data, size_t length)
{
    const auto* p = static_cast<const char*> (data);
    size_t done = 0;
    while (done < length)
    {
        // Writable within 4 s, looked at in short steps so a stop request is heard.
        int waited = 0;
        int ready = 0;
        // The wait starts from zero for each piece of at most 65536 bytes. A long message may
        // therefore take more than 4 s in all, as long as the socket accepts something within each
        // wait.
        while (keepGoing() && waited < writeWaitMs && (ready = socket->waitUntilReady (false, pollMs)) == 0)
            waited += pollMs;
        if (! keepGoing() || ready <= 0)
            return false;
        const int n = socket->write (p + done, (int) juce::jmin<size_t> (length - done, 65536));
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

bool SessionClientNative::writeFrameMasked (int opcode, const void* bytes, size_t length)
{
    std::string frame;
    // 14 is the largest header: 2 bytes, 8 of extended length and 4 of mask key.
    frame.reserve (length + 14);
    // The high bit marks a final fragment: each message goes out as one whole frame.
    frame.push_back ((char) (0x80 | (opcode & 0x0F)));
    if (length <= 125)
    {
        frame.push_back ((char) (0x80 | length));
    }
    else if (length <= 65535)
    {
        // 0xFE is the mask bit plus 126, which announces a two-byte length, high byte first: 300
        // bytes are written as 0xFE, 0x01, 0x2C. In the longer form 0xFF is the mask bit plus 127,
        // followed by eight bytes.
        frame.push_back ((char) 0xFE);
        frame.push_back ((char) ((length >> 8) & 0xFF));
        frame.push_back ((char) (length & 0xFF));
    }
    else
    {
        frame.push_back ((char) 0xFF);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back ((char) ((uint64_t (length) >> shift) & 0xFF));
    }
    uint8_t key[4];
    // The protocol requires a client to mask its frames, with a fresh key for each one. Masking
    // works on the copy in the frame, so the caller's bytes stay as they were.
    corvantix::net::randomBytes (key, sizeof (key));
    frame.append (reinterpret_cast<const char*> (key), 4);
    const size_t payloadAt = frame.size();
    frame.append (static_cast<const char*> (bytes), length);
    corvantix::ws::applyMask (frame.data() + payloadAt, length, key);
    return writeAll (frame.data(), frame.size());
}

bool SessionClientNative::readExactly (void* into, size_t length)
{
    auto* out = static_cast<char*> (into);
    // Bytes that arrived together with the handshake answer come first in the stream, so they are
    // used up before the socket is read.
    size_t have = juce::jmin (length, receiveBuffer.getSize());
    if (have > 0)
    {
        std::memcpy (out, receiveBuffer.getData(), have);
        receiveBuffer.removeSection (0, have);
    }
    while (have < length)
    {
        // There is no time limit, since a quiet host is normal; each 50 ms wait only gives a stop
        // request the chance to be noticed.
        if (! keepGoing())
            return false;
        const int ready = socket->waitUntilReady (true, pollMs);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        // The socket was reported readable, so reading no bytes means the other side closed.
        const int n = socket->read (out + have, (int) juce::jmin<size_t> (length - have, 65536), false);
        if (n < 1)
            return false;
        have += (size_t) n;
    }
    return true;
}

void SessionClientNative::describeMessage (juce::DynamicObject& o, const std::string& utf8)
{
    o.setProperty ("message", corvantix::json::textValueOfValidUtf8 (utf8));
    // Base64 of the very bytes in the text, beside the readable value. The text must already be
    // valid UTF-8, which the frame reader sees to.
    o.setProperty ("messageB64", juce::Base64::toBase64 (utf8.data(), utf8.size()));
}

// Returns false when the connection must end: a close frame, an oversized one, a failed read or
// pong, or a stop. A handled ping or pong yields "{}", which the main loop doesn't report.
bool SessionClientNative::readFrame (std::string& text)
{
    uint8_t head[2];
    if (! readExactly (head, 2))
        return false;
    const int opcode = head[0] & 0x0F;
    uint64_t length = head[1] & 0x7F;
    if (length == 126)
    {
        uint8_t b[2];
        if (! readExactly (b, 2))
            return false;
        // High byte first: 0x01 and 0x2C give 300.
        length = (uint64_t) ((b[0] << 8) | b[1]);
    }
    else if (length == 127)
    {
        uint8_t b[8];
        if (! readExactly (b, 8))
            return false;
        length = 0;
        for (auto x : b)
            length = (length << 8) | x;
    }
    // Checked for every form, not only the longest one: nothing above 1 MiB is read.
    if (length > maxIncomingFrameBytes)
        return false;
    uint8_t key[4] = {};
    // Hosts normally send unmasked frames; a masked one is decoded as well.
    const bool masked = (head[1] & 0x80) != 0;
    if (masked && ! readExactly (key, 4))
        return false;
    juce::MemoryBlock payload ((size_t) length);
    if (length > 0 && ! readExactly (payload.getData(), (size_t) length))
        return false;
    if (masked)
        corvantix::ws::applyMask (static_cast<char*> (payload.getData()), payload.getSize(), key);

    switch (opcode)
    {
        case corvantix::ws::close:
            return false;
        case corvantix::ws::pong:
            text = "{}";
            return true;
        case corvantix::ws::ping:
            text = "{}";
            // The pong returns the ping's payload unchanged, as the protocol asks. Writing here is
            // possible because reading and writing share this thread.
            return writeFrameMasked (corvantix::ws::pong, payload.getData(), payload.getSize());
        default:
        {
            // Every byte, a NUL character too: the page gets the text whole, or U+FFFD where
            // it is not UTF-8.
            const std::string_view bytes (static_cast<const char*> (payload.getData()), payload.getSize());
            text = corvantix::json::isUtf8Text (bytes) ? std::string (bytes) : corvantix::json::repairedUtf8 (bytes);
            return true;
        }
    }
}

bool SessionClientNative::flushOutbox()
{
    juce::StringArray texts;
    {
        const juce::ScopedLock l (outboxLock);
        if (outbox.isEmpty())
            return true;
        // The whole list is swapped out under the lock and written after it is released, so a
        // thread queuing text never waits for the network. If a write fails, the remaining texts
        // of this batch are lost with the connection.
        texts.swapWith (outbox);
    }
    for (const auto& t : texts)
        if (! writeFrameMasked (corvantix::ws::text, t.toRawUTF8(), t.getNumBytesAsUTF8()))
            return false;
    return true;
}

void SessionClientNative::run()
{
    if (socket == nullptr || ! socket->connect (host, port, connectTimeoutMs))
    {
        emitClosed ("connect-failed");
        return;
    }

    // Kept for later: the host's accept value is checked against this same key.
    const auto key = corvantix::ws::makeClientKey();
    juce::String request;
    request << "GET " << requestPath << " HTTP/1.1\r\n"
            << "Host: " << host << ":" << port << "\r\n"
            << "Upgrade: websocket\r\n"
            << "Connection: Upgrade\r\n"
            << "Sec-WebSocket-Key: " << key << "\r\n"
            << "Sec-WebSocket-Version: 13\r\n";
    // Passes are kept per host and port, so one is shown only to the address that gave it.
    const auto hostKey = (host + ":" + juce::String (port)).toStdString();
    {
        auto& passes = pasesRecibidos();
        const std::lock_guard<std::mutex> l (passes.lock);
        if (const auto it = passes.byHost.find (hostKey); it != passes.byHost.end())
            request << "Cookie: " << juce::String (std::string (corvantix::net::nombreDelPase)) << "=" << juce::String (it->second) << "\r\n";
    }
    request << "\r\n";
    if (! writeAll (request.toRawUTF8(), request.getNumBytesAsUTF8()))
    {
        emitClosed ("handshake-write-failed");
        return;
    }

    juce::MemoryBlock response;
    int headerEnd = -1;
    for (int counter = 0;; counter += headerWaitMs)
    {
        // The one exit without a closed event: a stop requested while waiting for the answer ends
        // the thread silently.
        if (threadShouldExit())
            return;
        const int ready = socket->waitUntilReady (true, headerWaitMs);
        if (ready > 0)
        {
            char chunk[2048];
            const int n = socket->read (chunk, (int) sizeof (chunk), false);
            if (n < 0)
            {
                emitClosed ("handshake-read-failed");
                return;
            }
            response.append (chunk, (size_t) n);
            const auto* data = static_cast<const char*> (response.getData());
            // The answer may come in pieces, so the search covers everything received so far and
            // finds an end mark split between two reads. Adding 3 to the index, not subtracting it
            // from the size, avoids wrapping when fewer than 3 bytes are there.
            for (size_t i = 0; i + 3 < response.getSize(); ++i)
                if (std::memcmp (data + i, "\r\n\r\n", 4) == 0)
                {
                    headerEnd = (int) i;
                    break;
                }
            if (headerEnd >= 0 || response.getSize() > maxHeaderBytes)
                break;
        }
        // Every turn costs a step, even one that brought bytes, so a host that trickles its answer
        // gets no more than 20 turns either.
        if (counter >= headerWaits)
            break;
    }
    if (headerEnd < 0)
    {
        emitClosed ("handshake-timeout");
        return;
    }

    const auto header = corvantix::json::textFromUtf8Checked (response.getData(), (size_t) headerEnd);
    const size_t behind = (size_t) headerEnd + 4;
    // A host may send its first frames right behind the header. With the end mark at 150 and 170
    // bytes received, the 16 bytes from 154 on are kept for the frame reader.
    receiveBuffer.replaceAll (static_cast<const char*> (response.getData()) + behind, response.getSize() - behind);

    const int status = parseHttpStatus (header);
    if (status != 101)
    {
        juce::Logger::writeToLog ("[SessionClientNative] Upgrade rechazado: HTTP " + juce::String (status));
        emitClosed ("upgrade-rejected", status);
        return;
    }
    // Shows that the other side speaks WebSocket and answered this request, not a cached or
    // unrelated one.
    if (! headerValueEquals (header, "Sec-WebSocket-Accept:", corvantix::ws::computeAcceptKey (key)))
    {
        emitClosed ("bad-accept-key");
        return;
    }

    // Stored only once the upgrade has been accepted and verified. A newer pass replaces the
    // earlier one for that host; an answer without a pass leaves it in place.
    if (const auto pass = corvantix::net::paseDeLaRespuesta (header.toStdString()); ! pass.empty())
    {
        auto& passes = pasesRecibidos();
        const std::lock_guard<std::mutex> l (passes.lock);
        passes.byHost[hostKey] = pass;
    }
    emitEvent ("SESSION_WS_OPEN");
    // The outbox is emptied before each read, so on a quiet connection a queued text waits about
    // 50 ms at most.
    while (keepGoing() && flushOutbox())
    {
        // Bytes already buffered don't make the socket readable, so waiting on it could leave a
        // complete frame unread until the host sent more.
        if (receiveBuffer.isEmpty())
        {
            const int ready = socket->waitUntilReady (true, pollMs);
            if (ready < 0)
                break;
            if (ready == 0)
                continue;
        }
        std::string text;
        if (! readFrame (text))
            break;
        if (! text.empty() && text != "{}")
            emitEvent ("SESSION_WS_MESSAGE", [&] (juce::DynamicObject& o) { describeMessage (o, text); });
    }
    // A last try for texts queued since the previous round, useful when the host sent a close
    // frame. After a stop request the write gives up at once, so this doesn't delay the join.
    flushOutbox();
    emitClosed ("closed");
}
