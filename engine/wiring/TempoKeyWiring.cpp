// The tempo and key part wired to the song, the graph and the transport the engine holds.
#include "engine/AudioEngine.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/song/Song.h"
#include "engine/nextsong/Preload.h"
#include "engine/transport/Transport.h"
#include "engine/tempokey/TempoKey.h"

#include "platform/json/MessageNumbers.h"

// Builds the tempo and key part over the song's own tracks, groups and sections and over the tempo
// values the engine shares with the transport and the report. The song, guide and gain trace are
// dereferenced on the spot and must exist, while the transport, preload and jumps are reached when
// called. Two of the lambdas write a message's data into the song, one for its identity, metre and
// beats and one for the request's load settings; a finished load is passed to the song with its
// ticket.
void AudioEngine::buildTempoKey()
{
    tempoKey = std::make_unique<corvantix::tempokey::TempoKey> (corvantix::tempokey::TempoKey::Needs {
        song->getTracks(), song->trackGroups, song->songSections, graph.groupBuses,
        [this] (const juce::String& id) { return getGroupBus (id); },
        song->loaderHolder(), graph.masterTransport, graph.metronome, spokenGuide->source(), [this] { return transportJumps.get(); }, *gainTrace,
        graph.sessionSampleRate, graph.deviceSampleRate, originalBpm, currentBpm, tick.tempoRatio, tick.stretchDelaySec,
        [this] { return graph.masterTransport.isPlaying() || transportState.load() == 1 || (transport != nullptr && transport->isStartHeld()); }, motorVivo,
        [this] { return song->activeSongId; },
        [this] { return transport->musicSongTime(); },
        [this] (double seconds) { transport->setPosition (seconds, false); },
        [this] (std::function<bool()> ready, std::function<void()> land) { transport->landWhenReadyFor (std::move (ready), std::move (land)); },
        [this] (corvantix::loading::GainRamps ramps) { song->updateGains (ramps); },
        [this] { return availableMemory.now(); },
        [this] { return preload->parkedSession() != nullptr; },
        [this] (const juce::String& reason) { preload->evictPreloadedSession (reason); },
        [this] { song->reset(); },
        [this] (const juce::String& songId, const juce::var& m, double songBpm)
        {
            song->activeSongId = songId;
            // The old metre map is emptied in the song and in the metronome alike, before the new
            // metre is set, so no change of the previous song stays in either.
            song->timeSignatureMap.clear();
            graph.metronome.setTimeSignatureMap ({});
            const auto ts = m.getProperty ("timeSignature", {});
            // Both numbers must be above zero. [6, 8] sets 6/8; a missing value, a single number
            // or [0, 4] leaves the song's present metre standing.
            if (ts.isArray() && ts.size() >= 2 && corvantix::json::toInt (ts[0]) > 0 && corvantix::json::toInt (ts[1]) > 0)
                song->setTimeSignature (corvantix::json::toInt (ts[0]), corvantix::json::toInt (ts[1]));
            // This reads the metre back from the song, so it must come after setTimeSignature or
            // the guide would be set up with the previous one.
            spokenGuide->setUpForSong (m.getProperty ("sections", {}), songBpm, song->metreNumerator, song->metreDenominator);
            song->entregarGolpesAlClickYALaGuia (m.getProperty ("beatmap", {}), songBpm);
        },
        [this] (const juce::var& request, double songBpm, const juce::var& requestTracks)
        {
            song->loadBpm = songBpm;
            // A request without a bar count gets 800. Missing sections or beatmap become an empty
            // value, which replaces what the previous song left there.
            song->numBars = corvantix::json::integerOr (request, "numBars", 800);
            song->skipPeaks = request.getProperty ("skipPeaks", false);
            song->songTracks = requestTracks;
            song->songSections = request.getProperty ("sections", {});
            song->songBeatmap = request.getProperty ("beatmap", {});
        },
        [this] (std::shared_ptr<corvantix::loading::TrackLoadResult> result, int ticket) { song->finalizeTrackLoad (result, ticket); },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); },
        [this] (const juce::var& m) { emit (m); } });
}
