// Position following: the primary reports its transport ten times a second; the standby
// seeks when it drifts too far and starts and pauses with the primary.
#include "net/redundancy/RedundancyThreads.h"

#include "net/redundancy/Ports.h"

#include <cmath>

using namespace corvantix::redundancy;
using detail::nowMs;
using detail::text;

namespace
{
const FollowThresholds followThresholds {};
}

void RedundancyEngine::PositionSyncThread::run()
{
    net::UdpSocket out, in;
    out.bindTo ({}, 0, false);
    uint32_t counter = 0;
    while (! threadShouldExit() && engine.enabled.load())
    {
        const auto role = engine.role.load();
        const bool paired = engine.peerConnected.load();
        if (role == Role::Primary && paired)
        {
            sendReport (out, counter++);
            if (wait (100))
                return;
        }
        else if (role == Role::Standby && paired)
        {
            if (! in.isOpen())
            {
                const int port = puertoDeCanal (Canal::Posicion, engine.offset);
                if (! in.bindTo ({}, port, false))
                {
                    engine.reportFatalError (detail::u8 ("No se pudo abrir el puerto de sincronizaci\xc3\xb3n (") + juce::String (port)
                                             + detail::u8 ("). \xc2\xbf" "Otra app lo est\xc3\xa1 usando?"));
                    return;
                }
            }
            if (! receiveCycle (in))
                return;
        }
        else if (wait (100))
        {
            return;
        }
    }
}

void RedundancyEngine::PositionSyncThread::sendReport (net::UdpSocket& out, uint32_t counter)
{
    const auto state = engine.audio.estado();
    Position p;
    p.pairingToken = engine.pairing.tag;
    p.sequence = counter;
    p.positionSec = std::isfinite (state.positionSec) && state.positionSec > 0 ? state.positionSec : 0.0;
    p.songHash = fnv1a (state.songId);
    p.bpmTimes100 = state.bpm > 0 && state.bpm < 4.0e7 ? (uint32_t) (state.bpm * 100.0) : 0;
    p.flags = (state.playing ? Position::playingFlag : 0u) | (state.countingIn ? Position::countingInFlag : 0u);
    std::string address, peer;
    Key key {};
    {
        const std::lock_guard<std::mutex> l (engine.peerLock);
        address = engine.peerAddress;
        peer = engine.peerId;
        key = engine.linkKey;
    }
    auto bytes = encodePosition (p);
    sellarDatagrama (bytes, key, siguienteSecuencia(), contextoEntre (engine.pairing.instanceId, peer));
    out.sendTo (address, puertoDelPeer (Canal::Posicion, engine.peerControlPort.load(), puertoDeCanal (Canal::Control, engine.offset)),
                bytes.data(), bytes.size());
}

bool RedundancyEngine::PositionSyncThread::receiveCycle (net::UdpSocket& in)
{
    const int w = in.waitReadable (100);
    const auto c = classifyWait (w, waitErrors, 3);
    if (c == WaitClass::SustainedError)
    {
        engine.noteLinkEvent ("posicion", "socket de posicion en error sostenido");
        return false;
    }
    if (w < 0)
        wait (20);
    if (c != WaitClass::Ready)
        return true;

    // Drain what waits; only the newest authentic report acts.
    std::string peer;
    Key key {};
    {
        const std::lock_guard<std::mutex> l (engine.peerLock);
        peer = engine.peerId;
        key = engine.linkKey;
    }
    const auto context = contextoEntre (peer, engine.pairing.instanceId);
    bool have = false;
    Position kept;
    uint64_t keptSequence = 0;
    for (int i = 0; i < 64; ++i)
    {
        uint8_t buffer[256];
        std::string from;
        const int n = in.receive (buffer, sizeof buffer, from);
        if (n <= 0)
            break;
        Position p;
        uint64_t sequence = 0;
        if (decodePosition (buffer, (size_t) n, p) != DecodeResult::Ok || ! tokensIguales (p.pairingToken, engine.pairing.tag) || peer.empty()
            || ! verificarDatagrama (buffer, (size_t) n, key, context, sequence))
            continue;
        if (! have || sequence >= keptSequence)
        {
            kept = p;
            keptSequence = sequence;
            have = true;
        }
    }
    if (! have)
        return true;
    {
        const std::lock_guard<std::mutex> l (engine.peerLock);
        if (engine.peerId != peer || ! engine.positionGuard.aceptar (peer, keptSequence))
            return true;   // a replay, or the pairing changed meanwhile
    }

    const auto state = engine.audio.estado();
    const uint32_t mine = fnv1a (state.songId);
    if (! identityMatches (mine, kept.songHash))
    {
        engine.reportFollowIdentityMismatch (mine, kept.songHash);
        return true;
    }
    engine.identityReportKey = 0;

    // A place past the end of this song is no place to seek or play from: the datagram is let go.
    if (! placeWithinTheSong (kept.positionSec, state.songLengthSec))
        return true;

    const double drift = std::abs (state.positionSec - kept.positionSec);
    FollowDecision decision;
    {
        const std::lock_guard<std::mutex> l (engine.followLock);
        decision = decideFollow (engine.follow, drift, (int64_t) juce::Time::getMillisecondCounter(), followThresholds);
    }
    const double target = kept.positionSec;
    if (decision == FollowDecision::Seek)
        engine.post ([e = &engine, target] { e->audio.seek (target); });
    else if (decision == FollowDecision::GiveUp)
        engine.reportFollowGaveUp (drift);

    const bool peerIsPlaying = (kept.flags & Position::playingFlag) != 0;
    engine.peerCounting = (kept.flags & Position::countingInFlag) != 0;
    engine.peerPlaying = peerIsPlaying;
    engine.lastPositionMs = juce::Time::getMillisecondCounter();

    if (peerIsPlaying && ! state.playing)
        engine.post ([e = &engine, target]
        {
            // Silent before the start, so not one block of it is heard; a machine promoted
            // meanwhile is not silenced.
            if (e->role.load() == Role::Standby)
                e->audio.setStandbySilence (true);
            e->audio.playFrom (target);
        });
    else if (! peerIsPlaying && state.playing)
        engine.post ([e = &engine] { e->audio.pause(); });
    return true;
}

void RedundancyEngine::reportFollowIdentityMismatch (uint32_t mine, uint32_t theirs)
{
    const uint32_t key = mine ^ (theirs * 2654435761u);
    if (identityReportKey.exchange (key) == key)
        return;
    noteLinkEvent ("identidad", "el companero esta en OTRA cancion");
    juce::Logger::writeToLog ("[Redundancy] Identidad de cancion distinta: no se sigue la posicion (mia=" + juce::String ((int32_t) mine)
                              + ", suya=" + juce::String ((int32_t) theirs) + ")");
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_SONG_MISMATCH");
    report (juce::var (o));
}

void RedundancyEngine::reportFollowGaveUp (double drift)
{
    noteLinkEvent ("seguimiento", "rendido con " + juce::String (drift, 3) + " s de diferencia");
    juce::Logger::writeToLog ("[Redundancy] Seguimiento de posicion RENDIDO (drift=" + juce::String (drift, 3)
                              + " s): correcciones sostenidas sin converger");
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REDUNDANCY_FOLLOW_GAVE_UP");
    o->setProperty ("driftSec", drift);
    report (juce::var (o));
}
