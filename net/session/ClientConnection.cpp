#include "net/session/ClientConnection.h"

#include "core/net/SlotShare.h"
#include "net/session/SessionPages.h"
#include "net/session/WebSocketFrame.h"
#include "platform/json/Utf8Text.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::atomic<int> SessionServer::ClientConnection::nextClientNum { 1 };

namespace
{
juce::String nameForConnection (std::atomic<int>& counter)
{
    return "WSClient_" + juce::String (counter.fetch_add (1));
}
} // namespace

SessionServer::ClientConnection::ClientConnection (SessionServer& server, std::unique_ptr<juce::StreamingSocket> s)
    : juce::Thread (nameForConnection (nextClientNum)),
      owner (server),
      socket (std::move (s)),
      clientId (juce::Uuid().toDashedString()),
      remoteAddress (socket->getHostName().toStdString()),
      wakeFd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC)),
      outbound (socket->getRawSocketHandle(), wakeFd)
{
    connected = true;
}

SessionServer::ClientConnection::~ClientConnection()
{
    // Never killed: every wait of the loop is short and looks at the exit flag.
    signalThreadShouldExit();
    while (! waitForThreadToExit (1000))
        owner.log ("[SessionServer] " + getThreadName() + " is slow to finish; still waiting");
    if (wakeFd >= 0)
        ::close (wakeFd);
}

bool SessionServer::ClientConnection::codelessDeadlinePassed() const
{
    return (codeless || uncheckedCode) && ! identified && webSocketOpen && juce::Time::getMillisecondCounter() - openedAtMs > 9999;
}

bool SessionServer::ClientConnection::unapprovedDeadlinePassed() const
{
    return webSocketOpen && ! approved && juce::Time::getMillisecondCounter() - openedAtMs > (juce::uint32) owner.unapprovedLimitMs.load();
}

bool SessionServer::ClientConnection::threadGone() const
{
    if (isThreadRunning())
        return false;
    const auto id = systemThreadId.load();
    // Signal 0 asks only whether the thread is still there.
    return id == 0 || (::tgkill (::getpid(), id, 0) != 0 && errno == ESRCH);
}

void SessionServer::ClientConnection::run()
{
    systemThreadId = (int) ::gettid();
    if (! performHandshake())
    {
        letGoOfSocket();
        return;
    }

    openedAtMs = juce::Time::getMillisecondCounter();
    webSocketOpen = true;
    owner.sendLoop.add (outbound);
    if (expiredCode)
    {
        // Not a guess: the device kept the code of a session that was restarted, and asks its
        // person for the new one rather than trying the old again.
        owner.log ("[SessionServer] Codigo de una sesion anterior: el dispositivo pide el nuevo");
        enqueueText ("{\"type\":\"CODE_EXPIRED\"}");
        requestClose();
    }
    if (sessionFull)
        enqueueText (juce::String (corvantix::net::sessionFullText()));

    while (! threadShouldExit() && connected)
    {
        if (outbound.failed() || closing)
            break;
        if (codelessDeadlinePassed())
            break;
        if (unapprovedDeadlinePassed())
        {
            owner.log ("[SessionServer] Sesion sin aprobar cerrada: nadie la aprobo a tiempo");
            enqueueText (juce::String (corvantix::net::sessionEndedText()));
            break;
        }
        // The short wait keeps the deadlines above looked at; a close asked ends it at once.
        const auto ready = waitForInputOrWake (50);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const auto text = readWebSocketFrame();
        if (! text)
            break;
        handleClientMessage (*text);
    }

    if (codeless && codelessDeadlinePassed())
        owner.log ("[SessionServer] Lector sin codigo cerrado: no se presento a tiempo");

    drainOutbox();
    // The loop lets go of the socket before it is closed.
    owner.sendLoop.remove (outbound);
    letGoOfSocket();
}

void SessionServer::ClientConnection::letGoOfSocket()
{
    {
        const std::lock_guard<std::mutex> l (headLock);
        connected = false;
    }
    socket->close();
}

bool SessionServer::ClientConnection::stallsItsHandshake()
{
    if (headIn)
        return answerHeld;
    const std::lock_guard<std::mutex> l (headLock);
    if (headIn || ! connected)
        return answerHeld;
    // What the device sent and its thread has not read yet: a thread not yet given the
    // processor on a busy machine must not cost a device that sent its request at once.
    char waiting[corvantix::net::maxRequestHeadBytes + 1];
    const int fd = socket->getRawSocketHandle();
    const auto got = ::recv (fd, waiting, sizeof (waiting), MSG_PEEK | MSG_DONTWAIT);
    if (got == 0)
        return false;   // it finished sending: what it sent is answered
    if (got < 0)
        return true;
    if (corvantix::net::cabezaEntera (headTail, headBytes, std::string_view (waiting, (size_t) got)))
        return false;
    // Part of a request and then the end of what it sends: answered as it is, too.
    pollfd p { fd, POLLRDHUP, 0 };
    return ! (::poll (&p, 1, 0) == 1 && (p.revents & POLLRDHUP) != 0);
}

bool SessionServer::ClientConnection::performHandshake()
{
    // One deadline for the whole request, from the accept: a byte now and then buys nothing.
    std::string request;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) handshakeDeadlineMs;
    for (;;)
    {
        const auto left = (int) (deadline - juce::Time::getMillisecondCounter());
        if (threadShouldExit() || closing)
            return false;
        if (left <= 0 || left > handshakeDeadlineMs)
            break;
        // A socket closed to make room is woken and frees its place (and thread) at once.
        const auto ready = waitForInputOrWake (std::min (50, left));
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        char buffer[2047];
        ssize_t got = 0;
        int readError = 0;
        {
            // Read and noted under the lock the accept thread looks under, so that what was
            // read and what still waits in the socket are seen together.
            const std::lock_guard<std::mutex> l (headLock);
            got = ::recv (socket->getRawSocketHandle(), buffer, sizeof (buffer), MSG_DONTWAIT);
            readError = got < 0 ? errno : 0;
            if (got > 0)
            {
                request.append (buffer, (size_t) got);
                headBytes = request.size();
                headTail = request.substr (request.size() - std::min<size_t> (request.size(), 3));
            }
            // got == 0: the peer finished sending; what it sent is answered.
            if (got == 0 || (got > 0 && corvantix::net::cabezaEntera ({}, 0, request)))
                headIn = true;
        }
        if (got < 0 && (readError == EAGAIN || readError == EWOULDBLOCK || readError == EINTR))
            continue;
        if (got < 0)
            return false;
        if (headIn)
            break;
    }
    if (request.empty())
        return false;

    const auto parsed = corvantix::net::parseSessionRequest (request);
    presentedPass = corvantix::net::paseDeLaPeticion (request);
    {
        const juce::ScopedLock sl (owner.connectionsLock);
        if (parsed.name)
            clientName = corvantix::json::textFromUtf8Checked (*parsed.name);
        if (parsed.role)
            role = corvantix::json::textFromUtf8Checked (*parsed.role);
        clientIp = socket->getHostName();
        clientOrigin = corvantix::json::textFromUtf8Checked (parsed.origin);
    }

    if (! parsed.webSocketKey.empty() && ! originAllowed (parsed))
    {
        // A page of another site must not read the session or send commands through it,
        // whatever code it has or door is open.
        writeText (corvantix::net::bareForbiddenResponse());
        owner.log ("[SessionServer] Rejected WS upgrade (foreign origin " + clientOrigin.substring (0, 80) + ")");
        return false;
    }
    if (! parsed.webSocketKey.empty())
        return admitWebSocket (parsed.code, corvantix::json::textFromUtf8Checked (parsed.webSocketKey));

    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const auto ip = clientIp.toStdString();
    if (corvantix::net::isPagePath (parsed))
    {
        const auto verdict = judgeCode (nowMs, parsed.code);
        const auto given = corvantix::json::textFromUtf8Checked (parsed.code);
        if (verdict == CodeVerdict::blocked)
        {
            serveDemasiadosIntentosPage();
        }
        else if (verdict == CodeVerdict::expired)
        {
            writeText (corvantix::net::expiredCodePageResponse());
        }
        else if (verdict == CodeVerdict::right || verdict == CodeVerdict::unchecked)
        {
            if (! serveStaticFile ("/viewer.html"))
            {
                owner.log (juce::String::fromUTF8 ("[SessionServer] visor React NO disponible \xe2\x86\x92 sirviendo el embebido.")
                           + " (no viewer files are installed in this build's front-end folder)");
                serveChordViewerPage (given);
            }
        }
        else
        {
            serveAuthRequiredPage (! parsed.code.empty());
        }
        return false;
    }

    // A path that is not text names no file of ours.
    if (! corvantix::json::isUtf8Text (parsed.path) || ! serveStaticFile (corvantix::json::textFromUtf8Checked (parsed.path)))
        send404();
    return false;
}

bool SessionServer::ClientConnection::originAllowed (const corvantix::net::SessionRequest& request) const
{
    if (request.origin.empty() || corvantix::net::esOrigenDelVisor (request.origin, request.host))
        return true;
    std::function<bool (const std::string&)> own;
    {
        const juce::ScopedLock sl (owner.settingsLock);
        own = owner.origenPropio;
    }
    return own && own (request.origin);
}

bool SessionServer::ClientConnection::wrongCodesBlocked (double nowMs) const
{
    const juce::ScopedLock sl (owner.wrongCodeLock);
    return owner.wrongCodeLimiter.estaBloqueado (clientIp.toStdString(), nowMs);
}

SessionServer::ClientConnection::CodeVerdict SessionServer::ClientConnection::judgeCode (double nowMs, const std::string& code)
{
    earnedPass.clear();
    sessionPass.clear();
    uncheckedCode = false;
    if (code.empty())
        return wrongCodesBlocked (nowMs) ? CodeVerdict::blocked : CodeVerdict::none;

    const auto ip = clientIp.toStdString();
    const bool right = SessionServer::tokensMatch (owner.getAccessToken(), corvantix::json::textFromUtf8Checked (code));
    // Codes are upper case by now (the request reader makes them so).
    const bool earlier = ! right && owner.wasEarlierCode (code);
    bool spentNow = false, blockedNow = false;
    CodeVerdict verdict = CodeVerdict::wrong;
    {
        const juce::ScopedLock sl (owner.wrongCodeLock);
        const bool known = ! presentedPass.empty() && owner.devicePasses.conoce (presentedPass);
        if (known && right)
        {
            sessionPass = presentedPass;
            return CodeVerdict::right;
        }
        if (earlier)
            return CodeVerdict::expired;
        if (! known && owner.wrongCodeLimiter.estaBloqueado (ip, nowMs))
            return CodeVerdict::blocked;
        if (! known && owner.wrongCodeBudget.agotado (nowMs))
        {
            // Not checked, so it tells nothing; it still counts against its address, so that
            // one address cannot fill the person's list.
            blockedNow = owner.wrongCodeLimiter.anotarFallo (ip, nowMs);
            verdict = CodeVerdict::unchecked;
        }
        else if (right)
        {
            earnedPass = owner.devicePasses.emitir();
            sessionPass = earnedPass;
            verdict = CodeVerdict::right;
        }
        else
        {
            blockedNow = owner.wrongCodeLimiter.anotarFallo (ip, nowMs);
            spentNow = owner.wrongCodeBudget.anotarFallo (nowMs);
        }
    }
    if (blockedNow)
        owner.log ("[SessionServer] Demasiados codigos equivocados de " + clientIp + " -> espera 30s");
    if (spentNow)
        owner.log ("[SessionServer] Demasiados codigos equivocados entre todas las direcciones -> "
                   "los codigos de dispositivos nuevos no se comprueban: esperan la aprobacion");
    uncheckedCode = verdict == CodeVerdict::unchecked;
    return verdict;
}

std::string SessionServer::ClientConnection::withPass (std::string response) const
{
    if (earnedPass.empty())
        return response;
    return corvantix::net::conCabecera (std::move (response), corvantix::net::cabeceraDelPase (earnedPass));
}

bool SessionServer::ClientConnection::makeRoomForSession()
{
    int open = 0;
    std::vector<std::string> waiting;
    std::vector<ClientConnection*> waitingConnections;
    const juce::ScopedLock sl (owner.connectionsLock);
    for (auto& c : owner.connections)
    {
        if (c.get() == this || ! (c->webSocketOpen || c->holdsSessionSlot) || ! c->connected || c->closing)
            continue;
        ++open;
        if (! c->approved)
        {
            waiting.push_back (c->remoteAddress);
            waitingConnections.push_back (c.get());
        }
    }
    // The place is taken under the same lock as the count, so handshakes judged at once
    // cannot each see the last free place.
    if (open <= maxOpenSessions)
    {
        holdsSessionSlot = true;
        return true;
    }
    const int give = corvantix::net::quienCedeElSitio (waiting, remoteAddress, waiting.size());
    if (give < 0)
        return false;
    auto* other = waitingConnections[(size_t) give];
    // The session goes on: the one that gives way is told there is no place, not that it ended.
    other->enqueueText (juce::String (corvantix::net::sessionFullText()));
    other->requestClose();
    owner.log ("[SessionServer] Sesion sin aprobar de " + juce::String (waiting[(size_t) give]) + " cerrada para hacer sitio");
    owner.noteTurnedAway (other->remoteAddress);
    holdsSessionSlot = true;
    return true;
}

bool SessionServer::ClientConnection::admitWebSocket (const std::string& givenCode, const juce::String& key)
{
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const auto ip = clientIp.toStdString();
    const auto codeVerdict = judgeCode (nowMs, givenCode);
    if (codeVerdict == CodeVerdict::blocked)
    {
        writeText (corvantix::net::bareTooManyRequestsResponse());
        return false;
    }

    const auto accept = corvantix::net::switchingProtocolsResponse (corvantix::ws::computeAcceptKey (key).toStdString());
    if (codeVerdict == CodeVerdict::expired)
    {
        expiredCode = true;
        writeText (accept);
        return true;
    }
    if (codeVerdict == CodeVerdict::right || codeVerdict == CodeVerdict::unchecked)
    {
        if (! makeRoomForSession())
            return turnAway (accept);
        codeless = false;
        fixedRole = {};
        if (uncheckedCode)
            owner.log ("[SessionServer] Codigo sin comprobar (demasiados codigos equivocados entre todas las direcciones): espera la aprobacion");
        writeText (withPass (accept));
        return true;
    }

    const auto requestedRole = role.toStdString();
    const char* doorLog = nullptr;
    if (corvantix::net::puedeEntrarSinCodigo (owner.puertaDeLectores, givenCode, requestedRole))
    {
        fixedRole = "viewer";
        doorLog = "[SessionServer] Lector sin codigo aceptado (puerta de la app abierta)";
    }
    else if (corvantix::net::puedeEntrarSinCodigoAControlar (owner.puertaDelControl, givenCode, requestedRole))
    {
        fixedRole = "controller";
        doorLog = "[SessionServer] Controlador sin codigo aceptado (puerta del control abierta): espera la aprobacion";
    }
    else if (corvantix::net::puedeEntrarSinCodigoAProyectar (owner.puertaDeLasPantallas, givenCode, requestedRole))
    {
        fixedRole = role;
        doorLog = "[SessionServer] Pantalla u operador sin codigo aceptado (puerta de la proyeccion abierta): espera la aprobacion";
    }

    if (doorLog != nullptr)
    {
        int verdict = 0;
        {
            const juce::ScopedLock sl (owner.codelessLock);
            verdict = owner.codelessLimiter.registrarEntrada (ip, nowMs);
        }
        if (verdict == 2)
        {
            fixedRole = {};
            writeText (corvantix::net::bareTooManyRequestsResponse());
            return false;
        }
        if (verdict == 1)
            owner.log ("[SessionServer] Demasiadas entradas sin codigo de " + clientIp + " -> espera 30s");
        if (! makeRoomForSession())
        {
            fixedRole = {};
            return turnAway (accept);
        }
        codeless = true;
        owner.log (doorLog);
        writeText (accept);
        return true;
    }

    writeText (corvantix::net::bareUnauthorizedResponse());
    owner.log ("[SessionServer] Rejected WS upgrade (bad/missing token)");
    return false;
}

bool SessionServer::ClientConnection::turnAway (const std::string& accept)
{
    // Closing from here on: no count of sessions takes it for one.
    sessionFull = true;
    requestClose();
    owner.log ("[SessionServer] Rejected connection (at capacity)");
    owner.noteTurnedAway (remoteAddress);
    writeText (accept);
    return true;
}

void SessionServer::ClientConnection::serveAuthRequiredPage (bool wrongCode)
{
    writeText (corvantix::net::codePageResponse (wrongCode));
}

void SessionServer::ClientConnection::serveDemasiadosIntentosPage()
{
    writeText (corvantix::net::tooManyAttemptsPageResponse());
}

void SessionServer::ClientConnection::serveChordViewerPage (const juce::String& token)
{
    writeText (withPass (corvantix::net::chordViewerPageResponse (token.toStdString())));
}

void SessionServer::ClientConnection::send404()
{
    writeText (corvantix::net::notFoundResponse());
}

bool SessionServer::ClientConnection::writeText (const std::string& bytes)
{
    return writeAll (bytes.data(), (int) bytes.size());
}

bool SessionServer::ClientConnection::writeAll (const void* data, int length)
{
    const auto* p = static_cast<const char*> (data);
    int remaining = length;
    while (remaining > 0 && ! threadShouldExit() && connected)
    {
        // Up to 4000 ms for a stalled device, in short waits so an exit request is seen.
        int ready = 0;
        for (int waited = 0; waited < 4000 && ready == 0 && ! threadShouldExit(); waited += 50)
        {
            // A second with none of it taken: under a flood such an answer may make room.
            if (waited >= 1000)
                answerHeld = true;
            ready = socket->waitUntilReady (false, 50);
        }
        if (ready != 1)
            return false;
        // send() rather than write(): a device that vanished must not raise SIGPIPE.
        const auto sent = ::send (socket->getRawSocketHandle(), p, (size_t) remaining, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        answerHeld = false;
        p += sent;
        remaining -= (int) sent;
    }
    return remaining == 0;
}
