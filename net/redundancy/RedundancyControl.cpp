// The control channel: one authenticated TCP connection between the paired machines that
// carries the song, the front end's state and the role messages.
#include "net/redundancy/RedundancyThreads.h"

#include "core/net/SlotShare.h"
#include "net/redundancy/ControlJson.h"
#include "net/redundancy/Ports.h"
#include "platform/json/MessageNumbers.h"
#include "platform/json/PageJson.h"
#include "platform/json/Utf8Text.h"

#include <algorithm>
#include <poll.h>

using namespace corvantix::redundancy;
using detail::nowMs;
using detail::text;
using detail::u8;

namespace
{
constexpr int handshakeMs = 3000;   // a connection proves itself within this or is closed
// The idle limit spans four ping periods (8000 / 2000), so a link with nothing else to say stays
// up when a ping or two comes late.
constexpr int pingEveryMs = 2000;
constexpr int idleLimitMs = 8000;   // no authentic frame for this long: the connection is dead

// Fresh random bytes for each handshake, as hex because they travel inside JSON. Both proofs and
// the session key take the nonces, so a proof made for one connection does not fit the next.
std::string newNonce()
{
    uint8_t b[nonceSize];
    bytesAleatorios (b, sizeof b);
    return aHex (b, sizeof b);
}

// A peer's nonce must have the length newNonce() gives, two hex digits a byte, and must decode.
// The decoded bytes are dropped, as the proofs are computed from the text.
bool validNonce (const std::string& n)
{
    std::vector<uint8_t> bytes;
    return n.size() == nonceSize * 2 && desdeHex (n, bytes);
}

// The juce::var takes ownership of the raw object by reference count, so a caller must not use o
// after this call.
std::string jsonText (juce::DynamicObject* o)
{
    return jsonDeControl (juce::var (o));
}

// The handshake passes plain JSON through here; once a connection is adopted, writeControlFrame()
// passes sealed bytes instead.
bool writeFrame (net::TcpStream& s, const std::string& payload)
{
    const auto frame = encodeFrame (payload);
    return s.writeAll (frame.data(), frame.size(), 4000);
}

/** Reads until one frame is complete or the deadline passes. */
bool readFrame (net::TcpStream& s, FrameReader& reader, std::string& payload, int64_t deadline)
{
    uint8_t buffer[4096];
    while (true)
    {
        // Popped before any read, so a frame already in the reader is returned without waiting on
        // the socket.
        const auto r = reader.pop (payload, 65536);
        if (r == FrameReader::Taken)
            return true;
        if (r == FrameReader::Invalid)
            return false;
        // Worked out again on each pass, so a peer sending one byte at a time cannot stretch the
        // deadline: with 2900 of 3000 ms spent, the next wait is at most 100.
        const int64_t left = deadline - nowMs();
        if (left <= 0 || s.waitReadable ((int) left) <= 0)
            return false;
        const int n = s.readSome (buffer, sizeof buffer);
        // This result is not a failure: the loop goes back to waiting under the same deadline.
        if (n == -2)
            continue;
        if (n <= 0)
            return false;
        reader.feed (buffer, (size_t) n);
    }
}

bool proofMatches (const juce::var& message, const Key& expected)
{
    std::vector<uint8_t> proof;
    // The sizes are compared first because the comparison that follows takes expected.size() bytes
    // from both buffers.
    return desdeHex (text (message.getProperty ("proof", {}).toString()), proof) && proof.size() == expected.size()
           && igualesSinFiltrarTiempo (proof.data(), expected.data(), expected.size());
}
} // namespace

//==============================================================================
juce::String RedundancyEngine::controlMessage (const char* type, std::initializer_list<std::pair<const char*, juce::var>> members) const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", type);
    // Carried as a 64-bit integer; handleMessage() narrows it to uint32_t and ignores a message
    // whose token differs from its own.
    o->setProperty ("token", (juce::int64) pairing.tag);
    // Set last, so a member named "type" or "token" would replace the value given above.
    for (const auto& [k, v] : members)
        o->setProperty (k, v);
    return corvantix::json::textOfValidUtf8 (jsonDeControl (juce::var (o)));
}

// Callers only queue; the writer thread does the socket work. An urgent message discards
// everything still waiting and so is the next to leave, but it cannot overtake a frame the writer
// has already taken.
void RedundancyEngine::enqueueControlMessage (const juce::String& text, bool urgent)
{
    {
        const std::lock_guard<std::mutex> l (queueLock);
        if (urgent)
            controlQueue.clear();
        else if (controlQueue.size() >= 32)
        {
            // With 32 messages waiting, the 33rd pushes out the oldest. The log line is written
            // once and not again while overflowLogged stays set.
            controlQueue.pop_front();
            if (! std::exchange (overflowLogged, true))
                juce::Logger::writeToLog (u8 ("[Redundancy] Control: la cola se llen\xc3\xb3 \xe2\x80\x94 el compa\xc3\xb1" "ero no est\xc3\xa1 leyendo"));
        }
        controlQueue.push_back (text);
    }
    // The queue lock has been released by now, so this method never holds both locks. With no
    // writer thread the message simply stays queued.
    const std::lock_guard<std::mutex> l (threadPointerLock);
    if (writerThread != nullptr)
        writerThread->notify();
}

int RedundancyEngine::queuedMessages() const
{
    // A frame the writer has taken but not yet written still counts: the socket must stay up for it.
    const std::lock_guard<std::mutex> l (queueLock);
    return (int) controlQueue.size() + (frameInFlight ? 1 : 0);
}

void RedundancyEngine::ControlWriterThread::run()
{
    while (! threadShouldExit())
    {
        juce::String next;
        bool have = false;
        {
            const std::lock_guard<std::mutex> l (engine.queueLock);
            if (! engine.controlQueue.empty())
            {
                next = engine.controlQueue.front();
                engine.controlQueue.pop_front();
                // Set under the same lock as the pop, so queuedMessages() cannot see zero while a
                // message is between the queue and the socket.
                engine.frameInFlight = have = true;
            }
        }
        if (have)
        {
            // Written with no queue lock held: a slow peer delays this thread, while the others
            // can go on queueing.
            engine.writeControlFrame (next);
            const std::lock_guard<std::mutex> l (engine.queueLock);
            engine.frameInFlight = false;
        }
        else
            wait (200);
    }
}

// Runs on the writer thread. The local shared pointer keeps the connection alive during the write
// even if the control thread detaches it meanwhile.
void RedundancyEngine::writeControlFrame (const juce::String& message)
{
    // Dropped while no connection is up: nothing is kept for a later one.
    const auto connection = currentControl();
    if (connection == nullptr || connection->stream == nullptr)
        return;
    // Sealed only now, not when queued, because the seal belongs to the connection that is up at
    // this moment.
    const auto sealed = connection->writeSeal.sellar (message.toStdString());
    // Never a frame the peer refuses by closing the link.
    if (sealed.size() > maxFrameLength)
    {
        juce::Logger::writeToLog ("[Redundancy] Control: mensaje de " + juce::String ((juce::int64) sealed.size()) + " bytes no enviado (tope de la trama)");
        return;
    }
    // A failed write may leave part of a frame on the stream, after which the peer could not find
    // the start of the next one. The stream is shut down and the control thread, which reads it,
    // does the cleaning up.
    if (! writeFrame (*connection->stream, sealed))
        connection->stream->shutdown();
}

std::shared_ptr<RedundancyEngine::ControlConnection> RedundancyEngine::currentControl() const
{
    const std::lock_guard<std::mutex> l (socketLock);
    return controlSocket;
}

// The pointers are swapped under the lock, and the old stream is shut down after it is released. A
// thread still using the old connection holds its own shared pointer, so the object outlives this
// call. A null argument just detaches.
void RedundancyEngine::adoptControlSocket (std::shared_ptr<ControlConnection> connection)
{
    std::shared_ptr<ControlConnection> previous;
    {
        const std::lock_guard<std::mutex> l (socketLock);
        previous = std::exchange (controlSocket, std::move (connection));
    }
    if (previous != nullptr && previous->stream != nullptr)
        previous->stream->shutdown();
}   // freed when its last user lets go

void RedundancyEngine::detachControlSocket()
{
    adoptControlSocket (nullptr);
}

//==============================================================================
bool RedundancyEngine::fitsOneFrame (const juce::String& message, const char* type)
{
    // The peer closes the link on a longer frame: it is refused here, and the page told.
    const auto bytes = (size_t) message.getNumBytesAsUTF8() + tagSize;
    // The check takes the bare message size, while the byte count above adds the seal's tag, so
    // the figure told to the page can be set against maxFrameLength directly.
    if (cabeEnUnaTrama ((size_t) message.getNumBytesAsUTF8()))
        return true;
    const auto why = u8 ("No se envi\xc3\xb3 ") + type + ": " + juce::String ((juce::int64) bytes) + u8 (" bytes, m\xc3\xa1s de los ")
                     + juce::String ((juce::int64) maxFrameLength) + u8 (" que el compa\xc3\xb1" "ero acepta");
    juce::Logger::writeToLog ("[Redundancy] Control: " + why);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_ERROR");
    o->setProperty ("message", why);
    report (juce::var (o));
    return false;
}

// Measured before it is queued, so a message that could not be sent never pushes an older one out
// of a full queue.
void RedundancyEngine::enqueueFromPage (const char* type, const juce::String& message)
{
    if (fitsOneFrame (message, type))
        enqueueControlMessage (message, false);
}

void RedundancyEngine::sendState (const juce::String& state) { enqueueFromPage ("STATE", controlMessage ("STATE", { { "state", state } })); }
void RedundancyEngine::sendDocs (const juce::String& docs) { enqueueFromPage ("DOCS", controlMessage ("DOCS", { { "docs", docs } })); }
void RedundancyEngine::sendManifest (const juce::String& manifest) { enqueueFromPage ("MANIFEST", controlMessage ("MANIFEST", { { "manifest", manifest } })); }

void RedundancyEngine::sendSongNack (const juce::String& songId, const juce::String& title)
{
    enqueueFromPage ("SONG_NACK", controlMessage ("SONG_NACK", { { "songId", songId }, { "title", title } }));
}

// Both ids change under one lock and buildSongSync() copies both under it, so a SONG_SYNC never
// pairs a new setlist with the previous version.
void RedundancyEngine::setMountedIdentity (const juce::String& setlistId, const juce::String& versionId)
{
    const std::lock_guard<std::mutex> l (identityLock);
    mountedSetlistId = setlistId;
    mountedVersionId = versionId;
}

juce::String RedundancyEngine::buildSongSync()
{
    // One copy of the state serves the whole message, so song, tempo and position belong together.
    // With no current song the result is empty, which sendSongSync() takes as nothing to send.
    const auto state = audio.estado();
    if (state.songId.empty())
        return {};
    juce::String setlist, version;
    {
        const std::lock_guard<std::mutex> l (identityLock);
        setlist = mountedSetlistId;
        version = mountedVersionId;
    }
    // The position sent is the master transport's read position, not the positionSec of the same
    // state.
    return controlMessage ("SONG_SYNC", { { "songId", text (state.songId) }, { "bpm", state.bpm }, { "position", state.transportSec },
                                          { "isPlaying", state.playing }, { "setlistId", setlist }, { "versionId", version } });
}

void RedundancyEngine::ControlThread::sendSongSync()
{
    const auto message = engine.buildSongSync();
    if (message.isEmpty())
        return;
    engine.enqueueControlMessage (message, false);
    juce::Logger::writeToLog ("[Redundancy] Control: sent SONG_SYNC for " + text (engine.audio.estado().songId));
}

// Gives up the active role when the peer sends TAKEOVER. A machine already on standby returns at
// once, so a repeated TAKEOVER brings no second event or report.
void RedundancyEngine::cedeToPeer()
{
    if (role.load() == Role::Standby)
        return;
    // Changed first, on the calling thread. When this comes from runPrimary() by way of pump(),
    // the loop there ends after the current pass, the connection is dropped and run() chooses
    // again by the new role.
    role = Role::Standby;
    noteLinkEvent ("yield", u8 ("el compa\xc3\xb1" "ero tom\xc3\xb3 el control \xe2\x80\x94 cedimos"));
    // Posted as one step with the silence first, so the page hears of the yield only after the
    // output has been told to go quiet.
    post ([this]
    {
        audio.setStandbySilence (true);
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "REDUNDANCY_YIELDED");
        report (juce::var (o));
    });
    reportStatus (false);
}

// pump() calls this for each frame whose seal opened. A type with no branch here, PING among them,
// has no effect: a ping has done its work once pump() has noted the time.
void RedundancyEngine::handleMessage (const juce::String& json)
{
    const auto m = corvantix::json::decodePageJson (json).value;   // a peer's text: capped, no recursion
    if (! m.isObject())
        return;
    const auto token = (uint32_t) corvantix::json::toInt64 (m.getProperty ("token", {}));
    if (! tokensIguales (token, pairing.tag))
    {
        juce::Logger::writeToLog (u8 ("[Redundancy] Control: mensaje con token inv\xc3\xa1lido \xe2\x80\x94 ignorado"));
        return;
    }
    const auto type = m.getProperty ("type", {}).toString();
    auto field = [&m] (const char* k) { return m.getProperty (k, {}).toString(); };
    auto event = [] (const char* action) { auto* o = new juce::DynamicObject(); o->setProperty ("action", action); return o; };
    if (type == "SHUTDOWN")
    {
        juce::Logger::writeToLog ("[Redundancy] Control: peer sent graceful SHUTDOWN");
        // The peer says it is leaving, so promotion is asked for at once, without waiting for the
        // link to fall silent.
        promoteToActive ("peer_shutdown");
    }
    else if (type == "TAKEOVER")
    {
        juce::Logger::writeToLog (u8 ("[Redundancy] Control: el compa\xc3\xb1" "ero tom\xc3\xb3 el control \xe2\x80\x94 cedemos"));
        cedeToPeer();
    }
    else if (type == "SONG_SYNC")
    {
        juce::Logger::writeToLog ("[Redundancy] Control: received SONG_SYNC for " + field ("songId"));
        auto* o = event ("REDUNDANCY_SONG_SYNC");
        o->setProperty ("songId", field ("songId"));
        o->setProperty ("bpm", corvantix::json::toDouble (m.getProperty ("bpm", {})));
        o->setProperty ("position", corvantix::json::toDouble (m.getProperty ("position", {})));
        o->setProperty ("isPlaying", corvantix::json::toBool (m.getProperty ("isPlaying", {})));
        o->setProperty ("setlistId", field ("setlistId"));
        o->setProperty ("versionId", field ("versionId"));
        report (juce::var (o));
    }
    else if (type == "STATE" || type == "MANIFEST" || type == "DOCS")
    {
        // The three types differ only in their names; the content is handed to the page as text
        // and is not parsed here.
        const char* key = type == "STATE" ? "state" : (type == "MANIFEST" ? "manifest" : "docs");
        auto* o = event (type == "STATE" ? "REDUNDANCY_STATE_RECEIVED" : (type == "MANIFEST" ? "REDUNDANCY_MANIFEST_RECEIVED" : "REDUNDANCY_DOCS_RECEIVED"));
        o->setProperty (key, field (key));
        report (juce::var (o));
    }
    else if (type == "SONG_NACK")
    {
        auto* o = event ("REDUNDANCY_SONG_NACK_RECEIVED");
        o->setProperty ("songId", field ("songId"));
        o->setProperty ("title", field ("title"));
        report (juce::var (o));
    }
}

//==============================================================================
void RedundancyEngine::ControlThread::run()
{
    // Each role method returns when its role or pairing no longer holds, and the role is then read
    // afresh. A standby with no peer, or any other role, looks again every 100 ms; wait() gives
    // true when the thread is notified, and that ends it.
    while (! threadShouldExit() && engine.enabled.load())
    {
        const auto role = engine.role.load();
        if (role == Role::Primary)
            runPrimary();
        else if (role == Role::Standby && engine.peerConnected.load())
            runStandby();
        else if (wait (100))
            return;
    }
}

// Makes one read of at most 4096 bytes, then handles every complete frame. A read may bring
// several frames or part of one, and the remainder stays in the reader for the next call. False
// means the caller must drop the connection; nothing is closed here.
bool RedundancyEngine::ControlThread::pump (net::TcpStream& stream, SelloDeTramas& readSeal)
{
    uint8_t buffer[4096];
    const int n = stream.readSome (buffer, sizeof buffer);
    if (n == 0 || n == -1)
        return false;   // closed by the peer, or failed
    if (n > 0)
        reader.feed (buffer, (size_t) n);
    std::string payload;
    while (true)
    {
        const auto r = reader.pop (payload, maxFrameLength);
        if (r == FrameReader::NeedMore)
            return true;
        if (r == FrameReader::Invalid)
        {
            juce::Logger::writeToLog (u8 ("[Redundancy] Control: frame invalido (longitud imposible) \xe2\x80\x94 cerrando conexion"));
            return false;
        }
        std::string json;
        if (! readSeal.abrir (payload, json))
        {
            juce::Logger::writeToLog (u8 ("[Redundancy] Control: trama sin autenticar \xe2\x80\x94 cerrando conexion"));
            return false;
        }
        // Moved on only after the seal has opened, so bytes that prove nothing do not hold off the
        // idle limit.
        lastHeardMs = nowMs();
        engine.handleMessage (text (json));
    }
}

/** A connection the primary accepted that has not proved itself yet. */
struct RedundancyEngine::ControlThread::Pending
{
    // Owned here until the AUTH is accepted, then moved into a ControlConnection.
    std::unique_ptr<net::TcpStream> stream;
    FrameReader reader;
    int64_t deadline = 0;
    std::string clientNonce, serverNonce, clientId, from;
    // Tells which frame is due next: a HELLO while false, an AUTH once true.
    bool answered = false;
};

// One thread serves the listener, the live connection and the handshakes under way, with one
// poll() a pass. Its 100 ms limit means that role changes, deadlines and pings are looked at even
// while the sockets are quiet.
void RedundancyEngine::ControlThread::runPrimary()
{
    const int port = puertoDeCanal (Canal::Control, engine.offset);
    net::TcpListener listener;
    if (! listener.listenOn ({}, port))
    {
        engine.reportFatalError ("No se pudo abrir el puerto de control (" + juce::String (port) + u8 ("). \xc2\xbf" "Otra app lo est\xc3\xa1 usando?"));
        // Without this, run() would come straight back here and report the same failure again.
        signalThreadShouldExit();
        return;
    }
    std::vector<Pending> pending;
    std::shared_ptr<ControlConnection> current;
    SelloDeTramas readSeal;
    std::string syncedSong;
    // Kept outside the loop because classifyWait() needs the count from earlier passes to tell a
    // passing error from a sustained one.
    int errors = 0;
    const auto& myId = engine.pairing.instanceId;
    const auto macKey = engine.linkKeyNow();   // the paired link's; fixed while this thread runs

    auto dropCurrent = [&]
    {
        if (current == nullptr)
            return;
        // Another thread may have swapped the engine's connection already, and a newer one must be
        // left alone. In that case the swap has shut this stream down.
        if (engine.currentControl() == current)
            engine.detachControlSocket();
        current = nullptr;
    };

    while (! threadShouldExit() && engine.enabled.load() && engine.role.load() == Role::Primary)
    {
        // The order matters: the listener is entry 0, the live connection, when there is one,
        // entry 1, and the handshakes follow. The handshake entries only wake the poll, since each
        // of them is tried on every pass.
        std::vector<pollfd> fds { { listener.descriptor(), POLLIN, 0 } };
        if (current != nullptr)
            fds.push_back ({ current->stream->descriptor(), POLLIN, 0 });
        for (const auto& p : pending)
            fds.push_back ({ p.stream->descriptor(), POLLIN, 0 });
        const int w = ::poll (fds.data(), (nfds_t) fds.size(), 100);
        const auto c = classifyWait (w, errors, 3);
        if (c == WaitClass::SustainedError)
        {
            engine.reportFatalError (u8 ("Se perdi\xc3\xb3 el puerto de control (") + juce::String (port) + ").");
            signalThreadShouldExit();
            break;
        }
        if (w < 0)
        {
            // The pause keeps a poll() that fails at once from spinning until the error counts as
            // sustained.
            wait (20);
            continue;
        }
        const int64_t now = nowMs();

        if ((fds[0].revents & POLLIN) != 0)
            while (auto s = listener.accept())
            {
                const auto from = s->remoteAddress();
                bool known = false;
                {
                    const std::lock_guard<std::mutex> l (engine.peerLock);
                    known = std::find (engine.peerAddresses.begin(), engine.peerAddresses.end(), from) != engine.peerAddresses.end();
                }
                // While paired only the peer's addresses are served; a handful of handshakes at
                // most, and an address holding most of them gives way to another.
                if (engine.peerConnected.load() && ! known)
                    continue;
                std::vector<std::string> holders;
                for (const auto& h : pending)
                    holders.push_back (h.from);
                // Going by the branches below, -2 turns the newcomer away, 0 or more is the index
                // of the handshake that makes room for it, and any other value lets it in beside
                // the rest.
                const int give = corvantix::net::quienCedeElSitio (holders, from, 4);
                if (give == -2)
                    continue;
                if (give >= 0)
                    pending.erase (pending.begin() + give);
                Pending p;
                p.from = from;
                p.stream = std::move (s);
                // Fixed on arrival and not extended by traffic: a connection accepted at 50,000 is
                // dropped from 53,000 on unless it has proved itself.
                p.deadline = now + handshakeMs;
                pending.push_back (std::move (p));
            }

        if (current != nullptr)
        {
            // Entry 1 is still the live connection, because accepting changes only the pending
            // list. poll() reports POLLHUP and POLLERR unasked; they go to pump() too, whose read
            // finds out whether the stream has ended.
            const auto& r = fds[1].revents;
            if ((r & (POLLIN | POLLHUP | POLLERR)) != 0 && ! pump (*current->stream, readSeal))
            {
                juce::Logger::writeToLog ("[Redundancy] Control: peer disconnected");
                dropCurrent();
            }
        }

        // No step in the loop header: erasing an entry moves the next one into the same index.
        for (size_t i = 0; i < pending.size();)
        {
            auto& p = pending[i];
            bool keep = now < p.deadline;
            std::shared_ptr<ControlConnection> adopted;
            if (keep)
            {
                uint8_t buffer[4096];
                const int n = p.stream->readSome (buffer, sizeof buffer);
                if (n == 0 || n == -1)
                    keep = false;
                else if (n > 0)
                    p.reader.feed (buffer, (size_t) n);
                std::string payload;
                while (keep)
                {
                    // A connection still proving itself is held to frames of 65536 bytes; pump()
                    // applies maxFrameLength once it is adopted.
                    const auto r = p.reader.pop (payload, 65536);
                    if (r == FrameReader::NeedMore)
                        break;
                    if (r == FrameReader::Invalid)
                    {
                        keep = false;
                        break;
                    }
                    const auto m = corvantix::json::decodePageJson (std::string_view (payload)).value;
                    if (! p.answered)
                    {
                        p.clientNonce = text (m.getProperty ("nonce", {}).toString());
                        p.clientId = text (m.getProperty ("id", {}).toString());
                        // The first frame must be a HELLO with a well-formed nonce and an id.
                        // Anything else is closed without an answer.
                        if (m.getProperty ("type", {}).toString() != "HELLO" || ! validNonce (p.clientNonce) || p.clientId.empty())
                        {
                            keep = false;
                            break;
                        }
                        // Drawn for this connection alone. The proof takes both nonces and both
                        // ids, so the standby can check that it has reached its paired primary
                        // before it sends a proof of its own.
                        p.serverNonce = newNonce();
                        const auto proof = pruebaDelServidor (macKey, p.clientNonce, p.serverNonce, p.clientId, myId);
                        auto* answer = new juce::DynamicObject();
                        answer->setProperty ("type", "HELLO");
                        answer->setProperty ("id", text (myId));
                        answer->setProperty ("nonce", text (p.serverNonce));
                        answer->setProperty ("proof", text (aHex (proof.data(), proof.size())));
                        p.answered = true;
                        // A probe only asks whether this program is alive: the answer says so.
                        if (! writeFrame (*p.stream, jsonText (answer)) || (bool) m.getProperty ("probe", false))
                            keep = false;
                        // Goes round again because the AUTH may already be in the reader. After a
                        // probe or a failed write, keep is false and the loop ends here.
                        continue;
                    }
                    std::string peer;
                    {
                        const std::lock_guard<std::mutex> l (engine.peerLock);
                        peer = engine.peerId;
                    }
                    // Everything must hold at once: a peer is connected, the id from the HELLO is
                    // that peer's, and the proof fits the nonces of this same connection.
                    if (m.getProperty ("type", {}).toString() == "AUTH" && engine.peerConnected.load() && p.clientId == peer
                        && proofMatches (m, pruebaDelCliente (macKey, p.clientNonce, p.serverNonce, p.clientId, myId)))
                    {
                        const auto session = claveDeSesion (macKey, p.clientNonce, p.serverNonce);
                        adopted = std::make_shared<ControlConnection>();
                        adopted->stream = std::move (p.stream);
                        // The primary writes with true and reads with false, and runStandby() does
                        // the reverse. The two ends must stay opposite.
                        adopted->writeSeal = SelloDeTramas (session, true);
                        readSeal = SelloDeTramas (session, false);
                        // The reader moves along with the stream, since frames sent right after
                        // the AUTH may already be in it.
                        reader = std::move (p.reader);
                    }
                    // Reached on success and on failure alike: the second frame settles the
                    // handshake. On success the stream has moved out, so the entry erased below no
                    // longer owns it.
                    keep = false;
                    break;
                }
            }
            if (adopted != nullptr)
            {
                // A newer authentic connection of the peer replaces the old one.
                dropCurrent();
                // Assigned after dropCurrent(), which works on this variable and would otherwise
                // take down the new connection.
                current = adopted;
                engine.adoptControlSocket (adopted);
                lastHeardMs = lastPingMs = now;
                juce::Logger::writeToLog ("[Redundancy] Control: standby connected via TCP");
                // The standby learns the current song as soon as it connects. Recording the song
                // afterwards keeps the check further down from sending it a second time.
                sendSongSync();
                syncedSong = engine.audio.estado().songId;
                // Bytes that came in with the AUTH have already left the socket, so poll() would
                // not wake for them.
                if (reader.buffered() > 0 && ! pump (*current->stream, readSeal))
                    dropCurrent();
            }
            if (keep)
                ++i;
            else
                pending.erase (pending.begin() + (std::ptrdiff_t) i);
        }

        if (current != nullptr)
        {
            if (now - lastHeardMs > idleLimitMs)
            {
                juce::Logger::writeToLog (u8 ("[Redundancy] Control: sin noticias del compa\xc3\xb1" "ero \xe2\x80\x94 cerrando"));
                dropCurrent();
            }
            else
            {
                if (now - lastPingMs >= pingEveryMs)
                {
                    lastPingMs = now;
                    engine.enqueueControlMessage (engine.controlMessage ("PING", {}), false);
                }
                // A song change is mirrored within a wait or two.
                const auto song = engine.audio.estado().songId;
                // An empty id sends nothing and leaves syncedSong as it was: going from A to B
                // sends one SONG_SYNC, while going from A to no song and back to A sends none.
                if (! song.empty() && song != syncedSong)
                {
                    syncedSong = song;
                    sendSongSync();
                }
            }
        }
    }
    // However the loop ended, the live connection is closed before run() can start the other role;
    // unfinished handshakes go with the pending list.
    dropCurrent();
}

// Dials the primary, proves both sides, then serves the connection until it drops, and starts over
// while this machine is a paired standby. The dialling, the handshake and the serving all happen
// on this thread.
void RedundancyEngine::ControlThread::runStandby()
{
    // Failed attempts in a row, from which retryDelayMs() gives the wait. A new link key or a
    // session that came up sets it back to 0.
    int attempt = 0;
    const auto& myId = engine.pairing.instanceId;
    auto macKey = engine.linkKeyNow();   // the paired link's
    while (! threadShouldExit() && engine.enabled.load() && engine.role.load() == Role::Standby && engine.peerConnected.load())
    {
        // A session taken from the primary's heartbeats (it paired again under the one this
        // machine offered) is tried at once rather than after the back-off.
        for (const int64_t until = nowMs() + retryDelayMs (attempt); nowMs() < until && engine.linkKeyNow() == macKey;)
            if (wait ((int) std::clamp<int64_t> (until - nowMs(), 1, 100)))
            {
                // wait() gives true when the thread is notified, which is taken as a request to
                // stop; the exit flag keeps run() from calling this method again.
                signalThreadShouldExit();
                return;
            }
        // The key may have changed during the wait. The handshake must use the new one, as proofs
        // made with the old key would no longer match the primary's.
        if (engine.linkKeyNow() != macKey)
        {
            macKey = engine.linkKeyNow();
            attempt = 0;
        }
        std::string address, peer;
        {
            // Address and id are copied under one lock, so the id checked in the handshake goes
            // with the address that is dialled.
            const std::lock_guard<std::mutex> l (engine.peerLock);
            address = engine.peerAddress;
            peer = engine.peerId;
        }
        if (address.empty())
            return;
        // Without an announced port, the peer is assumed to use this machine's own offset: with an
        // offset of 10 that is 8770 + 1 + 10 = 8781.
        const int port = puertoDelPeer (Canal::Control, engine.peerControlPort.load(), puertoDeCanal (Canal::Control, engine.offset));
        auto stream = net::TcpStream::connect (address, port, 2500);
        bool connected = false;
        if (stream != nullptr)
        {
            const auto clientNonce = newNonce();
            auto* hello = new juce::DynamicObject();
            hello->setProperty ("type", "HELLO");
            hello->setProperty ("token", (juce::int64) engine.pairing.tag);
            hello->setProperty ("id", text (myId));
            hello->setProperty ("nonce", text (clientNonce));
            // With false, the primary keeps the connection open after its answer and waits for the
            // AUTH.
            hello->setProperty ("probe", false);
            // A reader of its own, because the thread's shared one may still hold bytes of an
            // earlier connection; it is replaced only once the handshake succeeds.
            FrameReader handshake;
            std::string payload;
            if (writeFrame (*stream, jsonText (hello)) && readFrame (*stream, handshake, payload, nowMs() + handshakeMs))
            {
                const auto answer = corvantix::json::decodePageJson (std::string_view (payload)).value;
                const auto serverNonce = text (answer.getProperty ("nonce", {}).toString());
                const auto serverId = text (answer.getProperty ("id", {}).toString());
                // The primary proves itself first: its id must be the paired peer's and its proof
                // must fit the nonce just sent. Otherwise no AUTH leaves this machine.
                if (answer.getProperty ("type", {}).toString() == "HELLO" && validNonce (serverNonce) && serverId == peer
                    && proofMatches (answer, pruebaDelServidor (macKey, clientNonce, serverNonce, myId, serverId)))
                {
                    const auto proof = pruebaDelCliente (macKey, clientNonce, serverNonce, myId, serverId);
                    auto* auth = new juce::DynamicObject();
                    auth->setProperty ("type", "AUTH");
                    auth->setProperty ("token", (juce::int64) engine.pairing.tag);
                    auth->setProperty ("proof", text (aHex (proof.data(), proof.size())));
                    if (writeFrame (*stream, jsonText (auth)))
                    {
                        const auto session = claveDeSesion (macKey, clientNonce, serverNonce);
                        auto connection = std::make_shared<ControlConnection>();
                        connection->stream = std::move (stream);
                        connection->writeSeal = SelloDeTramas (session, false);
                        SelloDeTramas readSeal (session, true);
                        reader = std::move (handshake);
                        // From here on the writer thread can pick up the connection, so its stream
                        // and write seal have to be in place beforehand.
                        engine.adoptControlSocket (connection);
                        connected = true;
                        juce::Logger::writeToLog ("[Redundancy] Control: connected to primary TCP");
                        // Paired with the false report after the loop, which every way out of the
                        // loop reaches.
                        engine.reportControlChannel (true);
                        lastHeardMs = lastPingMs = nowMs();
                        int errors = 0;
                        // Also ends when another thread detaches or replaces the connection, and
                        // not only when the stream fails.
                        while (! threadShouldExit() && engine.enabled.load() && engine.currentControl() == connection)
                        {
                            // The 500 ms limit bounds how late a ping, the idle check or a request
                            // to stop can be noticed on a quiet link.
                            const int w = connection->stream->waitReadable (500);
                            const auto c = classifyWait (w, errors, 3);
                            if (c == WaitClass::SustainedError)
                            {
                                juce::Logger::writeToLog (u8 ("[Redundancy] Control: socket en error sostenido \xe2\x80\x94 cerrando"));
                                break;
                            }
                            if (w < 0)
                                wait (20);
                            // Bytes left over from the handshake are handled even when the socket
                            // is quiet. A wait that failed is let pass until it counts as
                            // sustained.
                            if ((c == WaitClass::Ready || reader.buffered() > 0) && ! pump (*connection->stream, readSeal))
                            {
                                juce::Logger::writeToLog ("[Redundancy] Control: peer disconnected");
                                break;
                            }
                            const int64_t now = nowMs();
                            if (now - lastHeardMs > idleLimitMs)
                            {
                                juce::Logger::writeToLog (u8 ("[Redundancy] Control: sin noticias del compa\xc3\xb1" "ero \xe2\x80\x94 cerrando"));
                                break;
                            }
                            if (now - lastPingMs >= pingEveryMs)
                            {
                                lastPingMs = now;
                                // Queued and not written here, so that after the handshake the
                                // writer thread alone writes to the stream and uses its write
                                // seal.
                                engine.enqueueControlMessage (engine.controlMessage ("PING", {}), false);
                            }
                        }
                        engine.reportControlChannel (false);
                        // Only this connection is detached; if another has taken its place, that
                        // one stays up.
                        if (engine.currentControl() == connection)
                            engine.detachControlSocket();
                        if (! threadShouldExit())
                            juce::Logger::writeToLog (u8 ("[Redundancy] Control: canal ca\xc3\xad" "do \xe2\x80\x94 reintentando"));
                        // The session did come up, so the next attempt starts the back-off afresh.
                        attempt = 0;
                    }
                }
            }
        }
        if (! connected)
        {
            // Counts each failure alike, whether the connection, the handshake or the sending of
            // the AUTH failed. A session that came up and later dropped is not counted.
            ++attempt;
            if (attempt == 1)
                engine.noteLinkEvent ("reconnect", "no se pudo conectar a la primaria");
            // Only the first and fifth failures are logged, so a primary that stays away for long
            // does not fill the log.
            if (attempt == 1 || attempt == 5)
                juce::Logger::writeToLog ("[Redundancy] Control: no se pudo conectar a la primaria (intento " + juce::String (attempt) + ")");
        }
    }
}
