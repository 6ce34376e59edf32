/*
 * Pairs this machine with one peer through sealed UDP announcements and makes one of the two the
 * primary and the other the standby. The discovery thread sends its own announcement, then passes
 * what it hears to handleDiscoveryDatagram, which verifies it and may return an answer; a proof
 * made for the current nonce reaches onPeerDiscovered, which stores the session, sets the role and
 * starts the heartbeat, position and control threads. Addresses, session keys and nonces are
 * shared under peerLock, thread pointers under threadPointerLock. enable prepares keys and nonces
 * before it starts the threads, and disable ends the threads before it clears that state.
 */
#include "net/redundancy/RedundancyThreads.h"

#include "core/crypto/Pairing.h"
#include "net/redundancy/Ports.h"

#include <algorithm>
#include <cstdlib>

using namespace corvantix::redundancy;
using detail::nowMs;
using detail::text;

// Asks the thread to end and waits without a limit, writing a log line every two seconds
// meanwhile. Giving up would let the caller destroy an object whose thread still uses it. The
// caller must not hold a lock the thread needs in order to finish, and a thread must not pass
// itself. Null is accepted and does nothing.
void detail::stopAndWait (juce::Thread* thread)
{
    if (thread == nullptr)
        return;
    thread->signalThreadShouldExit();
    // Wakes a thread that sleeps in wait(), so it sees the exit flag now and not when its timeout
    // runs out.
    thread->notify();
    while (! thread->waitForThreadToExit (2000))
        juce::Logger::writeToLog ("[Redundancy] esperando a que termine el hilo " + thread->getThreadName());
}

namespace
{
/** A version-4 UUID from the system's random source, in dashed form. */
std::string newInstanceId()
{
    uint8_t b[16];
    bytesAleatorios (b, sizeof b);
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
    // variant, binary 10: 0xAB turns into 0x4B, and 0xFF into 0xBF. The other 122 bits stay
    // random.
    b[6] = (uint8_t) ((b[6] & 0x0f) | 0x40);
    b[8] = (uint8_t) ((b[8] & 0x3f) | 0x80);
    const auto hex = aHex (b, sizeof b);
    return hex.substr (0, 8) + "-" + hex.substr (8, 4) + "-" + hex.substr (12, 4) + "-" + hex.substr (16, 4) + "-" + hex.substr (20);
}
} // namespace

// A negative override means that the offset comes from the environment. The pin store starts with
// an empty File until setArchivoDelEnlace replaces it.
RedundancyEngine::RedundancyEngine (RedundancyAudio& a, int portOffsetOverride)
    : offset (portOffsetOverride >= 0 ? normalizarDesplazamiento (portOffsetOverride) : portOffset()),
      audio (a),
      alive (std::make_shared<std::atomic<bool>> (true)),
      linkPin (std::make_unique<PinDelEnlace> (juce::File()))
{
    // The library server accepts an address only while a peer is connected and the address is one
    // the peer was heard from. The check takes peerLock, so the calls into the server here are
    // made with that lock released.
    libraryServer.setPeerCheck ([this] (const std::string& address)
    {
        const std::lock_guard<std::mutex> l (peerLock);
        return peerConnected.load() && std::find (peerAddresses.begin(), peerAddresses.end(), address) != peerAddresses.end();
    });
}

RedundancyEngine::~RedundancyEngine()
{
    // disable returns early when nothing is enabled and no role is held, so the stops are repeated
    // below for whatever it left alone.
    disable();
    // Tasks already posted, such as the pause from disable, hold their own reference to this flag
    // and skip their work once it is false. They run on the message thread, so the engine has to
    // be destroyed there too: then none can be halfway through.
    alive->store (false);
    detail::stopAndWait (writerThread.get());
    detail::stopAndWait (discoveryThread.get());
    {
        const std::lock_guard<std::mutex> l (peerThreadsLock);
        stopPeerThreads();
    }
    tickTimer = nullptr;
    libraryServer.stop();
}

int RedundancyEngine::portOffset()
{
    // Read once, on the first call; a later change to the variable has no effect in this process.
    static const int value = desplazamientoDeTexto (std::getenv ("CORVANTIX_REDUNDANCY_PORT_OFFSET"));
    return value;
}

void RedundancyEngine::post (std::function<void()> task) const
{
    // The flag is captured as a shared pointer and not through this, so it can still be read after
    // the engine is gone.
    juce::MessageManager::callAsync ([flag = alive, task = std::move (task)]
    {
        if (flag->load())
            task();
    });
}

// Takes effect when the message thread gets to it, not on return. Where the silence must hold
// before the next step, onPeerDiscovered calls the audio object directly.
void RedundancyEngine::setSilenced (bool silenced)
{
    post ([this, silenced] { audio.setStandbySilence (silenced); });
}

//==============================================================================
void RedundancyEngine::enable (const juce::String& preference, const juce::String& pin, const juce::String& workspaceId, const juce::String& userId)
{
    // A second enable is ignored even if its arguments differ: a new PIN or preference needs a
    // disable first.
    if (enabled.exchange (true))
        return;
    enableTimeMs = nowMs();
    // These describe the present search for hechosDeBusqueda, so findings from an earlier enable
    // must not carry over.
    heardAnnouncement = pinMismatch = versionMismatch = false;
    interfaceCount = 0;

    const bool withPin = pin.isNotEmpty();
    pairing.rolePreference = text (preference);
    // The pairing secrets all start from these three texts, so both machines have to be given the
    // same ones. A tag that differs from ours is what sets pinMismatch in handleDiscoveryDatagram.
    pairing.key = corvantix::crypto::derivePairingKey (text (pin), text (workspaceId), text (userId));
    pairing.token = withPin ? corvantix::crypto::pairingToken (pairing.key) : 0;
    pairing.tag = etiquetaDePareja (pairing.key, withPin);
    pairing.macKey = claveDeMensajes (pairing.key, withPin);
    pairing.withPin = withPin;
    // Without a PIN this machine keeps its key, so the peer that pinned it knows it again.
    pairing.linkPair = ! withPin ? linkPin->parPropio() : nuevoParDeEnlace();
    // Drawn anew at each enable. It lets the machine recognise its own broadcasts, and it also
    // means that a peer still paired with the old id refuses this one in onPeerDiscovered until it
    // drops that pairing.
    pairing.instanceId = newInstanceId();
    {
        const std::lock_guard<std::mutex> l (peerLock);
        bytesAleatorios (ownNonce.data(), ownNonce.size());
        pairingNonce = {};
        announcementGuard.proteger ({}, {});
        candidates.olvidar();
        // With zero here, pinLetsPair measures from enableTimeMs, so the approved machine has
        // three seconds from now before it is reported as silent.
        pinnedProvenMs = 0;
    }

    noteLinkEvent ("pair", "enable rol=" + preference + (withPin ? " con-PIN" : " sin-PIN"));
    juce::Logger::writeToLog ("[Redundancy] Enabled. Instance: " + text (pairing.instanceId) + " Preference: " + preference
                              + " Auth: " + (withPin ? "PIN" : "(sin PIN)"));
    if (! withPin)
        juce::Logger::writeToLog (detail::u8 ("[Redundancy] Sin PIN el enlace no est\xc3\xa1 protegido por una clave com\xc3\xban: s\xc3\xb3lo se empareja con la m\xc3\xa1quina que la persona apruebe"));

    tickTimer = std::make_unique<AppTickTimer> (*this);
    tickTimer->startTimer (100);
    {
        const std::lock_guard<std::mutex> l (queueLock);
        overflowLogged = false;
    }
    // The old threads are moved out under the lock but awaited after it is released. The discovery
    // thread takes threadPointerLock itself when it pairs, so waiting with the lock held could
    // hang both.
    std::unique_ptr<ControlWriterThread> oldWriter;
    std::unique_ptr<DiscoveryThread> oldDiscovery;
    {
        const std::lock_guard<std::mutex> l (threadPointerLock);
        oldWriter = std::move (writerThread);
        oldDiscovery = std::move (discoveryThread);
    }
    detail::stopAndWait (oldWriter.get());
    detail::stopAndWait (oldDiscovery.get());
    // The discovery thread uses these four without a lock. They are reset in the gap where the old
    // thread has ended and the new one has not started.
    answerPace.olvidar();
    proofPace.olvidar();
    agreementBudget.olvidar();
    approvedLink = {};
    auto writer = std::make_unique<ControlWriterThread> (*this);
    auto discovery = std::make_unique<DiscoveryThread> (*this);
    writer->startThread();
    discovery->startThread();
    const std::lock_guard<std::mutex> l (threadPointerLock);
    writerThread = std::move (writer);
    discoveryThread = std::move (discovery);
}

void RedundancyEngine::disable()
{
    // The role is tested as well, so a machine that still holds one is torn down in full even if
    // enabled is already false.
    if (! enabled.load() && role.load() == Role::None)
        return;
    const auto was = role.load();

    // The peer learns that this machine leaves, if the writer can get it out in time.
    enqueueControlMessage (controlMessage ("SHUTDOWN", {}), true);
    // At most 15 sleeps of 10 ms, about 150 ms in all, and none if the queue is already empty.
    // This has to come before enabled goes false and the socket is detached.
    for (int i = 0; i < 15 && queuedMessages() > 0; ++i)
        juce::Thread::sleep (10);

    enabled = false;
    tickTimer = nullptr;
    detachControlSocket();

    std::unique_ptr<ControlWriterThread> writer;
    std::unique_ptr<DiscoveryThread> discovery;
    {
        const std::lock_guard<std::mutex> l (threadPointerLock);
        writer = std::move (writerThread);
        discovery = std::move (discoveryThread);
    }
    detail::stopAndWait (writer.get());
    writer = nullptr;
    {
        // Emptied once the writer has ended, so what was meant for this peer is not left over for
        // the next pairing.
        const std::lock_guard<std::mutex> l (queueLock);
        controlQueue.clear();
    }
    // Discovery ends before the peer threads because it is what starts them: in the other order it
    // could pair once more and leave new threads running behind the stop.
    detail::stopAndWait (discovery.get());
    discovery = nullptr;
    {
        const std::lock_guard<std::mutex> l (peerThreadsLock);
        stopPeerThreads();
    }
    libraryServer.stop();

    // Reset only now that the discovery and peer threads have ended; a pairing completed in
    // between would set the role and peerConnected again.
    role = Role::None;
    peerConnected = false;
    rearmFollowing();
    identityReportKey = 0;
    clearPairing();
    {
        const std::lock_guard<std::mutex> l (clockLock);
        disarmLink (linkClock);
    }
    suppressionEndMs = 0;

    // Only a former standby is paused. A primary goes on playing when redundancy is switched off.
    if (was == Role::Standby)
        post ([this] { audio.pause(); });
    audio.setStandbySilence (false);

    noteLinkEvent ("pair", "disable");
    reportStatus (false);
    juce::Logger::writeToLog ("[Redundancy] Disabled");
}

// Forgets the pairing and any session on offer, but leaves ownNonce alone: that one belongs to the
// next proof and is redrawn by renewNonce or enable. With peerId empty, broadcastNow announces as
// unpaired even if peerConnected has not changed yet.
void RedundancyEngine::clearPairing()
{
    const std::lock_guard<std::mutex> l (peerLock);
    peerAddress.clear();
    secondPath.clear();
    peerId.clear();
    peerAddresses.clear();
    peerLinkPublic = linkKey = offeredLinkKey = Key {};
    peerNonce = pairingNonce = offeredPeerNonce = offeredOwnNonce = {};
}

juce::String RedundancyEngine::getInstanceId() const
{
    return text (pairing.instanceId);
}

juce::String RedundancyEngine::getPeerAddress() const
{
    const std::lock_guard<std::mutex> l (peerLock);
    return text (peerAddress);
}

//==============================================================================
void RedundancyEngine::DiscoveryThread::run()
{
    // Each round sends one announcement, then listens and answers on this same thread, so
    // datagrams are judged one after another and no two pairing decisions overlap.
    const int port = puertoDeCanal (Canal::Descubrimiento, engine.offset);
    net::UdpSocket sender, listener;
    // Port 0 lets the system choose a free port. enviar uses this socket for the loopback copies
    // only; the network copies get a socket of their own per interface.
    sender.bindTo ({}, 0, true);
    // Without the listener no peer can be heard, so the thread reports the error and ends instead
    // of announcing a machine that could not take an answer.
    if (! listener.bindTo ({}, port, true))
    {
        engine.reportFatalError ("No se pudo abrir el puerto de descubrimiento (" + juce::String (port) + detail::u8 ("). \xc2\xbf" "Otra app lo est\xc3\xa1 usando?"));
        return;
    }
    int errors = 0;
    while (! threadShouldExit() && engine.enabled.load())
    {
        bool paired = false;
        Key session {};
        const auto own = engine.broadcastNow (session, paired);
        // An empty destination means broadcast, and the port is then unused. The second seal is
        // added only if this round began paired.
        enviar (sender, encodeAnnouncement (own), paired ? &session : nullptr, {}, 0);

        // Set when a read brings nothing. It skips the long pause of a paired round, so the socket
        // is tried again right away.
        bool endedEarly = false;
        // A fixed deadline, so a stream of datagrams cannot stretch the round: one handled at 400
        // ms leaves a wait of 600 ms. A paired round adds a pause of 2000 ms, which makes the
        // three seconds; datagrams arriving then wait in the socket for the next round.
        const int64_t until = nowMs() + 1000;
        while (! threadShouldExit())
        {
            const int64_t remaining = until - nowMs();
            if (remaining <= 0)
                break;
            const int w = listener.waitReadable ((int) remaining);
            const auto c = classifyWait (w, errors, 3);
            if (c == WaitClass::SustainedError)
            {
                engine.reportFatalError (detail::u8 ("Se perdi\xc3\xb3 el puerto de descubrimiento (") + juce::String (port) + ").");
                return;
            }
            if (w < 0)
            {
                // A failing wait may return at once, and this pause keeps the loop from spinning.
                // The errors counter lives outside the rounds, so failures carry over from one to
                // the next.
                wait (20);
                continue;
            }
            if (c != WaitClass::Ready)
                continue;
            uint8_t buffer[256];
            std::string from;
            const int n = listener.receive (buffer, sizeof buffer, from);
            if (n <= 0)
            {
                endedEarly = true;
                break;
            }
            Respuesta answer;
            if (engine.handleDiscoveryDatagram (buffer, n, from, answer))
                enviar (sender, encodeAnnouncement (answer.announcement), &answer.session, answer.to, answer.port);
        }
        // Once paired, an announcement every three seconds or so is enough.
        if (paired && ! endedEarly && wait (2000))
            return;
    }
}

// The destination picks the route. Empty: broadcast from each usable interface, then to the local
// instances. 127.x: one copy through loopback. Anything else: one copy straight to that address
// from each interface that can be bound, each sealed for its own source.
void RedundancyEngine::DiscoveryThread::enviar (net::UdpSocket& shared, const std::vector<uint8_t>& body, const Key* session,
                                                const std::string& to, int toPort)
{
    // Each copy is sealed for the address it leaves from, with a sequence of its own: a copy
    // sent again from elsewhere, or again at all, is refused. Hence no unbound broadcast,
    // whose source the system picks. Anyone may make the first seal without a PIN; only the
    // machine answered can check the second.
    const auto sealedFrom = [&] (const std::string& address)
    {
        auto bytes = body;
        const auto sequence = siguienteSecuencia();
        sellarDatagrama (bytes, engine.pairing.macKey, sequence, contextoDeAnuncioDesde (address));
        // Both seals carry the same sequence, and handleDiscoveryDatagram compares the two
        // numbers, so a second seal taken from another datagram does not fit.
        if (session != nullptr)
            sellarParaElPeer (bytes, *session, sequence, contextoDeAnuncioDesde (address));
        return bytes;
    };
    const bool toLoopback = to.rfind ("127.", 0) == 0;
    const auto ports = puertosDeDescubrimiento();
    int count = 0;
    for (const auto& i : net::interfacesIPv4())
    {
        if (i.loopback || i.address.empty() || i.address == "0.0.0.0")
            continue;
        // Counted before the bind, so this is the number of interfaces with an address, not of
        // those that managed to send. Only a broadcast publishes it below.
        ++count;
        if (toLoopback)
            continue;
        // Binding to the interface's address fixes the source the receiver sees, which must be the
        // very address sealed into the copy or the check there fails.
        net::UdpSocket s;
        if (! s.bindTo (i.address, 0, true))
            continue;
        // One sealed copy serves all the ports and both broadcast addresses of the interface. A
        // receiver reached twice accepts the first and drops the second by its sequence.
        const auto bytes = sealedFrom (i.address);
        if (! to.empty())
        {
            s.sendTo (to, toPort, bytes.data(), bytes.size());
            continue;
        }
        for (const int p : ports)
        {
            s.sendTo ("255.255.255.255", p, bytes.data(), bytes.size());
            if (! i.broadcast.empty())
                s.sendTo (i.broadcast, p, bytes.data(), bytes.size());
        }
    }
    if (to.empty())
        engine.interfaceCount = count;
    if (! to.empty() && ! toLoopback)
        return;
    // Instances on this machine with other offsets hear it too.
    const auto local = sealedFrom ("127.0.0.1");
    if (toLoopback)
        shared.sendTo ("127.0.0.1", toPort, local.data(), local.size());
    else
        for (const int p : ports)
            shared.sendTo ("127.0.0.1", p, local.data(), local.size());
}

// Voids proofs still under way: an answer that echoes the former nonce no longer matches in
// handleDiscoveryDatagram.
void RedundancyEngine::renewNonce()
{
    const std::lock_guard<std::mutex> l (peerLock);
    bytesAleatorios (ownNonce.data(), ownNonce.size());
}

AnnouncementNonce RedundancyEngine::nonceNow() const
{
    const std::lock_guard<std::mutex> l (peerLock);
    return ownNonce;
}

// Takes no lock and receives both nonces as arguments, so it can be called with peerLock held, as
// broadcastNow does. Reading them here through nonceNow would lock the same mutex twice.
Announcement RedundancyEngine::ownAnnouncement (const AnnouncementNonce& nonce, const AnnouncementNonce& echo) const
{
    Announcement a;
    a.instanceId = pairing.instanceId;
    a.role = role.load();
    // The only port announced. The receiver works out the peer's discovery and library ports from
    // it with puertoDelPeer.
    a.controlPort = (uint16_t) puertoDeCanal (Canal::Control, offset);
    a.pairingToken = pairing.tag;
    a.linkPublic = pairing.linkPair.publica;
    a.nonce = nonce;
    a.echo = echo;
    return a;
}

// The flag, key and nonces are read under a single lock, so they belong to the same pairing; read
// apart, an announcement could carry one pairing's nonces under another's key.
Announcement RedundancyEngine::broadcastNow (Key& session, bool& paired) const
{
    const std::lock_guard<std::mutex> l (peerLock);
    // Paired, every announcement answers the peer's nonce under the pairing's session key.
    paired = peerConnected.load() && ! peerId.empty();
    session = paired ? linkKey : Key {};
    return paired ? ownAnnouncement (pairingNonce, peerNonce) : ownAnnouncement (ownNonce, {});
}

// Finds the link key for a peer's public key: from the messages key with a PIN, from a kept
// agreement for the approved machine, and otherwise by a new agreement if the limits allow. On
// false the link must not be used. A null pace skips the limit per address, for a caller that has
// already applied one.
bool RedundancyEngine::linkWith (const std::string& address, const Key& theirPublic, RitmoPorRemitente* pace, Key& link)
{
    const auto agree = [&] (Key& out) { return claveDeEnlace (pairing.macKey, pairing.withPin, pairing.linkPair.privada, theirPublic, out); };
    if (pairing.withPin)
        return agree (link);   // the messages key: no agreement to make
    // The approved machine's key is agreed once, so no flood can keep its proofs waiting.
    const auto approved = linkPin->fijado();
    if (approved && igualesSinFiltrarTiempo (approved->data(), theirPublic.data(), theirPublic.size()))
    {
        // The kept result counts only for this exact pair of public keys, so approving another
        // machine or getting a new key of our own makes it agree again. A failed agreement leaves
        // valid false and is retried on the next call.
        if (! approvedLink.valid || approvedLink.theirs != theirPublic || approvedLink.own != pairing.linkPair.publica)
        {
            approvedLink = { pairing.linkPair.publica, theirPublic, {}, false };
            approvedLink.valid = agree (approvedLink.link);
        }
        link = approvedLink.link;
        return approvedLink.valid;
    }
    const auto now = nowMs();
    // The order matters: an address over its own limit is stopped before it uses up any of the
    // budget shared by all, and the costly agreement comes last.
    return (pace == nullptr || pace->permitir (address, now)) && agreementBudget.permitir (now) && agree (link);
}

// Prepares an answer along with the session it would open. The same result serves to check a proof
// and, if the proof holds, to reply to it.
bool RedundancyEngine::answerFor (const std::string& address, const Announcement& theirs, RitmoPorRemitente* pace, Respuesta& out)
{
    Key link {};
    if (! linkWith (address, theirs.linkPublic, pace, link))
        return false;
    out.to = address;
    out.port = puertoDelPeer (Canal::Descubrimiento, theirs.controlPort, puertoDeCanal (Canal::Control, offset));
    // The nonce is read once and taken from the announcement for the session key below. A second
    // nonceNow could return a newer one, and the key would not match what was announced.
    out.announcement = ownAnnouncement (nonceNow(), theirs.nonce);
    out.session = claveDeSesionDelEnlace (link, out.announcement.nonce.data(), theirs.nonce.data(), theirs.nonce.size());
    return true;
}

// Returns true only when the answer is filled in and should be sent. The checks run from cheap to
// costly: format, own id, tag, seal, repeat, and only then anything that may need a key agreement.
bool RedundancyEngine::handleDiscoveryDatagram (const uint8_t* data, int size, const std::string& from, Respuesta& answer)
{
    Announcement a;
    const auto r = decodeAnnouncement (data, (size_t) size, a);
    // Reported so that the page can name the cause, then dropped by the next test: no other
    // version gets as far as pairing.
    if (r == DecodeResult::OtherVersion)
    {
        versionMismatch = true;
        reportPeerVersionMismatch (from, a.version);
    }
    if (r != DecodeResult::Ok || a.instanceId == pairing.instanceId)
        return false;   // not one, or our own, back through loopback or broadcast
    if (! tokensIguales (a.pairingToken, pairing.tag))
    {
        // No seal has been verified yet, so these flags feed the search diagnostics and have no
        // say in pairing.
        heardAnnouncement = true;
        pinMismatch = true;
        return false;
    }
    uint64_t sequence = 0;
    if (! verificarDatagrama (data, (size_t) size, pairing.macKey, contextoDeAnuncioDesde (from), sequence))
        return false;   // without the key, or sent again from another address than its own
    {
        const std::lock_guard<std::mutex> l (peerLock);
        if (! announcementGuard.aceptar (a.instanceId, from, sequence))
            return false;   // heard before: a replay
    }
    heardAnnouncement = true;

    if (peerConnected.load())
    {
        // The peer's announcements answer the nonce this pairing was made under, sealed with
        // its session key: checked with no key agreement.
        AnnouncementNonce made {};
        Key session {};
        {
            const std::lock_guard<std::mutex> l (peerLock);
            made = pairingNonce;
            session = linkKey;
        }
        // An echo of the pairing nonce ends here whether or not the session seal holds. Any other
        // echo goes on below, since a peer that lost the pairing starts again with a different
        // one.
        if (igualesSinFiltrarTiempo (a.echo.data(), made.data(), a.echo.size()))
        {
            uint64_t sealed = 0;
            if (verificarSelloDelPeer (data, (size_t) size, session, contextoDeAnuncioDesde (from), sealed) && sealed == sequence)
                notePairedAnnouncement (from, a);
            return false;
        }
    }

    // A proof answers the nonce offered now, drawn anew at every pairing and loss, so nothing
    // recorded earlier is one; a check for a key not approved costs a key agreement, so one
    // address, and all of them together, get only so many.
    const auto nonce = nonceNow();
    // A plain request carries no echo of our nonce, so it costs no agreement here. A proof needs
    // both the echo and a second seal that verifies under the session for these two nonces.
    const bool answersUs = igualesSinFiltrarTiempo (a.echo.data(), nonce.data(), a.echo.size());
    bool proven = false;
    Respuesta mine;
    if (answersUs && answerFor (from, a, &proofPace, mine))
    {
        uint64_t sealed = 0;
        proven = verificarSelloDelPeer (data, (size_t) size, mine.session, contextoDeAnuncioDesde (from), sealed) && sealed == sequence;
    }
    if (onPeerDiscovered (from, a, proven, mine.session))
    {
        // Example: A broadcasts nonce N1. B answers with nonce P1 and echo N1; A takes that as
        // proof, pairs, and sends this answer with nonce N1 and echo P1. B finds its own P1 echoed
        // and pairs too. B's reply echoes N1, by now A's pairingNonce, so A treats it as an
        // ordinary paired announcement.
        answer = mine;   // the peer learns at once that this machine holds its key too
        return true;
    }
    if (answersUs)
        return false;   // an answer is never answered: two machines would trade them for ever
    const bool paired = peerConnected.load();
    if (paired)
    {
        // Paired, only the peer is answered. Asking under the nonce it paired with (a request
        // sent before it paired), it hears this pairing again; under a new one (it lost the
        // pairing), it is offered a new session.
        const std::lock_guard<std::mutex> l (peerLock);
        if (a.instanceId != peerId || ! igualesSinFiltrarTiempo (a.linkPublic.data(), peerLinkPublic.data(), a.linkPublic.size()))
            return false;
        if (igualesSinFiltrarTiempo (a.nonce.data(), peerNonce.data(), a.nonce.size()))
        {
            answer.to = from;
            answer.port = puertoDelPeer (Canal::Descubrimiento, a.controlPort, puertoDeCanal (Canal::Control, offset));
            answer.announcement = ownAnnouncement (pairingNonce, peerNonce);
            answer.session = linkKey;
            // The answer is filled in either way; the pace alone decides whether it goes out.
            return answerPace.permitir (from, nowMs());
        }
    }
    // The pace per address is applied first, which is why answerFor gets none. The budget shared
    // by all addresses still applies inside linkWith.
    if (! answerPace.permitir (from, nowMs()) || ! answerFor (from, a, nullptr, answer))
        return false;
    if (paired)
    {
        const std::lock_guard<std::mutex> l (peerLock);
        // Kept beside linkKey, not in its place: the current session stays in use until the peer
        // proves the new one.
        offeredLinkKey = answer.session;
        offeredPeerNonce = a.nonce;
        offeredOwnNonce = answer.announcement.nonce;
    }
    return true;
}

void RedundancyEngine::notePairedAnnouncement (const std::string& address, const Announcement& a)
{
    bool added = false;
    if (! notePeerAddress (a.instanceId, a.linkPublic, address, added))
        return;
    // Zero means that no port was announced, and the last known one is kept.
    if (a.controlPort > 0)
        peerControlPort = a.controlPort;
    if (added)
        recomputePeerPaths();
}

// Runs on the discovery thread and returns true only when a pairing was made. The order is part of
// the contract: the pairing is stored before peerConnected, silence comes before the role, and the
// role before the threads that act on it.
bool RedundancyEngine::onPeerDiscovered (const std::string& address, const Announcement& a, bool proven, const Key& session)
{
    // Nothing moves the link but a proof made now, under this enable's nonce.
    if (! proven)
        return false;
    const auto& id = a.instanceId;
    const int controlPort = a.controlPort;
    if (peerConnected.load())
    {
        // Paired, only the machine that paired, with its key, moves the link: it lost the
        // pairing, drew a new nonce, and proves a new session now.
        const std::lock_guard<std::mutex> l (peerLock);
        if (peerId != id || ! igualesSinFiltrarTiempo (peerLinkPublic.data(), a.linkPublic.data(), a.linkPublic.size()))
            return false;
    }
    // With a PIN the proof is enough. Without one the key must also have been approved; until then
    // the machine is only listed as a candidate.
    if (! pairing.withPin && ! pinLetsPair (address, a.linkPublic))
        return false;
    if (controlPort > 0)
        peerControlPort = controlPort;
    {
        const std::lock_guard<std::mutex> l (peerLock);
        peerAddress = address;
        peerId = id;
        peerLinkPublic = a.linkPublic;
        peerNonce = a.nonce;
        linkKey = session;
        offeredLinkKey = {};
        if (std::find (peerAddresses.begin(), peerAddresses.end(), address) == peerAddresses.end())
            peerAddresses.push_back (address);
        announcementGuard.proteger (peerId, peerAddresses);
        // The nonce this pairing answered is spent: the next pairing needs a new proof.
        pairingNonce = a.echo;
        bytesAleatorios (ownNonce.data(), ownNonce.size());
    }
    // Set after the block above, so a thread that sees it true finds this peer's id, key and
    // nonces already in place.
    peerConnected = true;
    recomputePeerPaths();
    rearmFollowing();
    identityReportKey = 0;

    const auto decided = decideRole (parseRolePreference (pairing.rolePreference), role.load(), a.role, pairing.instanceId, id);
    // Silent before anything can start it: the role, the threads that follow the primary and
    // a start from the page all come after this store, not after a posted call.
    if (decided == Role::Standby)
        audio.setStandbySilence (true);
    role = decided;
    if (decided == Role::Primary)
        libraryServer.start (puertoDeCanal (Canal::Biblioteca, offset), pairing.token, pairing.key);
    else
        libraryServer.stop();

    noteLinkEvent ("role", "peer=" + text (address) + " suRol=" + juce::String ((int) a.role) + " miRol=" + juce::String ((int) decided));
    juce::Logger::writeToLog ("[Redundancy] Peer found: " + text (address) + " Role: " + (decided == Role::Primary ? "PRIMARY" : "STANDBY"));

    {
        // A peer that pairs again still has threads from the former session, so they end first.
        // threadPointerLock is taken only further down because stopPeerThreads locks it too, and a
        // std::mutex cannot be locked twice by one thread.
        const std::lock_guard<std::mutex> l (peerThreadsLock);
        stopPeerThreads();
        auto heartbeat = std::make_unique<HeartbeatThread> (*this);
        auto position = std::make_unique<PositionSyncThread> (*this);
        auto control = std::make_unique<ControlThread> (*this);
        heartbeat->startThread (juce::Thread::Priority::high);
        position->startThread (juce::Thread::Priority::high);
        control->startThread();
        const std::lock_guard<std::mutex> p (threadPointerLock);
        heartbeatThread = std::move (heartbeat);
        positionThread = std::move (position);
        controlThread = std::move (control);
    }

    // The standby plays along silently and sends no MIDI cues.
    setSilenced (decided == Role::Standby);
    // The pairing itself counts as a sign of life, and pinLetsPair measures the approved machine's
    // silence from it.
    lastHeartbeatMs = nowMs();
    reportStatus (false);
    return true;
}

// Call it before enable, which takes this machine's own key pair from the store. The discovery
// thread reads linkPin without a lock, so it must not be replaced while that thread runs.
void RedundancyEngine::setArchivoDelEnlace (const juce::File& file)
{
    linkPin = std::make_unique<PinDelEnlace> (file);
}

// True only for the approved key. Any other is noted as a candidate and reported to the page with
// the whole list, so that a person can compare fingerprints.
bool RedundancyEngine::pinLetsPair (const std::string& address, const Key& peerPublic)
{
    const auto print = huellaDeClave (peerPublic);
    const auto pinned = linkPin->fijado();
    const auto now = nowMs();
    if (linkPin->juzgar (peerPublic) == PinDelEnlace::Juicio::conocido)
    {
        const std::lock_guard<std::mutex> l (peerLock);
        pinnedProvenMs = now;
        return true;
    }
    // Nobody is trusted before the person says so: not the first machine to answer, and not
    // one that turns up while the approved one is quiet. Every candidate is listed instead.
    std::vector<std::pair<std::string, std::string>> listed;
    bool pinnedSilent = false;
    {
        const std::lock_guard<std::mutex> l (peerLock);
        // When the candidate is not accepted for the list, the report to the page is skipped as
        // well.
        if (! candidates.anotar (address, peerPublic, now))
            return false;
        listed = candidates.lista();
        // Heard last when it proved itself unpaired, or sent its last heartbeat paired.
        const auto heard = std::max ({ pinnedProvenMs, enableTimeMs.load(), lastHeartbeatMs.load() });
        // Last heard at 10000 ms, the machine is still present at 13000 and silent from 13001.
        // With nothing approved yet this stays false.
        pinnedSilent = pinned.has_value() && now - heard > 3000;
    }
    juce::Logger::writeToLog ("[Redundancy] Sin PIN: un equipo con la clave " + text (print) + " en " + text (address)
                              + " pide emparejarse; espera la aprobacion");
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_PEER_KEY_NEW");
    o->setProperty ("peerIp", text (address));
    o->setProperty ("peerKey", text (print));
    o->setProperty ("pinnedKey", pinned ? text (huellaDeClave (*pinned)) : juce::String());
    // The approved machine is not heard: the page says so rather than anyone taking its place.
    o->setProperty ("pinnedSilent", pinnedSilent);
    juce::Array<juce::var> all;
    for (const auto& [ip, key] : listed)
    {
        auto* c = new juce::DynamicObject();
        c->setProperty ("peerIp", text (ip));
        c->setProperty ("peerKey", text (key));
        all.add (juce::var (c));
    }
    o->setProperty ("candidates", all);
    report (juce::var (o));
    return false;
}

// Only a key heard since the last enable can be approved, because the fingerprint is looked up
// among the candidates. Approval does not pair by itself: the machine's next proof finds its key
// known in pinLetsPair and goes through. An unknown fingerprint leaves the earlier approval as it
// was.
void RedundancyEngine::aprobarClaveDelPeer (const juce::String& huella)
{
    std::optional<Key> approved;
    {
        const std::lock_guard<std::mutex> l (peerLock);
        approved = candidates.buscar (huella.toStdString());
    }
    if (! approved)
        return;
    linkPin->fijar (*approved);
    noteLinkEvent ("pair", "clave aprobada " + huella);
    juce::Logger::writeToLog ("[Redundancy] Sin PIN: la clave " + huella + " queda aprobada");
    reportStatus (false);
}

// The result says whether the announcement comes from the paired peer, and added whether its
// address is new. The caller recomputes the paths only in the second case.
bool RedundancyEngine::notePeerAddress (const std::string& id, const Key& peerPublic, const std::string& address, bool& added)
{
    added = false;
    const std::lock_guard<std::mutex> l (peerLock);
    // Another instance with the same token, or the peer's id with another key, is not the paired peer.
    if (peerId.empty() || peerId != id || ! igualesSinFiltrarTiempo (peerLinkPublic.data(), peerPublic.data(), peerPublic.size()))
        return false;
    if (std::find (peerAddresses.begin(), peerAddresses.end(), address) != peerAddresses.end())
        return true;
    peerAddresses.push_back (address);
    // At most eight addresses are kept. A ninth pushes out the one that was added first, however
    // recently it was heard.
    if (peerAddresses.size() > 8)
        peerAddresses.erase (peerAddresses.begin());
    announcementGuard.proteger (peerId, peerAddresses);
    added = true;
    return true;
}

RedundancyEngine::Key RedundancyEngine::linkKeyNow() const
{
    const std::lock_guard<std::mutex> l (peerLock);
    return linkKey;
}

// Rates each peer address by its best score from any local interface and keeps the top two as main
// and second path. It works on a copy, so peerLock is not held while the interfaces are listed.
void RedundancyEngine::recomputePeerPaths()
{
    std::vector<std::string> addresses;
    {
        const std::lock_guard<std::mutex> l (peerLock);
        addresses = peerAddresses;
    }
    if (addresses.empty())
        return;
    const auto locals = net::interfacesIPv4();
    // The first interface that is not loopback, in the order the system lists them; scorePath is
    // told when a route starts from it.
    std::string mainLocal;
    for (const auto& i : locals)
        if (! i.loopback)
        {
            mainLocal = i.address;
            break;
        }
    std::string best, second;
    // Starting at -1 lets an address that scores 0 still be chosen. Scores of 1, 3 and 2 for A, B
    // and C go like this: A leads, B takes over and moves A to second, C replaces A. On a tie for
    // the lead, the address seen first keeps it.
    int bestScore = -1, secondScore = -1;
    for (const auto& p : addresses)
    {
        int score = 0;
        for (const auto& i : locals)
            if (! i.loopback && ! i.address.empty() && i.address != "0.0.0.0")
                score = std::max (score, scorePath (i.address.c_str(), i.mask.empty() ? nullptr : i.mask.c_str(), p.c_str(), i.address == mainLocal));
        if (score > bestScore)
        {
            second = best;
            secondScore = bestScore;
            best = p;
            bestScore = score;
        }
        else if (score > secondScore)
        {
            second = p;
            secondScore = score;
        }
    }
    {
        const std::lock_guard<std::mutex> l (peerLock);
        if (! best.empty())
            peerAddress = best;
        secondPath = second;
    }
    noteLinkEvent ("role", "camino principal=" + text (best) + (second.empty() ? detail::u8 (" \xc2\xb7 sin 2do camino") : detail::u8 (" \xc2\xb7 testigo=") + text (second)));
}

// Callers hold peerThreadsLock, so a stop and a start cannot interleave. The pointers are moved
// out first and the waiting is done without threadPointerLock, so a thread that needs that lock
// can still reach its end. It must not run on one of these three threads, which would wait for
// itself.
void RedundancyEngine::stopPeerThreads()
{
    std::unique_ptr<HeartbeatThread> heartbeat;
    std::unique_ptr<PositionSyncThread> position;
    std::unique_ptr<ControlThread> control;
    {
        const std::lock_guard<std::mutex> l (threadPointerLock);
        heartbeat = std::move (heartbeatThread);
        position = std::move (positionThread);
        control = std::move (controlThread);
    }
    detail::stopAndWait (heartbeat.get());
    detail::stopAndWait (position.get());
    detail::stopAndWait (control.get());
    detachControlSocket();
}

// Only signals and does not wait, so a peer thread may call it too. The objects stay until
// stopPeerThreads, and the lock keeps them from being moved out and destroyed during the loop.
void RedundancyEngine::signalPeerThreads()
{
    const std::lock_guard<std::mutex> l (threadPointerLock);
    for (juce::Thread* t : { (juce::Thread*) heartbeatThread.get(), (juce::Thread*) positionThread.get(), (juce::Thread*) controlThread.get() })
        if (t != nullptr)
        {
            t->signalThreadShouldExit();
            t->notify();
        }
}

//==============================================================================
void RedundancyEngine::noteLinkEvent (const juce::String& kind, const juce::String& detail)
{
    const std::lock_guard<std::mutex> l (logLock);
    // The log keeps the latest 96 events; the next one drops the oldest.
    if (linkLog.size() >= 96)
        linkLog.pop_front();
    linkLog.push_back ({ nowMs(), kind, detail });
}

// Reports to the event log, the logger and the page, and changes no state: the caller has to end
// its own work, and enabled and the role stay as they are.
void RedundancyEngine::reportFatalError (const juce::String& message)
{
    noteLinkEvent ("error", message);
    juce::Logger::writeToLog ("[Redundancy] ERROR FATAL: " + message);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_ERROR");
    o->setProperty ("message", message);
    report (juce::var (o));
}

void RedundancyEngine::reportPeerVersionMismatch (const std::string& address, int version)
{
    // Announcements keep coming, so the same address and version in a row are reported once. The
    // version goes into the top byte: version 3 flips the bits of 0x03000000.
    const uint32_t key = fnv1a (address) ^ ((uint32_t) version << 24);
    if (versionReportKey.exchange (key) == key)
        return;
    noteLinkEvent ("version", text (address) + " usa v" + juce::String (version));
    juce::Logger::writeToLog (juce::String::fromUTF8 ("[Redundancy] Compa\xc3\xb1" "ero con OTRA versi\xc3\xb3n del cable en ") + text (address)
                              + " (suya=" + juce::String (version) + ", nuestra=" + juce::String ((int) wireVersion) + ")");
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_VERSION_MISMATCH");
    o->setProperty ("peerIp", text (address));
    o->setProperty ("theirWireVersion", version);
    o->setProperty ("ourWireVersion", (int) wireVersion);
    report (juce::var (o));
}

void RedundancyEngine::reportStatus (bool onlyIfChanged)
{
    LinkStatus s;
    s.peerConnected = peerConnected.load() ? 1 : 0;
    s.role = (uint8_t) role.load();
    s.controlChannelDown = controlUp.load() ? 0 : 1;
    // Compared as a bucket, so small swings in latency do not count as a change. The message below
    // carries the exact figure.
    s.latencyBucketMs = (uint32_t) latencyBucketMs (latency.load());
    const int64_t now = nowMs();
    {
        const std::lock_guard<std::mutex> l (statusLock);
        // The first status goes out in any case, and so does one whose caller passes false. An
        // early return here also skips reportIdentity.
        if (onlyIfChanged && publishedOnce && ! shouldPublish (lastPublished, s, now - lastPublishedMs, 1000))
            return;
        lastPublished = s;
        lastPublishedMs = now;
        publishedOnce = true;
    }
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_STATUS");
    o->setProperty ("role", roleName (role.load()));
    o->setProperty ("peerConnected", peerConnected.load());
    o->setProperty ("peerIp", getPeerAddress());
    o->setProperty ("latencyMs", latency.load());
    // Without a PIN anyone may pair first; the page tells the band so, with the keys to compare.
    o->setProperty ("linkProtected", pairing.withPin);
    // The two fingerprints are this machine's own key and the approved one, so peerKey stays empty
    // until somebody approves a machine, even if candidates are waiting.
    if (! pairing.withPin && enabled.load())
    {
        const auto pinned = linkPin->fijado();
        o->setProperty ("linkKey", text (huellaDeClave (pairing.linkPair.publica)));
        o->setProperty ("peerKey", pinned ? text (huellaDeClave (*pinned)) : juce::String());
    }
    report (juce::var (o));
    reportIdentity();
}

void RedundancyEngine::reportIdentity()
{
    std::string id;
    {
        const std::lock_guard<std::mutex> l (peerLock);
        id = peerId;
    }
    {
        // Sent only when the peer's id changes. The loss of a peer counts too: after disable the
        // empty id is reported once. The two locks are taken one after the other, not nested.
        const std::lock_guard<std::mutex> l (statusLock);
        if (id == lastReportedPeerId)
            return;
        lastReportedPeerId = id;
    }
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_IDENTITY");
    o->setProperty ("myId", getInstanceId());
    o->setProperty ("peerId", text (id));
    report (juce::var (o));
}

void RedundancyEngine::reportControlChannel (bool up)
{
    // The event log gets an entry only when the state flips, while the page gets the message on
    // each call.
    if (controlUp.exchange (up) != up)
        noteLinkEvent ("channel", up ? juce::String ("canal de control arriba") : juce::String::fromUTF8 ("canal de control ca\xc3\xad" "do"));
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_CONTROL_CHANNEL");
    o->setProperty ("up", up);
    report (juce::var (o));
}

//==============================================================================
HechosDeBusqueda RedundancyEngine::hechosDeBusqueda() const
{
    HechosDeBusqueda h;
    const int64_t start = enableTimeMs.load();
    // Zero until the first enable, when there is no start time to measure from.
    h.msBuscando = start >= 1 ? nowMs() - start : 0;
    h.oimosUnAnuncio = heardAnnouncement.load();
    h.pinDistinto = pinMismatch.load();
    h.versionDistinta = versionMismatch.load();
    h.estadoDelFirewall = 2;
    h.interfacesDeRed = interfaceCount.load();
    return h;
}

juce::var RedundancyEngine::diagnosticsSnapshot() const
{
    std::vector<int> samples;
    std::vector<LinkEvent> events;
    {
        // Samples and events are copied under the lock and sorted and formatted after it, so the
        // threads that log are not held up.
        const std::lock_guard<std::mutex> l (logLock);
        samples.assign (latencySamples.begin(), latencySamples.end());
        events.assign (linkLog.begin(), linkLog.end());
    }
    std::sort (samples.begin(), samples.end());
    const size_t n = samples.size();
    const int64_t now = nowMs();
    auto* o = new juce::DynamicObject();
    o->setProperty ("latencySamples", (int) n);
    // Percentiles are picked by index from the sorted copy: of 100 samples, P50 is samples[50] and
    // P95 samples[95]. Without samples both are 0.
    o->setProperty ("latencyP50", n == 0 ? 0 : samples[n / 2]);
    o->setProperty ("latencyP95", n == 0 ? 0 : samples[std::min (n * 95 / 100, n - 1)]);
    o->setProperty ("role", roleName (role.load()));
    o->setProperty ("peerConnected", peerConnected.load());
    o->setProperty ("controlChannelUp", controlUp.load());
    o->setProperty ("wireVersion", (int) wireVersion);
    o->setProperty ("linkProtected", pairing.withPin);
    o->setProperty ("appTick", (juce::int64) appTick.load());
    o->setProperty ("peerAppTick", (juce::int64) peerAppTick.load());
    o->setProperty ("queued", queuedMessages());
    juce::Array<juce::var> list;
    for (const auto& e : events)
    {
        auto* item = new juce::DynamicObject();
        // Given as an age and not as a time, so the reader needs no knowledge of the engine's
        // clock.
        item->setProperty ("agoMs", (juce::int64) (now - e.timeMs));
        item->setProperty ("kind", e.kind);
        item->setProperty ("detail", e.detail);
        list.add (juce::var (item));
    }
    o->setProperty ("events", list);
    return juce::var (o);
}

// Fills in the same token and key that onPeerDiscovered gives the primary's library server, and
// the port derived from the peer's announced control port.
void RedundancyEngine::completarFuenteLan (FuenteLan& source) const
{
    source.token = pairing.token;
    source.key = pairing.key;
    source.puerto = puertoDelPeer (Canal::Biblioteca, peerControlPort.load(), puertoDeCanal (Canal::Control, offset));
}

void RedundancyEngine::setLibraryIndex (const juce::var& entries)
{
    // The index is built from nothing and replaces the former one, so entries must be the full
    // list each time; a value that is not an array empties it. Entries with an invalid hash or no
    // path are skipped, and of two with the same hash the later one stays.
    RedundancyLibraryServer::Index index;
    if (const auto* array = entries.getArray())
        for (const auto& e : *array)
        {
            const auto hash = text (e.getProperty ("hash", {}).toString());
            const auto path = text (e.getProperty ("path", {}).toString());
            if (esHashValido (hash) && ! path.empty())
                index[hash] = path;
        }
    libraryServer.setIndex (std::move (index));
}

void RedundancyEngine::setStorageRoot (std::function<juce::File()> provider)
{
    libraryServer.setStorageRoot (std::move (provider));
}
