/*
 * Runs a local-network session server: one accept thread takes sockets, hands each to a
 * ClientConnection with its own thread, and does the periodic work between accepts. Front-end
 * calls find connections by clientId or role and queue frames on them; sendLoop is woken for what
 * a socket could not take at once. The latest messages are kept under retainedLock so that devices
 * joining late can be brought up to date. State is split among several locks, and the methods here
 * take them one after another, never nested. Stopping has a fixed order: accept thread,
 * connections, send loop, then listener.
 */
#include "net/session/SessionServer.h"
#include "platform/json/JsonWriter.h"

#include "net/session/AccessCode.h"
#include "net/session/ClientConnection.h"
#include "net/redundancy/Sockets.h"

#include "core/net/SlotShare.h"
#include "platform/json/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

namespace
{
juce::String compact (const juce::var& object)
{
    return corvantix::json::jsonText (object);
}

// The var takes a counted reference to the new object, so nothing has to delete it. The result
// carries a single property, as in the KICKED, REJECTED and SESSION_ENDED messages.
juce::var typeOnly (const char* type)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", type);
    return juce::var (o);
}

// Unsigned subtraction keeps this right when the millisecond counter wraps: since 4294967290 and
// now 10 give 16 ms elapsed, where comparing now with since + ms could go wrong.
bool elapsedSince (juce::uint32 since, juce::uint32 now, juce::uint32 ms)
{
    return now - since >= ms;
}
} // namespace

SessionServer::SessionServer() : juce::Thread ("SessionServerAccept")
{
    // Every interface unless the machine says otherwise (test rigs keep it on loopback).
    const auto address = corvantix::json::environmentText ("CORVANTIX_SESSION_LISTEN_ADDRESS");
    if (address.isNotEmpty())
        listenAddress = address;
}

SessionServer::~SessionServer()
{
    stopServer();
}

void SessionServer::log (const juce::String& line) const
{
    juce::Logger::writeToLog (line);
}

// Takes effect at the next startServer, which copies the address before it binds; a listener
// already open stays where it is.
void SessionServer::setListenAddress (const juce::String& address)
{
    const juce::ScopedLock sl (settingsLock);
    listenAddress = address;
}

juce::String SessionServer::generateAccessToken()
{
    return juce::String (corvantix::net::newAccessCode());
}

bool SessionServer::tokensMatch (const juce::String& expected, const juce::String& given)
{
    return corvantix::net::codesMatch (expected.toStdString(), given.toStdString());
}

// Only IPv4 addresses are gathered (the false argument leaves IPv6 out) and pickLocalAddress
// chooses among their texts. checkNetwork allows for an empty or loopback result.
juce::String SessionServer::getLocalIP()
{
    juce::Array<juce::IPAddress> all;
    juce::IPAddress::findAllAddresses (all, false);
    std::vector<std::string> texts;
    for (const auto& a : all)
        texts.push_back (a.toString().toStdString());
    return juce::String (corvantix::net::pickLocalAddress (texts));
}

juce::StringArray SessionServer::getLanAddresses()
{
    juce::StringArray out;
    // rfind with position 0 can match only at the start, so it tests for the prefix without
    // searching the whole text. Loopback is thus excluded both by the interface's flag and by its
    // address.
    for (const auto& i : corvantix::redundancy::net::interfacesIPv4())
        if (! i.loopback && i.address.rfind ("127.", 0) != 0 && i.address != "0.0.0.0")
            out.addIfNotAlreadyThere (juce::String (i.address));
    return out;
}

// The budget shares wrongCodeLock with the device passes and the earlier codes, so rules can be
// changed while other threads use them.
void SessionServer::setPresupuestoDeFallos (corvantix::net::PresupuestoDeFallos::Reglas rules)
{
    const juce::ScopedLock sl (wrongCodeLock);
    wrongCodeBudget.cambiarReglas (rules);
}

void SessionServer::setOrigenPropio (std::function<bool (const std::string&)> check)
{
    const juce::ScopedLock sl (settingsLock);
    origenPropio = std::move (check);
}

int SessionServer::getPort() const
{
    const juce::ScopedLock sl (settingsLock);
    return port;
}

juce::String SessionServer::getAccessToken() const
{
    const juce::ScopedLock sl (settingsLock);
    return accessToken;
}

// The same keys are present whether running or not; when stopped the port is 0, the texts are
// empty and the address list has no entries. The access code is part of this message, so it should
// not be written to the log as it stands.
juce::var SessionServer::statusMessage (bool isRunning) const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "SESSION_SERVER_STATUS");
    o->setProperty ("running", isRunning);
    const juce::ScopedLock sl (settingsLock);
    o->setProperty ("port", isRunning ? port : 0);
    o->setProperty ("ip", isRunning ? lastIp : juce::String());
    juce::Array<juce::var> addresses;
    if (isRunning)
        for (const auto& a : lastAddresses)
            addresses.add (a);
    o->setProperty ("lanAddresses", addresses);
    o->setProperty ("mode", isRunning ? mode : juce::String());
    o->setProperty ("token", isRunning ? accessToken : juce::String());
    return juce::var (o);
}

// Prepares a fresh run before anything can connect: kept messages, doors, device passes and
// counters are cleared and a new code is issued, and only then is a port bound. The outcome is
// reported through statusMessage in both cases, so a caller learns of a failed bind from the
// report or from isRunning.
void SessionServer::startServer (int requestedPort, const juce::String& newMode)
{
    if (running)
    {
        // With the flag down, stopServer skips its status report, so a restart shows the page one
        // status, that of the new run, instead of a stop followed by a start.
        emitStopStatus = false;
        stopServer();
        emitStopStatus = true;
    }

    {
        // A rebuilt viewer is picked up by restarting the server.
        const juce::ScopedLock sl (viewerListLock);
        viewerList.reset();
        viewerListLoaded = false;
    }
    {
        const juce::ScopedLock sl (retainedLock);
        retainedBundle = retainedPosition = retainedControl = retainedVersions = {};
        retainedSection = retainedTransport = {};
    }
    // Doors do not survive a restart: stopServer closes them too, so whoever wants one open has to
    // open it again after each start.
    puertaDeLectores = puertaDelControl = puertaDeLasPantallas = false;
    {
        // A pass is good for one code: the new one is shown again to every device.
        const juce::ScopedLock sl (wrongCodeLock);
        devicePasses.olvidarTodos();
    }

    {
        // The page counts the devices turned away by each run.
        const juce::ScopedLock sl (turnedAwayLock);
        turnedAway = 0;
        turnedAwayUnreported = false;
    }

    juce::String address;
    {
        const juce::ScopedLock sl (settingsLock);
        mode = newMode;
        accessToken = generateAccessToken();
        address = listenAddress;
    }

    listener = std::make_unique<juce::StreamingSocket>();
    int bound = 0;
    // Up to five ports above the one asked for, never past the last port (nor past int).
    const int lastPort = requestedPort >= 1 && requestedPort <= 65535 ? juce::jmin (requestedPort + 5, 65535) : 0;
    // Asking for 8765 tries 8765 to 8770; asking for 65533 tries 65533 to 65535. A request outside
    // 1 to 65535 makes lastPort 0, so the loop body never runs and the start fails.
    for (int p = juce::jmax (requestedPort, 1); p <= lastPort && bound == 0; ++p)
        if (listener->createListener (p, address))
            bound = p;

    {
        // The port really bound is stored, since it may differ from the one asked for and devices
        // need the real one. After a failure the requested number stays here, though statusMessage
        // then gives 0.
        const juce::ScopedLock sl (settingsLock);
        port = bound != 0 ? bound : requestedPort;
    }

    if (bound != 0)
    {
        if (bound != requestedPort)
            log ("[SessionServer] El puerto " + juce::String (requestedPort) + " estaba ocupado; se uso el " + juce::String (bound) + ".");
        const auto ip = getLocalIP();
        const auto addresses = getLanAddresses();
        {
            // statusMessage reads these two, so they are filled before the report below;
            // checkNetwork later compares against them to notice a change.
            const juce::ScopedLock sl (settingsLock);
            lastIp = ip;
            lastAddresses = addresses;
        }
        // This must come before startThread: run() tests the flag on its first pass and would
        // leave at once if it were still false. The two timers are also set before the thread
        // exists, because from then on it uses them without a lock. The send loop is started first
        // so that it is there for the first connection.
        running = true;
        lastHeartbeatMs = lastIpCheckMs = juce::Time::getMillisecondCounter();
        sendLoop.start();
        startThread();
        report (statusMessage (true));
        // The code itself stays out of the log.
        log ("[SessionServer] Listening on " + ip + ":" + juce::String (bound) + " (token issued)");
        return;
    }

    log ("[SessionServer] No se pudo ligar ningun puerto entre " + juce::String (requestedPort) + " y " + juce::String (lastPort) + ".");
    listener.reset();
    {
        // With the code emptied, getAccessToken returns nothing for a run that never began, and a
        // later stopServer has no code to add to earlierCodes.
        const juce::ScopedLock sl (settingsLock);
        accessToken = {};
    }
    report (statusMessage (false));
}

// Returns immediately when the thread was never started, which lets stopServer run on an idle
// server. Otherwise it waits without limit, logging every two seconds, because the listener and
// the connections may be taken apart only once run() has returned.
void SessionServer::stopAcceptThread()
{
    // Never killed: the loop looks at its exit flag every 50 ms.
    signalThreadShouldExit();
    while (! waitForThreadToExit (2000))
        log ("[SessionServer] the accept thread is slow to finish; still waiting");
}

// Ends a run in stages: no more arrivals, a farewell to open sessions, a short grace period, then
// a wait for whatever is left. It also works when nothing is running, as when the destructor calls
// it.
void SessionServer::stopServer()
{
    running = false;
    puertaDeLectores = puertaDelControl = puertaDeLasPantallas = false;
    {
        const juce::ScopedLock sl (retainedLock);
        retainedBundle = retainedPosition = retainedControl = retainedVersions = {};
        retainedSection = retainedTransport = {};
    }

    // No new connection may arrive while the old ones are being ended.
    stopAcceptThread();

    const auto ended = ClientConnection::textFrame (compact (typeOnly ("SESSION_ENDED")));
    {
        const juce::ScopedLock sl (connectionsLock);
        for (auto& c : connections)
        {
            // Only a connection that has finished its handshake can understand a WebSocket frame;
            // the others are just asked to close.
            if (c->webSocketOpen)
                c->enqueueFrame (ended);
            c->requestClose();
        }
    }
    sendLoop.wake();

    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        bool anyRunning = false;
        {
            const juce::ScopedLock sl (connectionsLock);
            for (auto& c : connections)
                anyRunning = anyRunning || c->isThreadRunning();
        }
        // The 300 ms are shared by all the connections, not granted to each. Those that finish
        // early end the wait early; the rest are told to exit below.
        if (! anyRunning || juce::Time::getMillisecondCounter() - start >= 300)
            break;
        juce::Thread::sleep (10);
    }

    // The connections are moved out under the lock but destroyed after it is released. Destruction
    // waits for their threads, and waiting with connectionsLock held would deadlock with a thread
    // that was itself waiting for that lock.
    std::vector<std::unique_ptr<ClientConnection>> finished;
    {
        const juce::ScopedLock sl (connectionsLock);
        for (auto& c : connections)
            c->signalThreadShouldExit();
        finished.swap (connections);
    }
    finished.clear(); // each destructor waits for its thread
    // Stopping this earlier would leave the farewell frames unsent and take the loop away from
    // connections still registered with it.
    sendLoop.stop();   // every connection has left it

    if (listener != nullptr)
        listener->close();
    listener.reset();

    juce::String endedCode;
    {
        // The code is copied out and cleared under settingsLock, then stored under wrongCodeLock,
        // so the two locks are never held together.
        const juce::ScopedLock sl (settingsLock);
        endedCode = accessToken;
        accessToken = {};
    }
    if (endedCode.isNotEmpty())
    {
        // Devices left open on this run's code are told it expired, not counted as guessing.
        const juce::ScopedLock sl (wrongCodeLock);
        // Newest at the back, oldest dropped from the front: after a seventeenth run the first
        // run's code is forgotten, and wasEarlierCode no longer recognises it.
        earlierCodes.push_back (endedCode.toStdString());
        while (earlierCodes.size() > 16)
            earlierCodes.pop_front();
    }

    if (emitStopStatus)
        report (statusMessage (false));
    log ("[SessionServer] Stopped");
}

// The 50 ms wait for a connection also paces the loop, so the tasks below run about twenty times a
// second on an idle server and each limits its own rate. They share this one thread, which is why
// lastTrimMs and the heartbeat and network timers need no lock while it runs. A long stay in
// acceptOne delays them all.
void SessionServer::run()
{
    while (! threadShouldExit() && running)
    {
        if (listener->waitUntilReady (true, 50) == 1)
            acceptOne();
        reapFinished();
        sendHeartbeat();
        checkNetwork();
        reportTurnedAway();
    }
}

// Only the latest address is kept, while the count covers each refusal. Called by other threads,
// it leaves the reporting to the accept thread.
void SessionServer::noteTurnedAway (const std::string& address)
{
    const juce::ScopedLock sl (turnedAwayLock);
    ++turnedAway;
    lastTurnedAwayFrom = address;
    turnedAwayUnreported = true;
}

// Refusals are merged: with a report at 5000 ms and more refusals at 5200 and 5700, the next goes
// out from 6000 on, naming the last address and the total for the run. A refusal is not lost by
// waiting, because turnedAwayUnreported stays set until a report is made.
void SessionServer::reportTurnedAway()
{
    juce::DynamicObject::Ptr o;
    {
        const juce::ScopedLock sl (turnedAwayLock);
        const auto now = juce::Time::getMillisecondCounter();
        // A device trying again and again makes one line a second at most on the page.
        if (! turnedAwayUnreported || (lastTurnedAwayReportMs != 0 && now - lastTurnedAwayReportMs < 1000))
            return;
        turnedAwayUnreported = false;
        // Zero means that no report has been made yet, so a counter reading of exactly 0 is stored
        // as 1.
        lastTurnedAwayReportMs = now == 0 ? 1 : now;
        o = new juce::DynamicObject();
        o->setProperty ("action", "SESSION_CLIENT_TURNED_AWAY");
        o->setProperty ("clientIp", juce::String (lastTurnedAwayFrom));
        o->setProperty ("reason", "full");
        o->setProperty ("turnedAway", turnedAway);
        o->setProperty ("capacity", maxOpenSessions + 1);
    }
    // Sent after turnedAwayLock is released, so a slow receiver cannot hold up threads calling
    // noteTurnedAway. The Ptr keeps the object alive between the two scopes.
    report (juce::var (o.get()));
}

// Runs on the accept thread. It first makes room among the sockets still in their handshake, then
// waits for a thread to be available under the cap, and only then creates the connection.
void SessionServer::acceptOne()
{
    std::unique_ptr<juce::StreamingSocket> socket (listener->waitForNextConnection());
    if (socket == nullptr)
        return;

    {
        // Open sessions are judged when the newcomer has shown its code (admission), which
        // tells a device that finds no place that the session is full.
        std::vector<std::string> pending;
        // Runs parallel to pending: the same index means the same connection in both. New
        // connections are appended and removals keep the order, so both lists go from oldest to
        // newest. The raw pointers are valid only while connectionsLock is held.
        std::vector<ClientConnection*> pendingConnections;
        const auto from = socket->getHostName().toStdString();
        const juce::ScopedLock sl (connectionsLock);
        for (auto& c : connections)
        {
            if (! c->connected || c->closing)
                continue;
            if (! c->webSocketOpen && ! c->holdsSessionSlot)   // one that showed its code is past this stage
            {
                pending.push_back (c->remoteAddress);
                pendingConnections.push_back (c.get());
            }
        }
        // Asked only as far as the choice needs: each answer peeks at a socket.
        const auto stalls = [&pendingConnections] (size_t i) { return pendingConnections[i]->stallsItsHandshake(); };
        const int give = corvantix::net::quienCedeElSitioConTope (pending, stalls, from, (size_t) maxPendingSockets, (size_t) maxPendingPerAddress);
        // A negative answer means that nobody has to give way. The one chosen is only told to end
        // here; reapFinished removes it once its thread has gone.
        if (give >= 0)
        {
            // Sockets that stall their request cannot keep a device out: the oldest staller goes.
            pendingConnections[(size_t) give]->signalThreadShouldExit();
            pendingConnections[(size_t) give]->requestClose();
            log ("[SessionServer] Handshake de " + juce::String (pending[(size_t) give]) + " cerrado para hacer sitio");
        }
    }

    // Those closed to make room end within moments; until they have, no thread is added, so
    // a flood holds no more threads than the places it can take. On a machine too busy for
    // them to end in time the newcomer is refused rather than given a thread past the cap.
    const auto waitFrom = juce::Time::getMillisecondCounter();
    // The cap is 48 + 15 + 4 = 67. Ended connections count until they are reaped, and reaping is
    // this thread's own job, so the loop has to call reapFinished itself or the number would never
    // fall.
    while (liveConnections() >= maxConnectionThreads)
    {
        reapFinished();
        if (liveConnections() < maxConnectionThreads)
            break;
        if (juce::Time::getMillisecondCounter() - waitFrom > 3000)
        {
            socket->close();
            log ("[SessionServer] Rejected connection (no place freed in time)");
            return;
        }
        juce::Thread::sleep (2);
    }

    auto connection = std::make_unique<ClientConnection> (*this, std::move (socket));
    // The pointer remains valid after the move into the list: only this thread removes entries
    // during a run, and stopServer waits for this thread before it empties the list. The
    // connection is listed before its thread starts, so calls that look it up by clientId can find
    // it from the beginning.
    auto* raw = connection.get();
    {
        const juce::ScopedLock sl (connectionsLock);
        connections.push_back (std::move (connection));
    }
    raw->startThread();
    log ("[SessionServer] New client connection: " + raw->clientId);
}

int SessionServer::liveConnections() const
{
    const juce::ScopedLock sl (connectionsLock);
    return (int) connections.size();
}

// Removes connections that are both disconnected and without a thread. They are collected under
// the lock, then destroyed and reported outside it.
void SessionServer::reapFinished()
{
    std::vector<std::unique_ptr<ClientConnection>> finished;
    {
        const juce::ScopedLock sl (connectionsLock);
        // Going from back to front, an erase shifts only entries already visited: with three
        // connections, erasing index 1 leaves index 0, the next to be checked, in place.
        for (auto i = connections.size(); i-- > 0;)
        {
            if (! connections[i]->connected && connections[i]->threadGone())
            {
                finished.push_back (std::move (connections[i]));
                connections.erase (connections.begin() + (std::ptrdiff_t) i);
            }
        }
    }
    for (auto& c : finished)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "SESSION_CLIENT_DISCONNECTED");
        // The id is copied into the event before the connection is destroyed on the next line; the
        // page hears of the departure only once the connection is gone.
        o->setProperty ("clientId", c->clientId);
        c.reset();
        report (juce::var (o));
    }
    // What the connections' threads held goes back to the system, not into idle arenas.
    // At most once a second: under a flood each trim would walk every arena again.
    const auto now = juce::Time::getMillisecondCounter();
    // The vector still holds its entries here, now null after the resets, so a non-empty one means
    // that something was reaped in this pass.
    if (! finished.empty() && now - lastTrimMs >= 1000)
    {
        lastTrimMs = now;
        ::malloc_trim (0);
    }
}

void SessionServer::sendHeartbeat()
{
    const auto now = juce::Time::getMillisecondCounter();
    // Nothing is sent until at least 2000 ms have passed; with passes up to 50 ms apart the real
    // interval is usually slightly longer.
    if (now - lastHeartbeatMs <= 1999)
        return;
    lastHeartbeatMs = now;
    // Built before connectionsLock is taken, since mensajeDeLatido takes retainedLock.
    const auto beat = ClientConnection::textFrame (mensajeDeLatido());
    bool leftForTheLoop = false;
    {
        const juce::ScopedLock sl (connectionsLock);
        for (auto& c : connections)
            if (c->approved)
                leftForTheLoop = c->enqueueFrame (beat) || leftForTheLoop;
    }
    if (leftForTheLoop)
        sendLoop.wake();
}

// At most every three seconds, compares the machine's addresses with those last reported and sends
// a new status if they differ.
void SessionServer::checkNetwork()
{
    const auto now = juce::Time::getMillisecondCounter();
    if (! elapsedSince (lastIpCheckMs, now, 3000))
        return;
    lastIpCheckMs = now;
    const auto ip = getLocalIP();
    const auto addresses = getLanAddresses();
    bool changed = false;
    {
        const juce::ScopedLock sl (settingsLock);
        // Losing the network, with an empty or loopback result, does not count as a move, so
        // lastIp keeps the last usable address. A change in the address list is still enough for a
        // report.
        const bool ipMoved = ip.isNotEmpty() && ip != "127.0.0.1" && ip != lastIp;
        changed = running && (ipMoved || addresses != lastAddresses);
        if (changed && ipMoved)
            lastIp = ip;
        if (changed)
            lastAddresses = addresses;
    }
    if (changed)
    {
        log ("[SessionServer] Cambio de red: ahora " + ip);
        report (statusMessage (true));
    }
}

// Reaches approved devices only; an empty role means all of them. The frame is encoded at the
// first match, so a message with no recipient costs no encoding.
void SessionServer::broadcastMessage (const juce::String& text, const juce::String& role)
{
    // Encoded once for every device it goes to; written at once where the socket has room,
    // and the send loop woken once for what is left.
    ClientConnection::FrameRef frame;
    bool leftForTheLoop = false;
    {
        const juce::ScopedLock sl (connectionsLock);
        for (auto& c : connections)
            if (c->approved && (role.isEmpty() || c->role == role))
            {
                if (frame == nullptr)
                    frame = ClientConnection::textFrame (text);
                // enqueueFrame must stand on the left of the ||. The other way round, the first
                // true would short-circuit the call and the remaining devices would get no frame.
                leftForTheLoop = c->enqueueFrame (frame) || leftForTheLoop;
            }
    }
    if (leftForTheLoop)
        sendLoop.wake();
}

// The text is kept even if no device receives it now. A key other than these three is broadcast
// without being kept.
void SessionServer::broadcastAndKeep (const juce::String& text, const juce::String& key, const juce::String& role)
{
    {
        const juce::ScopedLock sl (retainedLock);
        if (key == "bundle")
            retainedBundle = text;
        else if (key == "position")
            retainedPosition = text;
        else if (key == "control")
            retainedControl = text;
    }
    broadcastMessage (text, role);
}

void SessionServer::broadcastSection (const juce::String& text)
{
    {
        const juce::ScopedLock sl (retainedLock);
        retainedSection = text;
    }
    broadcastMessage (text, {});
}

void SessionServer::broadcastTransport (const juce::String& text)
{
    {
        const juce::ScopedLock sl (retainedLock);
        retainedTransport = text;
    }
    broadcastMessage (text, {});
}

bool SessionServer::wasEarlierCode (const std::string& code) const
{
    const juce::ScopedLock sl (wrongCodeLock);
    bool found = false;
    // The comparison comes before the ||, so every stored code is compared even after a match, and
    // the position of a match does not shorten the loop.
    for (const auto& c : earlierCodes)
        found = corvantix::net::codesMatch (c, code) || found;
    return found;
}

void SessionServer::guardarSinDifundir (const juce::String& text, const juce::String& key)
{
    if (key != "versions")
        return;
    const juce::ScopedLock sl (retainedLock);
    // The limit counts UTF-8 bytes, not characters. A text over one million bytes also clears the
    // previous one, so an outdated list is not served in its place.
    retainedVersions = text.getNumBytesAsUTF8() <= 1000000 ? text : juce::String();
}

juce::String SessionServer::versionesGuardadas() const
{
    const juce::ScopedLock sl (retainedLock);
    return retainedVersions;
}

juce::String SessionServer::mensajeDeLatido() const
{
    juce::String position;
    {
        const juce::ScopedLock sl (retainedLock);
        position = retainedPosition;
    }
    auto text = "{\"type\":\"HEARTBEAT\",\"v\":1,\"sello\":" + juce::String (juce::Time::currentTimeMillis());
    // The retained position goes in verbatim, but only when it is a JSON object: anything
    // else would make every heartbeat unreadable.
    if (position.isNotEmpty())
    {
        // The false argument turns off exceptions: broken text yields a discarded value and the
        // heartbeat goes out without a position. With a kept position of {"bar":3}, the message
        // ends in ,"position":{"bar":3}}.
        const auto parsed = nlohmann::json::parse (position.toStdString(), nullptr, false);
        if (! parsed.is_discarded() && parsed.is_object())
            text += ",\"position\":" + position;
    }
    return text + "}";
}

// The order is fixed: control (for the controller role only), bundle, position, transport,
// section. Whatever has not been kept is left out, so the list may be empty.
juce::StringArray SessionServer::retratoPara (const juce::String& role) const
{
    juce::StringArray out;
    const juce::ScopedLock sl (retainedLock);
    if (role == "controller" && retainedControl.isNotEmpty())
        out.add (retainedControl);
    if (retainedBundle.isNotEmpty())
        out.add (retainedBundle);
    if (retainedPosition.isNotEmpty())
        out.add (retainedPosition);
    // The song and the section the band is in, for a device that joins mid-song.
    if (retainedTransport.isNotEmpty())
        out.add (retainedTransport);
    if (retainedSection.isNotEmpty())
        out.add (retainedSection);
    return out;
}

// A stopped server yields just running = false, so readers must not expect the other keys. The
// addresses are looked up afresh instead of taken from the last status.
juce::var SessionServer::retratoDelServidor() const
{
    auto* o = new juce::DynamicObject();
    const bool isRunning = running;
    o->setProperty ("running", isRunning);
    if (! isRunning)
        return juce::var (o);

    {
        const juce::ScopedLock sl (settingsLock);
        o->setProperty ("port", port);
        o->setProperty ("token", accessToken);
        o->setProperty ("mode", mode);
    }
    o->setProperty ("ip", getLocalIP());
    juce::Array<juce::var> addresses;
    for (const auto& a : getLanAddresses())
        addresses.add (a);
    o->setProperty ("lanAddresses", addresses);
    o->setProperty ("puertaDelControl", puertaDelControl.load());
    o->setProperty ("puertaDeLectores", puertaDeLectores.load());
    o->setProperty ("puertaDeLasPantallas", puertaDeLasPantallas.load());

    juce::Array<juce::var> clientes;
    {
        const juce::ScopedLock sl (connectionsLock);
        for (auto& c : connections)
        {
            // Sessions waiting for approval are listed too, told apart by aprobado; those closing
            // or without a request yet are not.
            if (! c->requested || ! c->connected || c->closing)
                continue;
            auto* e = new juce::DynamicObject();
            const auto name = c->clientName.isEmpty() ? juce::String ("Dispositivo") : c->clientName;
            const auto utf8 = name.toRawUTF8();
            e->setProperty ("clientId", c->clientId);
            e->setProperty ("clientName", name);
            e->setProperty ("clientNameB64", juce::Base64::toBase64 (utf8, std::strlen (utf8)));
            e->setProperty ("role", c->role);
            e->setProperty ("deviceId", c->deviceId);
            e->setProperty ("ip", c->clientIp);
            e->setProperty ("aprobado", c->approved.load());
            // Widened to 64 bits because the counter is unsigned: a value above 2147483647 would
            // turn negative in a 32-bit int.
            e->setProperty ("aprobadoEnMs", (juce::int64) c->approvedAtMs.load());
            clientes.add (juce::var (e));
        }
    }
    o->setProperty ("clientes", clientes);
    return juce::var (o);
}

void SessionServer::approveClient (const juce::String& clientId, bool approveIt)
{
    if (approveIt)
    {
        approve (clientId, false);
        return;
    }
    // Done before connectionsLock is taken, because forgetApproval takes that lock and then
    // wrongCodeLock in turn.
    forgetApproval (clientId);
    const juce::ScopedLock sl (connectionsLock);
    for (auto& c : connections)
        if (c->clientId == clientId)
        {
            c->enqueueText (compact (typeOnly ("REJECTED")));
            c->requestClose();
            return;
        }
}

void SessionServer::approve (const juce::String& clientId, bool rejoined)
{
    // Where the band is (read before the connections lock: never both at once). The bundle and
    // the rest stay for whoever asks with REQUEST_STATE.
    juce::StringArray state;
    {
        const juce::ScopedLock sl (retainedLock);
        if (retainedTransport.isNotEmpty())
            state.add (retainedTransport);
        if (retainedSection.isNotEmpty())
            state.add (retainedSection);
    }

    juce::var connected;
    juce::String role;
    std::string pass, deviceId;
    {
        const juce::ScopedLock sl (connectionsLock);
        for (auto& c : connections)
        {
            if (c->clientId != clientId)
                continue;
            const auto now = juce::Time::getMillisecondCounter();
            // A counter reading of 0 is stored as 1, so an approved client never shows a time of
            // 0. The time is set before the flag, so a thread that sees approved also finds the
            // time in place.
            c->approvedAtMs = now == 0 ? 1u : now;
            c->approved = true;
            auto* a = new juce::DynamicObject();
            a->setProperty ("type", "APPROVED");
            a->setProperty ("role", c->role);
            a->setProperty ("v", 1);
            a->setProperty ("sello", juce::Time::currentTimeMillis());
            // Broadcasts and heartbeats need connectionsLock, held here since approved was set, so
            // none of them can be queued ahead of APPROVED.
            c->enqueueText (compact (juce::var (a)));
            // A device let in mid-song shows the song and section at once.
            for (const auto& retained : state)
                c->enqueueText (retained);

            auto* e = new juce::DynamicObject();
            e->setProperty ("action", "SESSION_CLIENT_CONNECTED");
            e->setProperty ("clientId", c->clientId);
            e->setProperty ("clientName", c->clientName.isEmpty() ? juce::String ("Dispositivo") : c->clientName);
            e->setProperty ("clientRole", c->role);
            e->setProperty ("deviceId", c->deviceId);
            if (rejoined)
                e->setProperty ("vuelve", true);   // let in before in this run: nobody was asked
            connected = juce::var (e);
            pass = c->approvalPass;
            deviceId = c->deviceId.toStdString();
            role = c->role;
            break;
        }
    }
    // No connection had this id, perhaps because the device left before the answer came; nothing
    // is remembered or reported.
    if (! connected.isObject())
        return;
    if (! pass.empty())
    {
        const juce::ScopedLock sl (wrongCodeLock);
        // Remembers the pass with its device and role. The values were copied out under
        // connectionsLock, since the connection may be gone by now.
        devicePasses.recordarAprobado (pass, deviceId, role.toStdString());
    }
    report (connected);
}

// Does nothing for an unknown id or a connection without a pass. The connection must still be
// listed, as the pass is read from it, so callers use this before closing it.
void SessionServer::forgetApproval (const juce::String& clientId)
{
    std::string pass;
    {
        const juce::ScopedLock sl (connectionsLock);
        for (auto& c : connections)
            if (c->clientId == clientId)
                pass = c->approvalPass;
    }
    if (pass.empty())
        return;
    const juce::ScopedLock sl (wrongCodeLock);
    devicePasses.olvidarAprobado (pass);
}

// Shared by dismissal and kicking, which differ only in the message type the device receives. Both
// withdraw the remembered approval.
void SessionServer::endClient (const juce::String& clientId, const char* type)
{
    forgetApproval (clientId);
    // What is queued goes out first; then the connection closes.
    const juce::ScopedLock sl (connectionsLock);
    for (auto& c : connections)
        if (c->clientId == clientId)
        {
            c->enqueueText (compact (typeOnly (type)));
            c->requestClose();
        }
}

void SessionServer::despedirCliente (const juce::String& clientId) { endClient (clientId, "SESSION_ENDED"); }

void SessionServer::kickClient (const juce::String& clientId) { endClient (clientId, "KICKED"); }

// Does not look at approved, so a waiting device can be written to as well. An unknown id drops
// the text without any sign to the caller.
void SessionServer::sendToClient (const juce::String& clientId, const juce::String& text)
{
    const juce::ScopedLock sl (connectionsLock);
    for (auto& c : connections)
        if (c->clientId == clientId)
            c->enqueueText (text);
}
