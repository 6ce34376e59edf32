// A jump's landing while the music plays: the streamed and live-stretched tracks ready the
// target's audio before the play head moves there, so it sounds from the jump's first frame; the
// old place plays meanwhile. The message thread waits for that a few ms at most: a landing that
// takes longer lands from the message loop, and the page's transport commands sent after it wait
// their turn, so they still take effect after the jump, in the order sent. Message thread.
#include "engine/transport/Transport.h"

#include "engine/loading/CompressedTrackSource.h"
#include "engine/output/MusicTransport.h"

namespace
{
std::vector<CompressedTrackSource*> streamedTracks (const corvantix::loading::MezcladorDePistas::TrackMap& tracks)
{
    std::vector<CompressedTrackSource*> streamed;
    for (const auto& [id, track] : tracks)
        if (auto* c = track != nullptr ? dynamic_cast<CompressedTrackSource*> (track->source.get()) : nullptr)
            streamed.push_back (c);
    return streamed;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

namespace corvantix::transport
{

bool Transport::askLandings (juce::int64 below)
{
    if (const auto streamed = streamedTracks (needs.tracks); ! streamed.empty())
        CompressedTrackSource::pedirAterrizajes (streamed, below);
    return needs.askLiveLandings != nullptr && needs.askLiveLandings (below);
}

bool Transport::landingsReady (const PendingLanding& p, bool* streamedReady, bool* liveReady) const
{
    if (p.ready != nullptr)
        return p.ready();
    const bool streamed = CompressedTrackSource::aterrizajesRespondidos (streamedTracks (needs.tracks), p.below);
    const bool live = ! p.liveAsked || needs.liveLandingsReady == nullptr || needs.liveLandingsReady (p.below);
    if (streamedReady != nullptr)
        *streamedReady = streamed;
    if (liveReady != nullptr)
        *liveReady = live;
    return streamed && live;
}

void Transport::landWhenReady (juce::int64 below, std::function<void()> land)
{
    // A seek made off the message thread (an export's) waits for nothing and touches no landing.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return land();
    PendingLanding p;
    p.below = below;
    p.land = std::move (land);
    startLanding (std::move (p));
}

void Transport::landWhenReadyFor (std::function<bool()> ready, std::function<void()> land)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return land();
    PendingLanding p;
    p.ready = std::move (ready);
    p.land = std::move (land);
    p.kept = true;
    startLanding (std::move (p));
}

void Transport::startLanding (PendingLanding p)
{
    if (! needs.master.isPlaying())
    {
        landPendingNow();
        return p.land();
    }
    const bool replaces = pendingLanding != nullptr;
    if (replaces)
        makeWayForTheNextLanding();
    if (p.ready == nullptr)
        p.liveAsked = askLandings (p.below);
    awaitLanding (std::move (p), replaces);
}

void Transport::makeWayForTheNextLanding()
{
    // Another part's landing (a loop's, a practice change's) is made now rather than lost; a
    // jump that one started in turn gives way as any other.
    if (pendingLanding->kept)
    {
        landPendingNow();
        if (pendingLanding == nullptr)
            return;
    }
    needs.debug ("[SEEK] un salto aun sin aterrizar da paso al siguiente");
    pendingLanding.reset();
    landingTimer.stopTimer();
}

void Transport::awaitLanding (PendingLanding p, bool replaces)
{
    p.startedMs = nowMs();
    p.song = needs.songIdentity != nullptr ? needs.songIdentity() : juce::String();
    while (! landingsReady (p))
    {
        if (nowMs() - p.startedMs >= kTurnWaitMs)
        {
            pendingLanding = std::make_unique<PendingLanding> (std::move (p));
            commandOrder.hold();
            landingTimer.startTimer (2);
            return;
        }
        juce::Thread::sleep (1);
    }
    p.land();
    // The landing this one replaced held the page's commands: they go on now.
    if (replaces && pendingLanding == nullptr)
    {
        commandOrder.open();
        runWaitingCommandsLater();
    }
}

void Transport::runWaitingCommandsLater()
{
    juce::MessageManager::callAsync ([this, life = std::weak_ptr<int> (lifeToken)]
    {
        if (! life.expired())
            commandOrder.runWaiting();
    });
}

void Transport::lookAtLanding()
{
    if (pendingLanding == nullptr)
        return landingTimer.stopTimer();
    auto& p = *pendingLanding;
    if (needs.songIdentity != nullptr && needs.songIdentity() != p.song)
    {
        // Its target was another song's.
        needs.debug ("[SEEK] salto sin aterrizar descartado: otra cancion");
        pendingLanding.reset();
        landingTimer.stopTimer();
        return commandOrder.release();
    }
    const bool late = nowMs() - p.startedMs >= kLandingBoundMs;
    bool streamedReady = true, liveReady = true;
    if (! landingsReady (p, &streamedReady, &liveReady) && ! late && needs.master.isPlaying())
        return;
    if (! streamedReady)
        needs.debug ("[SEEK] the target was not decoded in time; the tracks seed their rings after the jump");
    if (! liveReady)
        needs.debug ("[PRACTICA-VIVO] el destino del salto no quedo listo en 250 ms: las pistas en vivo lo siembran tras el salto");
    ++landingsFromTheLoop;
    landPendingNow (true);
}

void Transport::landPendingNow (bool fromTheLoop)
{
    if (pendingLanding == nullptr)
        return;
    landingTimer.stopTimer();
    auto land = std::move (pendingLanding->land);
    pendingLanding.reset();
    land();
    if (pendingLanding != nullptr)
        return;   // the landing started another, which holds the line now
    commandOrder.open();
    if (fromTheLoop)
        commandOrder.runWaiting();
    else
        runWaitingCommandsLater();
}
} // namespace corvantix::transport
