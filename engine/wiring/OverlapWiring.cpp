// The song-to-song overlap built and wired into the graph: its three overlays are the router's
// direct sources and the router's hand-off starts B through it. Built with the graph.
#include "engine/AudioEngine.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/song/Song.h"
#include "engine/nextsong/Activation.h"
#include "engine/nextsong/Preload.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"
#include "engine/nextsong/Overlap.h"
#include "engine/endhold/SongEndHold.h"

// Constructs the overlap out of references into the graph, the counts and the transport, plus
// lambdas that look up the song, the preload and the activation at the moment they are called. The
// guide, counts, transport, song and music fader are dereferenced while it is being built, so they
// must exist before this runs. Once built, the three overlays get the router's clock, then are
// registered with the router, and last comes the hook through which the router tells the overlap
// to start.
void AudioEngine::buildOverlap()
{
    overlap = std::make_unique<Overlap> (Overlap::Needs {
        graph.routerFlags, graph.masterTransport, graph.metronome, spokenGuide->source(), counts->source(), *graph.musicFader, graph.sessionSampleRate, graph.deviceSampleRate,
        transportState, transport->followersAudibleFlag(), counts->countSoundingFlag(), counts->standaloneActiveFlag(), transport->followersRunningFlag(), engineLog.audioQueue(), motorVivo,
        graph.groupBuses, song->getTracks(),
        [this] { return song->activeSongId; },
        [this] { return preload->parkedSession(); },
        [this]() -> corvantix::loading::SongLoader& { return *song->loaderHolder(); },
        [this] (const juce::String& songId, double startPosition)
        {
            corvantix::nextsong::ActivationArgs a;
            a.songId = songId;
            a.startPosition = startPosition;
            a.fastReset = true;
            a.holdFollowers = true;
            return activation->activatePreloaded (a);
        },
        [this] (int numerator, int denominator) { song->setTimeSignature (numerator, denominator); },
        [this] { return std::pair<int, int> { song->metreNumerator, song->metreDenominator }; },
        [this] { return currentBpm; },
        [this] (const juce::var& m) { emit (m); },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); },
        [this] (double transportSec)
        {
            // The change's end is a time on A's transport: its song time, as the hold takes it.
            const double ratio = tick.tempoRatio > 0 ? tick.tempoRatio : 1.0;
            // A ratio or delay that is not positive counts as 1.0 or 0, so an unstretched song
            // keeps its transport time unchanged.
            const double delay = tick.stretchDelaySec > 0 ? tick.stretchDelaySec : 0.0;
            // The delay comes off before scaling, as it is measured in transport seconds. At 80.1
            // s with a delay of 0.1 s and a ratio of 1.25, the hold gets (80.1 - 0.1) * 1.25 = 100
            // s.
            return songEndHold->holdToItsEnd ((transportSec - delay) * ratio);
        },
        [this] { return songEndHold->isHeld(); },
        [this] (bool putBack) { songEndHold->giveUp (putBack); } });
    // The clock is set before the router knows the overlays, so none is registered without one.
    for (auto* o : { &overlap->musicOverlay(), &overlap->clickOverlay(), &overlap->guideOverlay() })
        o->followClock (&graph.router.getBlockClock());
    graph.router.registerDirectSource ("countOverlay", &overlap->musicOverlay());
    graph.router.registerDirectSource ("countOverlayClick", &overlap->clickOverlay());
    graph.router.registerDirectSource ("countOverlayGuide", &overlap->guideOverlay());
    graph.router.setSplitMonitorRole ("countOverlayClick", true);
    graph.router.setSplitMonitorRole ("countOverlayGuide", true);
    // The hook keeps a bare pointer and does not own the overlap: replacing the overlap means
    // setting this hook and the registrations above again.
    graph.router.overlapStartHook = [o = overlap.get()] { o->onOverlapAutoStart(); };
}
