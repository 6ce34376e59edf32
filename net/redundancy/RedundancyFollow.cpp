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
const NudgeThresholds nudgeThresholds {};

/** Microseconds of the monotonic millisecond counter, the clock the output's times are told on. */
int64_t nowUs()
{
    return (int64_t) (juce::Time::getMillisecondCounterHiRes() * 1000.0);
}

/** The primary's place when a move ordered now is first heard here. */
double aimAt (const PrimaryPlace& primary, const RedundancyAudio& audio)
{
    const double landing = audio.landingAtSec();
    const double place = primary.at (landing > 0 ? (int64_t) (landing * 1.0e6) : nowUs());
    return std::isfinite (place) && place > 0 ? place : 0.0;
}

/** This machine's place at atUs as its output clock tells it. */
double ownPlaceAt (const RedundancyAudio::Estado& s, int64_t atUs)
{
    if (s.heardAtSec <= 0)
        return s.positionSec;
    return s.heardSec + ((double) atUs * 1.0e-6 - s.heardAtSec) * s.speed;
}
} // namespace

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
    // The place as the output clock tells it, so the standby can carry it on to its own moment.
    const bool clocked = state.heardAtSec > 0 && std::isfinite (state.heardSec) && std::isfinite (state.heardAtSec);
    const double place = clocked ? state.heardSec : state.positionSec;
    p.positionSec = std::isfinite (place) && place > 0 ? place : 0.0;
    p.positionAtUs = (uint64_t) (clocked ? state.heardAtSec * 1.0e6 : nowUs());
    p.speedMicros = std::isfinite (state.speed) && state.speed > 0 && state.speed < 1000.0 ? (uint32_t) std::lround (state.speed * 1.0e6) : 0u;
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
    p.sentAtUs = (uint64_t) nowUs();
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
    int64_t keptArrivalUs = 0;
    for (int i = 0; i < 64; ++i)
    {
        uint8_t buffer[256];
        std::string from;
        const int n = in.receive (buffer, sizeof buffer, from);
        if (n <= 0)
            break;
        const int64_t arrivalUs = nowUs();
        Position p;
        uint64_t sequence = 0;
        if (decodePosition (buffer, (size_t) n, p) != DecodeResult::Ok || ! tokensIguales (p.pairingToken, engine.pairing.tag) || peer.empty()
            || ! verificarDatagrama (buffer, (size_t) n, key, context, sequence))
            continue;
        if (! have || sequence >= keptSequence)
        {
            kept = p;
            keptSequence = sequence;
            keptArrivalUs = arrivalUs;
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
    // No song here yet (one still loading): nothing to follow, and no other song to tell of.
    if (state.songId.empty())
        return true;
    const uint32_t mine = fnv1a (state.songId);
    if (! identityMatches (mine, kept.songHash))
    {
        engine.reportFollowIdentityMismatch (mine, kept.songHash);
        return true;
    }
    engine.identityReportKey = 0;

    // A place no song reaches (negative, or past a day) is let go. One past the end of this
    // song is no place to seek or play from, but it is still a place this machine cannot
    // follow: the corrections it would make are counted, so the follow gives up and says so.
    if (! placeWithinTheSong (kept.positionSec, 0))
        return true;
    const bool reachable = placeWithinTheSong (kept.positionSec, state.songLengthSec);

    const bool peerIsPlaying = (kept.flags & Position::playingFlag) != 0;
    const bool peerIsCounting = (kept.flags & Position::countingInFlag) != 0;
    // Both compared at one moment of this machine's clock: the primary's report carried on
    // from when it was heard there, this machine's place from when its own output was.
    const int64_t now = nowUs();
    const auto nowMsCounter = (int64_t) juce::Time::getMillisecondCounter();
    PrimaryPlace primary;
    FollowDecision decision;
    bool nudgeNow = false;
    double signedDrift = 0;
    {
        const std::lock_guard<std::mutex> l (engine.followLock);
        engine.primaryClock.note (kept, keptArrivalUs, state.ratio);
        primary = engine.primaryClock.place();
        signedDrift = ownPlaceAt (state, now) - primary.at (now);
        decision = decideFollow (engine.follow, std::abs (signedDrift), nowMsCounter, followThresholds);
        // Under the seek threshold, while both play the music, a small offset is taken out
        // quietly; the coarse rules above stay as they are.
        const bool bothPlaying = peerIsPlaying && ! peerIsCounting && state.playing && ! state.countingIn;
        // Only a place its own output clock tells is exact enough to move by a few milliseconds.
        if (decision == FollowDecision::Hold && bothPlaying && state.heardAtSec > 0 && ! engine.follow.gaveUp)
            nudgeNow = decideNudge (engine.nudge, signedDrift, nowMsCounter, nudgeThresholds);
        else if (! bothPlaying)
            engine.nudge.havePrevious = false;
        if (decision == FollowDecision::Seek || nudgeNow)
            noteMoved (engine.nudge, nowMsCounter, nudgeThresholds);
    }
    const double drift = std::abs (signedDrift);
    if (decision == FollowDecision::Seek && reachable)
        engine.post ([e = &engine, primary] { e->audio.seek (aimAt (primary, e->audio)); });
    else if (decision == FollowDecision::GiveUp)
        engine.reportFollowGaveUp (drift);
    else if (nudgeNow && reachable)
        engine.post ([e = &engine, primary] { e->audio.nudgeTo (aimAt (primary, e->audio)); });

    engine.peerCounting = peerIsCounting;
    engine.peerPlaying = peerIsPlaying;
    engine.lastPositionMs = juce::Time::getMillisecondCounter();

    if (peerIsPlaying && ! state.playing && reachable)
    {
        {
            const std::lock_guard<std::mutex> l (engine.followLock);
            noteMoved (engine.nudge, nowMsCounter, nudgeThresholds);
        }
        engine.post ([e = &engine, primary]
        {
            // Silent before the start, so not one block of it is heard; a machine promoted
            // meanwhile is not silenced.
            if (e->role.load() == Role::Standby)
                e->audio.setStandbySilence (true);
            e->audio.playFrom (aimAt (primary, e->audio));
        });
    }
    else if (! peerIsPlaying && state.playing)
        engine.post ([e = &engine] { e->audio.pause(); });
    return true;
}

void RedundancyEngine::rearmFollowing()
{
    const std::lock_guard<std::mutex> l (followLock);
    rearmFollow (follow);
    primaryClock.reset();
    nudge = {};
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
