// Heartbeats, the judgement of a lost peer, and promotion to PRIMARY.
#include "net/redundancy/RedundancyThreads.h"

#include "net/redundancy/ControlJson.h"
#include "net/redundancy/Ports.h"
#include "platform/json/PageJson.h"

using namespace corvantix::redundancy;
using detail::nowMs;
using detail::text;
using detail::u8;

// Each cycle sends one heartbeat, listens for the peer's, then judges the link. A cycle does this
// only with a role and a paired peer; otherwise it just publishes status changes and idles.
void RedundancyEngine::HeartbeatThread::run()
{
    const int port = puertoDeCanal (Canal::Latidos, engine.offset);
    net::UdpSocket sender, receiver;
    sender.bindTo ({}, 0, false);
    // The sender takes any free port, but the receiver needs the fixed one. Without it the thread
    // ends here, so this machine neither sends heartbeats nor takes over by itself.
    if (! receiver.bindTo ({}, port, false))
    {
        engine.reportFatalError ("No se pudo abrir el puerto de latidos (" + juce::String (port) + u8 ("). \xc2\xbf" "Otra app lo est\xc3\xa1 usando?"));
        return;
    }
    {
        const std::lock_guard<std::mutex> l (engine.clockLock);
        armLink (engine.linkClock, nowMs());
    }
    uint32_t cycle = 0;
    int errors = 0;
    while (! threadShouldExit() && engine.enabled.load())
    {
        const auto role = engine.role.load();
        if (role != Role::None && engine.peerConnected.load())
        {
            std::string address, peer;
            Key key {};
            {
                // Copied together so that address, id and key belong to one pairing. The lock must
                // be free again before acceptHeartbeat, which takes this same non-recursive mutex.
                const std::lock_guard<std::mutex> l (engine.peerLock);
                address = engine.peerAddress;
                peer = engine.peerId;
                key = engine.linkKey;
            }
            // A rehearsal holds back only the sending; listening and judging go on. 0 means none
            // is running, and a past deadline lets heartbeats resume by itself.
            const int64_t suppressedUntil = engine.suppressionEndMs.load();
            if (suppressedUntil == 0 || suppressedUntil <= nowMs())
            {
                Heartbeat h { engine.pairing.tag, cycle, role, engine.appTick.load() };
                auto bytes = encodeHeartbeat (h);
                // The context names the sender first and the receiver second; acceptHeartbeat
                // rebuilds it in that order from its own side, so both places must change
                // together.
                sellarDatagrama (bytes, key, siguienteSecuencia(), contextoEntre (engine.pairing.instanceId, peer));
                const int target = puertoDelPeer (Canal::Latidos, engine.peerControlPort.load(), puertoDeCanal (Canal::Control, engine.offset));
                sender.sendTo (address, target, bytes.data(), bytes.size());
            }

            // This wait also paces the loop: with a silent peer, 90 ms here and 10 ms at the end
            // make a cycle of about 100 ms. The extra pause after an error keeps a failing socket
            // from spinning the thread.
            const int w = receiver.waitReadable (90);
            const auto c = classifyWait (w, errors, 3);
            if (w < 0 && c != WaitClass::SustainedError)
                wait (20);
            // Everything that waits is read each cycle: a flood of junk must not push the
            // peer's heartbeats out of the socket's queue.
            bool heard = false;
            for (int i = 0; c == WaitClass::Ready && i < 256; ++i)
            {
                uint8_t buffer[256];
                std::string from;
                const int n = receiver.receive (buffer, sizeof buffer, from);
                if (n <= 0)
                    break;
                // The call stands left of the || on purpose: the other way round, datagrams after
                // the first accepted one would skip the replay guard and the tick update.
                heard = engine.acceptHeartbeat (buffer, n) || heard;
            }
            if (heard)
            {
                const int64_t now = nowMs();
                const int64_t last = engine.lastHeartbeatMs.load();
                // The figure is the time between cycles that heard the peer, not a round trip.
                // Heard at 5000 and then at 5103 it is 103; the first one after a pairing counts
                // as 100, and the minimum is 1.
                const int figure = last == 0 ? 100 : (int) std::max<int64_t> (1, now - last);
                engine.latency = figure;
                engine.noteLatencySample (figure);
                engine.lastHeartbeatMs = now;
                const std::lock_guard<std::mutex> l (engine.clockLock);
                noteHeartbeat (engine.linkClock, now);
            }

            LinkHealth health;
            {
                // The lock covers only the evaluation, because declarePeerLost below locks the
                // same mutex.
                const std::lock_guard<std::mutex> l (engine.clockLock);
                health = evaluateLink (engine.linkClock, nowMs(), engine.thresholds);
            }
            engine.linkHealthy = health == LinkHealth::Healthy;
            // Role and connection are read again, since another thread may have changed them
            // during the wait above.
            if (health == LinkHealth::Lost && engine.role.load() == Role::Standby && engine.peerConnected.load())
            {
                // The probe runs on this thread, so no heartbeat is sent or read until it ends.
                if (engine.confirmPrimaryDown())
                {
                    engine.noteLinkEvent ("probe", u8 ("TCP ca\xc3\xad" "do \xe2\x80\x94 failover leg\xc3\xadtimo"));
                    juce::Logger::writeToLog ("[Redundancy] Heartbeat timeout CONFIRMADO (TCP caido). Failover.");
                    engine.promoteToActive ("heartbeat_lost");
                }
                else
                {
                    engine.noteLinkEvent ("probe", u8 ("sin latidos pero TCP vivo \xe2\x80\x94 NO failover"));
                    juce::Logger::writeToLog (u8 ("[Redundancy] Latidos UDP perdidos pero TCP vivo \xe2\x80\x94 NO failover (jitter de red)."));
                    const std::lock_guard<std::mutex> l (engine.clockLock);
                    // An answered probe counts as a heartbeat for the link clock, so the silence
                    // is measured afresh before the next probe. lastHeartbeatMs stays as it was,
                    // so the next latency figure shows the whole gap.
                    noteHeartbeat (engine.linkClock, nowMs());
                }
            }
            else if (health == LinkHealth::Lost && engine.role.load() == Role::Primary)
            {
                // A primary needs no probe: losing the backup does not change its role, it only
                // ends the pairing.
                engine.noteLinkEvent ("gap", u8 ("la primaria dej\xc3\xb3 de o\xc3\xad" "r al respaldo"));
                juce::Logger::writeToLog (u8 ("[Redundancy] Se perdi\xc3\xb3 el respaldo (sin latidos)."));
                engine.declarePeerLost();
            }
            ++cycle;
        }
        engine.reportStatus (true);
        if (wait (10))
            return;
    }
}

bool RedundancyEngine::acceptHeartbeat (const uint8_t* data, int size)
{
    Heartbeat h;
    // These checks need no pairing data, so they come before the lock. A heartbeat claiming this
    // machine's own role is dropped: only the opposite role counts as a peer.
    if (decodeHeartbeat (data, (size_t) size, h) != DecodeResult::Ok || ! tokensIguales (h.pairingToken, pairing.tag) || h.role == role.load())
        return false;
    const std::lock_guard<std::mutex> l (peerLock);
    uint64_t sequence = 0;
    if (peerId.empty())
        return false;
    const auto context = contextoEntre (peerId, pairing.instanceId);
    // A peer that lost the pairing and took the session offered to it, whose answer this
    // machine missed, speaks under that session at once: its heartbeat proves it took it.
    const bool underOffer = ! verificarDatagrama (data, (size_t) size, linkKey, context, sequence);
    if (underOffer && (offeredLinkKey == Key {} || ! verificarDatagrama (data, (size_t) size, offeredLinkKey, context, sequence)))
        return false;
    // The guard comes after the seal, so a forged datagram cannot use up sequence numbers, and
    // before the session change, so a repeated one cannot trigger it.
    if (! heartbeatGuard.aceptar (peerId, sequence))
        return false;
    if (underOffer)
        takeOfferedSession();
    peerAppTick = h.appTick;
    return true;
}

void RedundancyEngine::takeOfferedSession()
{
    // From here the old session key is gone: the next heartbeat sent is sealed under the new one,
    // and one that arrives under the old one is refused. The offered values must be copied before
    // the offer is cleared.
    linkKey = offeredLinkKey;
    peerNonce = offeredPeerNonce;
    pairingNonce = offeredOwnNonce;
    offeredLinkKey = {};
    // The nonce that pairing answered is spent, as at any pairing.
    bytesAleatorios (ownNonce.data(), ownNonce.size());
    noteLinkEvent ("pair", u8 ("el compa\xc3\xb1" "ero habla bajo la sesi\xc3\xb3n ofrecida \xe2\x80\x94 la tomamos"));
}

void RedundancyEngine::noteLatencySample (int ms)
{
    const std::lock_guard<std::mutex> l (logLock);
    // Keeps the latest 128 samples; the oldest leaves first.
    if (latencySamples.size() >= 128)
        latencySamples.pop_front();
    latencySamples.push_back (ms);
}

bool RedundancyEngine::probeAnswers (const std::string& address)
{
    const int port = puertoDelPeer (Canal::Control, peerControlPort.load(), puertoDeCanal (Canal::Control, offset));
    // The deadline starts before connecting, so a connection that takes 300 ms leaves 500 ms for
    // the answer. The write has its own limit of 800 ms.
    const int64_t deadline = nowMs() + 800;
    auto stream = net::TcpStream::connect (address, port, 800);
    if (stream == nullptr)
        return false;
    // A process that hangs still has its connections accepted by the kernel: only the
    // program's own answer, made with the pairing key, counts.
    uint8_t nonce[nonceSize];
    bytesAleatorios (nonce, sizeof nonce);
    const auto clientNonce = aHex (nonce, sizeof nonce);
    auto* hello = new juce::DynamicObject();
    hello->setProperty ("type", "HELLO");
    hello->setProperty ("token", (juce::int64) pairing.tag);
    hello->setProperty ("id", text (pairing.instanceId));
    hello->setProperty ("nonce", text (clientNonce));
    hello->setProperty ("probe", true);
    const auto frame = encodeFrame (jsonDeControl (juce::var (hello)));
    if (! stream->writeAll (frame.data(), frame.size(), 800))
        return false;
    FrameReader reader;
    uint8_t buffer[1024];
    while (nowMs() < deadline)
    {
        if (stream->waitReadable ((int) std::max<int64_t> (1, deadline - nowMs())) <= 0)
            return false;
        const int n = stream->readSome (buffer, sizeof buffer);
        // -2 means nothing to read yet, so the wait goes on within the deadline; any other result
        // of 0 or less ends the probe as unanswered.
        if (n == -2)
            continue;
        if (n <= 0)
            return false;
        reader.feed (buffer, (size_t) n);
        std::string payload;
        // The answer may come in pieces: NeedMore goes back for more bytes. The first complete
        // frame decides, whatever it holds.
        const auto r = reader.pop (payload, 4096);
        if (r == FrameReader::Invalid)
            return false;
        if (r == FrameReader::NeedMore)
            continue;
        const auto answer = corvantix::json::decodePageJson (std::string_view (payload)).value;
        std::vector<uint8_t> proof;
        // The length is checked first because the comparison below takes its length from the
        // expected proof and reads that many bytes of this one.
        if (answer.getProperty ("type", {}).toString() != "HELLO" || ! desdeHex (text (answer.getProperty ("proof", {}).toString()), proof)
            || proof.size() != 32)
            return false;
        Key current {}, offered {};
        {
            const std::lock_guard<std::mutex> l (peerLock);
            current = linkKey;
            offered = offeredLinkKey;
        }
        // A primary that lost this machine and paired again under the session offered to it
        // answers under that one until this machine hears so: it lives all the same.
        const auto answersUnder = [&] (const Key& key)
        {
            // The proof covers the nonce drawn for this probe as well as both ids, so an answer
            // recorded from an earlier probe does not match.
            const auto expected = pruebaDelServidor (key, clientNonce, text (answer.getProperty ("nonce", {}).toString()),
                                                     pairing.instanceId, text (answer.getProperty ("id", {}).toString()));
            return igualesSinFiltrarTiempo (expected.data(), proof.data(), expected.size());
        };
        return answersUnder (current) || (offered != Key {} && answersUnder (offered));
    }
    return false;
}

bool RedundancyEngine::confirmPrimaryDown()
{
    std::string main, second;
    {
        const std::lock_guard<std::mutex> l (peerLock);
        main = peerAddress;
        second = secondPath;
    }
    // With no known address there is nothing to ask, and the silence alone counts as the primary
    // being down.
    if (main.empty() && second.empty())
        return true;
    // The second path is tried first and the main one only if that fails; one answer on either
    // prevents the failover. When both hold the same address it is probed once.
    const bool viaSecond = ! second.empty() && second != main;
    const auto first = viaSecond ? second : main;
    const bool answered = probeAnswers (first);
    noteLinkEvent ("probe", (viaSecond ? juce::String ("por el 2do camino ") : u8 ("por el \xc3\x9aNICO camino ")) + text (first)
                                + (answered ? u8 (" \xe2\x80\x94 contesta") : u8 (" \xe2\x80\x94 no contesta")));
    if (answered)
        return false;
    if (viaSecond && ! main.empty())
    {
        if (probeAnswers (main))
        {
            noteLinkEvent ("probe", u8 ("el 2do camino cay\xc3\xb3 pero el principal contesta \xe2\x80\x94 NO failover"));
            return false;
        }
    }
    return true;
}

void RedundancyEngine::promoteToActive (const juce::String& reason)
{
    if (role.load() == Role::Primary)
    {
        // Already primary, a lost heartbeat changes nothing here; any other reason, a manual
        // takeover included, drops the peer and keeps the role.
        if (reason != "heartbeat_lost")
        {
            juce::Logger::writeToLog (u8 ("[Redundancy] El compa\xc3\xb1" "ero se despidi\xc3\xb3 (") + reason + "). Seguimos de primaria, sin respaldo.");
            declarePeerLost();
        }
        return;
    }
    role = Role::Primary;
    noteLinkEvent ("failover", "promovido a primaria (" + reason + ")");
    juce::Logger::writeToLog (u8 ("[Redundancy] FAILOVER \xe2\x80\x94 Promoting to PRIMARY (reason: ") + reason + ")");
    // The message has to leave before signalPeerThreads below. The wait ends when the queue is
    // empty, or after 10 rounds of 10 ms, so a dead link delays the takeover by about 100 ms at
    // most.
    if (reason == "manual")
    {
        enqueueControlMessage (controlMessage ("TAKEOVER", {}), true);
        for (int i = 0; i < 10 && queuedMessages() > 0; ++i)
            juce::Thread::sleep (10);
    }
    // Read now, before rearmFollowing and before the posted task runs, so that the page learns how
    // things stood at the moment of takeover.
    const bool peerWasCounting = peerCounting.load() && ! audio.estado().playing;
    // This function may run on the heartbeat thread; lifting the silence and reporting to the page
    // are left to the message thread.
    post ([this, reason, peerWasCounting]
    {
        audio.setStandbySilence (false);
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "REDUNDANCY_FAILOVER");
        o->setProperty ("reason", reason);
        o->setProperty ("peerWasCounting", peerWasCounting);
        report (juce::var (o));
    });
    peerConnected = false;
    rearmFollowing();
    identityReportKey = 0;
    clearPairing();
    // Taken over, this machine pairs again only under a nonce nobody has answered yet: an
    // answer recorded before would otherwise pair it with the machine it replaced.
    renewNonce();
    // No waiting: this may run on one of them.
    signalPeerThreads();
    reportStatus (false);
}

void RedundancyEngine::declarePeerLost()
{
    // The exchange lets only one caller through when two threads notice the loss, so the cleanup
    // and the reports happen once per pairing. Role and threads are left alone: the heartbeat loop
    // idles until a peer is connected again.
    if (! peerConnected.exchange (false))
        return;
    clearPairing();
    // Re-keyed: what the lost peer said under the old nonce (a recording of a dead standby)
    // never proves itself again; the peer, if it lives, answers the new one.
    renewNonce();
    {
        const std::lock_guard<std::mutex> l (clockLock);
        disarmLink (linkClock);
    }
    // Back to 0, so the first heartbeat of the next pairing does not count the time without a peer
    // as latency.
    lastHeartbeatMs = 0;
    latency = 0;
    reportControlChannel (false);
    reportStatus (false);
}

void RedundancyEngine::forceTakeover()
{
    juce::Logger::writeToLog ("[Redundancy] Manual takeover requested");
    // Without the link there is nobody to take over from; nothing is reported as done.
    if (! enabled.load())
        return;
    promoteToActive ("manual");
}

void RedundancyEngine::simulateHeartbeatLoss (int seconds)
{
    if (seconds <= 0)
    {
        suppressionEndMs = 0;
        noteLinkEvent ("ensayo", "ensayo cancelado");
    }
    else
    {
        // Widened before multiplying, so a large number of seconds cannot overflow an int. 5
        // seconds sets the end 5000 ms from now, and a new call replaces the earlier end.
        suppressionEndMs = nowMs() + (int64_t) seconds * 1000;
        noteLinkEvent ("ensayo", "latidos cortados " + juce::String (seconds) + " s");
    }
    juce::Logger::writeToLog ("[Redundancy] ENSAYO: latidos cortados por " + juce::String (seconds) + " s");
}
