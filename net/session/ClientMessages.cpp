/*
 * Runs one client's side of a WebSocket session: bytes from the socket become frames, frames
 * become text messages, and messages become state replies or events for the owner.
 * readWebSocketFrame builds on leerExacto and hands back text for handleClientMessage, which
 * refuses most requests until the client has identified itself and been approved. Output takes the
 * other way: frames are queued in outbound and the owner's send loop is woken to write them.
 * Closing is cooperative, since flags such as closing and connected are polled between short
 * waits, and drainOutbox gives queued frames time to leave.
 */
#include "net/session/ClientConnection.h"

#include "platform/json/PageJson.h"
#include "net/session/EntryRules.h"
#include "net/session/WebSocketFrame.h"
#include "platform/json/Utf8Text.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

bool SessionServer::ClientConnection::shouldGiveUp() const
{
    // Polled from the read loop between waits, so any of these conditions ends a blocked read
    // without another thread touching the socket.
    return threadShouldExit() || ! connected || closing || codelessDeadlinePassed();
}

// Returns true only with exactly count bytes in the buffer. TCP may deliver 8 bytes as 3 and then
// 5, so got marks where the next read continues. On false the buffer may be partly filled and must
// not be used.
bool SessionServer::ClientConnection::leerExacto (void* buffer, int count)
{
    auto* p = static_cast<char*> (buffer);
    int got = 0;
    while (got < count)
    {
        if (shouldGiveUp())
            return false;
        // The 50 ms limit bounds how long a silent client can delay the next look at shouldGiveUp.
        const auto ready = socket->waitUntilReady (true, 50);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        const auto n = socket->read (p + got, count - got, false);
        if (n <= 0)
            return false;
        // The read above does not block, so n may be less than was asked for; the loop asks again
        // for the rest.
        got += n;
    }
    return true;
}

// Only queues the close frame. Callers here return nullopt straight after it, and the frame leaves
// through the send loop.
void SessionServer::ClientConnection::closeWith (uint16_t code)
{
    const auto body = corvantix::ws::closeBody (code);
    writeFrame (corvantix::ws::close, body.data(), (int) body.size());
}

// Returns the next whole message, or nullopt when the connection should end. Pings and pongs yield
// "{}", which has no type and so does nothing in handleClientMessage. The pieces of a message live
// in members, not locals, because a ping between two pieces returns to the caller and a later call
// must carry on joining.
std::optional<juce::String> SessionServer::ClientConnection::readWebSocketFrame()
{
    for (;;)
    {
        uint8_t header[2];
        if (! leerExacto (header, 2))
            return std::nullopt;

        // The two bytes 0x81 0x85 give fin set, opcode 1 (text), masked, and length 5.
        const bool fin = (header[0] & 0x80) != 0;
        const uint8_t opcode = header[0] & 0x0f;
        const bool masked = (header[1] & 0x80) != 0;
        uint64_t length = header[1] & 0x7f;

        if (length == 126)
        {
            uint8_t ext[2];
            if (! leerExacto (ext, 2))
                return std::nullopt;
            // Lengths are big-endian: bytes 0x01 0x00 mean 256.
            length = (uint64_t (ext[0]) << 8) | ext[1];
        }
        else if (length == 127)
        {
            uint8_t ext[8];
            if (! leerExacto (ext, 8))
                return std::nullopt;
            length = 0;
            for (const auto b : ext)
                length = (length << 8) | b;
        }

        // A control frame (close, ping, pong) over 125 bytes or in pieces is a protocol error:
        // nothing large is ever echoed.
        if ((opcode & 0x08) != 0 && (length > 125 || ! fin))
        {
            closeWith (corvantix::ws::closeProtocolError);
            return std::nullopt;
        }

        // Checked before the payload is allocated and before the length is cast to int, because
        // the 64-bit form can announce far more than could be held.
        if (length > corvantix::ws::maxFrameBytes)
        {
            closeWith (corvantix::ws::closeTooBig);
            return std::nullopt;
        }

        // Every client frame must be masked; an unmasked one is a protocol error.
        if (! masked)
        {
            closeWith (corvantix::ws::closeProtocolError);
            return std::nullopt;
        }

        uint8_t key[4];
        if (! leerExacto (key, 4))
            return std::nullopt;

        // The spare byte keeps data() pointing at real storage when the length is zero. It is not
        // part of the message: the unmasking and the append below use length.
        std::vector<char> payload ((size_t) length + 1, 0);
        if (length > 0 && ! leerExacto (payload.data(), (int) length))
            return std::nullopt;
        corvantix::ws::applyMask (payload.data(), (size_t) length, key);

        switch (opcode)
        {
            case corvantix::ws::close:
            {
                // Answer the close with the device's own code, as the protocol asks.
                if (length >= 2)
                    writeFrame (corvantix::ws::close, payload.data(), 2);
                else
                    writeFrame (corvantix::ws::close, nullptr, 0);
                // The close reply is only queued at this point; ending the read tells the caller
                // that no more messages follow.
                return std::nullopt;
            }
            case corvantix::ws::pong:
                return juce::String ("{}");
            case corvantix::ws::ping:
                // The pong echoes the ping's payload, at most 125 bytes after the control frame
                // check above. Failure here means the outgoing queue has failed, so reading on is
                // pointless.
                if (! writeFrame (corvantix::ws::pong, payload.data(), (int) length))
                    return std::nullopt;
                return juce::String ("{}");
            default:
                break;
        }

        // Data frames: a fragmented message is joined, within the same size limit.
        if (opcode == corvantix::ws::continuation && ! inFragmentedMessage)
            return juce::String ("{}");
        // A frame that is not a continuation starts a new message, so pieces left from an earlier
        // one are dropped instead of being joined to it.
        if (opcode != corvantix::ws::continuation)
            fragments.clear();
        // Each frame has passed the limit alone; this bounds the sum, so many small pieces cannot
        // grow the buffer past it.
        if (fragments.size() + length > corvantix::ws::maxFrameBytes)
        {
            closeWith (corvantix::ws::closeTooBig);
            return std::nullopt;
        }
        fragments.append (payload.data(), (size_t) length);
        inFragmentedMessage = ! fin;
        if (! fin)
            continue;

        // Decoded only when the message is whole, because a multi-byte UTF-8 character may be
        // split between two frames.
        const auto text = corvantix::json::textFromUtf8Checked (fragments.data(), fragments.size());
        fragments.clear();
        return text;
    }
}

// True means the queue has not failed, not that the bytes were sent. The frame is encoded into its
// own string, so data need only live until this returns.
bool SessionServer::ClientConnection::writeFrame (unsigned char opcode, const char* data, int length)
{
    if (length < 0 || ! connected)
        return false;
    // Through the send loop, behind what is queued: frames never interleave on the socket.
    if (outbound.pushControl (std::make_shared<const std::string> (corvantix::ws::encodeServerFrame (opcode, data, (size_t) length))))
        owner.sendLoop.wake();
    return ! outbound.failed();
}

// The length is counted in bytes, as the frame header needs: "é" counts as 2. The result is shared
// and constant, so one encoding can be queued on several connections.
corvantix::net::OutboundQueue::Frame SessionServer::ClientConnection::textFrame (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return std::make_shared<const std::string> (corvantix::ws::encodeServerFrame (corvantix::ws::text, utf8, std::strlen (utf8)));
}

// Does not wake the send loop; the caller does that when this returns true, as enqueueText shows.
bool SessionServer::ClientConnection::enqueueFrame (const corvantix::net::OutboundQueue::Frame& frame)
{
    return outbound.pushText (frame);
}

void SessionServer::ClientConnection::enqueueText (const juce::String& text)
{
    if (enqueueFrame (textFrame (text)))
        owner.sendLoop.wake();
}

void SessionServer::ClientConnection::requestClose()
{
    // Set before the wake-up, so the thread that wakes already finds the flag.
    closing = true;
    // Never blocks: the counter only grows until the thread reads it.
    const uint64_t one = 1;
    if (wakeFd >= 0)
    {
        [[maybe_unused]] const auto ignored = ::write (wakeFd, &one, sizeof (one));
    }
}

// Returns 1 when the socket should be read, 0 on a timeout, a signal or a bare wake-up, and -1 on
// failure. After a 0 the caller cannot tell which of the three it was and should look at its flags
// again.
int SessionServer::ClientConnection::waitForInputOrWake (int ms)
{
    if (wakeFd < 0)
        return socket->waitUntilReady (true, ms);
    pollfd fds[2] = { { socket->getRawSocketHandle(), POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
    const auto n = ::poll (fds, 2, ms);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if ((fds[1].revents & POLLIN) != 0)
    {
        // Reading resets the counter, so several wake-ups collapse into one; left unread, it would
        // make the next poll return at once.
        uint64_t count = 0;
        [[maybe_unused]] const auto ignored = ::read (wakeFd, &count, sizeof (count));
    }
    if ((fds[0].revents & POLLNVAL) != 0)
        return -1;
    // A hang-up or error reads as input: the frame read then sees the end and closes.
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}

// Blocks until the queue is idle or the thread is told to exit. Without a wake descriptor it looks
// again every 5 ms; with one it sleeps up to 50 ms at a time and re-tests on each wake-up.
void SessionServer::ClientConnection::drainOutbox()
{
    outbound.drain();
    owner.sendLoop.wake();
    // The loop fails a device that takes no byte for its write limit, so this ends.
    while (! outbound.idle() && ! threadShouldExit())
    {
        pollfd wake { wakeFd, POLLIN, 0 };
        if (wakeFd < 0)
            juce::Thread::sleep (5);
        if (wakeFd < 0 || ::poll (&wake, 1, 50) <= 0)
            continue;
        uint64_t count = 0;
        [[maybe_unused]] const auto ignored = ::read (wakeFd, &count, sizeof (count));
    }
}

// Text that does not decode to an object, unknown types and requests the client's role does not
// allow are dropped without a reply. IDENTIFY counts once; the other types also need approval.
void SessionServer::ClientConnection::handleClientMessage (const juce::String& text)
{
    // Bounded reader: a device's text must not recurse the stack away.
    const auto decoded = corvantix::json::decodePageJson (text);
    const auto& message = decoded.value;
    if (! decoded.ok() || ! message.isObject())
        return;
    const auto type = message.getProperty ("type", {}).toString();
    const auto now = juce::Time::getMillisecondCounter();

    if (type == "IDENTIFY")
    {
        if (! identified)
            identify (message);
    }
    else if (type == "REQUEST_STATE" && approved)
    {
        // At most one state reply per second: with the last at 5000 ms, a request at 5900 is
        // dropped and one at 6000 is answered. The flag lets the first request through whatever
        // lastStateMs holds.
        if (stateRequested && now - lastStateMs < 1000)
            return;
        stateRequested = true;
        lastStateMs = now;
        juce::String myRole;
        {
            const juce::ScopedLock sl (owner.connectionsLock);
            // The role is copied under the lock that identify writes it under, so the lock is not
            // held while the state is gathered and queued.
            myRole = role;
        }
        for (const auto& retained : owner.retratoPara (myRole))
            enqueueText (retained);
    }
    else if (type == "REQUEST_VERSIONS" && approved && role == "viewer")
    {
        if (versionsRequested && now - lastVersionsMs < 2000)
            return;
        versionsRequested = true;
        // Stamped before the answer is known, so an empty answer also uses up the two seconds.
        lastVersionsMs = now;
        const auto versions = owner.versionesGuardadas();
        if (versions.isNotEmpty())
            enqueueText (versions);
    }
    else if ((type == "PROYECCION_COMANDO" && approved && role == "operador")
             || (type == "COMMAND" && approved && role == "controller"))
    {
        postRemoteCommand (message);
    }
}

// Expects message to be an object, which handleClientMessage has checked, as m is used without a
// null test. clientId comes from the connection and not from the message, so a client cannot speak
// under another's id.
void SessionServer::ClientConnection::postRemoteCommand (const juce::var& message)
{
    auto* e = new juce::DynamicObject();
    e->setProperty ("action", "SESSION_REMOTE_COMMAND");
    e->setProperty ("clientId", clientId);
    const auto* m = message.getDynamicObject();
    e->setProperty ("commandId", m->hasProperty ("commandId") ? m->getProperty ("commandId").toString() : juce::String());
    e->setProperty ("command", m->getProperty ("command"));
    owner.report (juce::var (e));
}

// Records who the client says it is, then either readmits it or reports a request for the person
// to decide. A connection without a code must first pass the door of its fixed role, looked up
// again here because it may have closed since the connection was made.
void SessionServer::ClientConnection::identify (const juce::var& message)
{
    if (codeless)
    {
        const bool doorOpen = fixedRole == "controller" ? owner.puertaDelControl.load()
                            : (fixedRole == "pantalla" || fixedRole == "operador") ? owner.puertaDeLasPantallas.load()
                                                                                  : owner.puertaDeLectores.load();
        if (! doorOpen)
        {
            owner.log ("[SessionServer] Conexion sin codigo cerrada: se presento con su puerta ya cerrada");
            closing = true;
            return;
        }
        // Only whether the answer is empty matters here; the role stored below is fixedRole, not
        // the one the client asked for.
        const auto fixed = corvantix::net::papelFijoSinCodigo (fixedRole.toStdString(), message.getProperty ("role", {}).toString().toStdString());
        if (fixed.empty())
        {
            owner.log ("[SessionServer] Conexion sin codigo cerrada: no tiene un papel que fijar");
            closing = true;
            return;
        }
    }

    // Set only after the codeless checks, and from here on a second IDENTIFY is ignored, so name,
    // role and id cannot be changed mid-session.
    identified = true;
    const auto* m = message.getDynamicObject();

    auto* e = new juce::DynamicObject();
    {
        const juce::ScopedLock sl (owner.connectionsLock);
        clientName = m->hasProperty ("name") ? m->getProperty ("name").toString().substring (0, 48) : juce::String();
        if (codeless)
            role = fixedRole;
        else if (m->hasProperty ("role"))
            role = m->getProperty ("role").toString();
        if (m->hasProperty ("deviceId"))
        {
            // Other characters are skipped, not refused: "ab c/1" becomes "abc1". This cleaned
            // form is the one compared when the device returns.
            juce::String clean;
            for (const auto c : m->getProperty ("deviceId").toString())
                if (clean.length() < 64 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                    clean += juce::String::charToString (c);
            deviceId = clean;
        }
        // Set in the same locked block as name, role and id, so a thread holding the lock never
        // sees a half-filled request.
        requested = true;
        approvalPass = sessionPass;

        e->setProperty ("action", "SESSION_CLIENT_REQUEST");
        e->setProperty ("clientId", clientId);
        e->setProperty ("clientName", clientName.isEmpty() ? juce::String ("Dispositivo") : clientName);
        e->setProperty ("requestedRole", role);
        e->setProperty ("deviceId", deviceId);
        e->setProperty ("clientIp", clientIp);
        // Where the device connects from: empty for a native client, else the page's origin.
        e->setProperty ("origin", clientOrigin);
        // Admitted while too many wrong codes came in: nobody checked its code, only the person decides.
        if (uncheckedCode)
            e->setProperty ("codigoSinComprobar", true);
    }

    // Wrapping the object gives it a reference-counted owner, so it is freed even when the early
    // return below skips the report.
    const juce::var event (e);
    // A device the person let in earlier in this run (its pass, its own id and role) comes
    // back by itself: a locked screen or a lost network is no new question on stage.
    bool rejoins = false;
    if (! codeless && ! sessionPass.empty())
    {
        // connectionsLock was released above and this lock ends before approve is called, so
        // neither is held during that call.
        const juce::ScopedLock sl (owner.wrongCodeLock);
        rejoins = owner.devicePasses.fueAprobado (sessionPass, deviceId.toStdString(), role.toStdString());
    }
    if (rejoins)
    {
        owner.log ("[SessionServer] Dispositivo ya aprobado en esta sesion: vuelve sin preguntar");
        owner.approve (clientId, true);
        return;
    }
    owner.report (event);
}
