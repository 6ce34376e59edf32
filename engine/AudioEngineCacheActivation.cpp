// A song asked for at another tempo or key, served whole from the stretch cache: the renders
// are read off the message thread and installed already at the requested tempo and key, with
// the real-time stretch of every bus out of the path.
#include "engine/AudioEngine.h"
#include "engine/stretch/StretchLimits.h"

#include "bridge/MessageNumbers.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/StretchCacheActivation.h"
#include "platform/linux/RegularFile.h"

#include <cmath>

using corvantix::bridge::numberOr;

bool AudioEngine::activateFromStretchCache (const juce::var& m)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto songId = m.getProperty ("songId", "").toString();
    const double songBpm = numberOr (m, "bpm", 120.0);
    const double stretchBpm = numberOr (m, "stretchBpm", 0.0);
    const double semitones = numberOr (m, "stretchSemitones", 0.0);
    if (songId.isEmpty())
    {
        sendDebugMessage ("activateFromStretchCache: SKIP (empty songId)");
        return false;
    }
    if (! (songBpm > 0))
    {
        sendDebugMessage ("activateFromStretchCache: SKIP (pendingBpm=" + juce::String (songBpm) + ")");
        return false;
    }
    const double ratio = stretchBpm > 0 ? stretchBpm / songBpm : 1.0;
    if (! corvantix::stretch::withinStretchLimits (ratio, semitones))
    {
        // No render was ever made for such a tempo or key: the load reads the originals.
        sendDebugMessage ("activateFromStretchCache: SKIP (ratio=" + juce::String (ratio) + " semi=" + juce::String (semitones) + " out of range)");
        return false;
    }
    const auto tracksVar = m.getProperty ("tracks", {});
    if (! tracksVar.isArray() || tracksVar.size() == 0)
    {
        sendDebugMessage ("activateFromStretchCache: SKIP (no pending tracks)");
        return false;
    }
    const double device = deviceSampleRate.load();
    sendDebugMessage ("activateFromStretchCache: checking " + songId + " bpmRatio=" + juce::String (ratio) + " semi=" + juce::String ((float) semitones)
                      + " deviceSR=" + juce::String (device) + " tracks=" + juce::String (tracksVar.size()));
    auto plan = corvantix::stretch::planFromStretchCache (songId, tracksVar, ratio, semitones, device, [this] (const juce::String& t) { sendDebugMessage (t); });
    if (plan.entries.empty() || ! (plan.sampleRate > 0))
    {
        sendDebugMessage ("activateFromStretchCache: no cache found at any sample rate");
        return false;
    }
    if (std::all_of (plan.entries.begin(), plan.entries.end(), [] (const auto& e) { return e.noOp; }))
    {
        sendDebugMessage (juce::String::fromUTF8 ("activateFromStretchCache: todos los tracks son no-op \xe2\x86\x92 carga normal"));
        return false;
    }
    sendDebugMessage ("activateFromStretchCache: Full HIT for " + songId + " (" + juce::String ((int) plan.entries.size()) + " tracks, sr="
                      + juce::String ((int) plan.sampleRate) + ")");

    reset();   // a new ticket: a load or activation after this one makes its reading stale
    activeSongId = songId;
    timeSignatureMap.clear();
    metronome.setTimeSignatureMap ({});
    const auto ts = m.getProperty ("timeSignature", {});
    if (ts.isArray() && ts.size() >= 2 && corvantix::bridge::toInt (ts[0]) > 0 && corvantix::bridge::toInt (ts[1]) > 0)
        setTimeSignature (corvantix::bridge::toInt (ts[0]), corvantix::bridge::toInt (ts[1]));
    const auto sections = m.getProperty ("sections", {});
    setUpGuideForSong (sections, songBpm);
    entregarGolpesAlClickYALaGuia (m.getProperty ("beatmap", {}), songBpm);

    std::vector<corvantix::stretch::OriginalsReader::Request> requests;
    for (const auto& e : plan.entries)
        requests.push_back ({ e.id, e.file.getFullPathName() });
    if (cacheReader == nullptr)
        cacheReader = std::make_unique<corvantix::stretch::OriginalsReader> ([this] (const juce::File& f) -> std::unique_ptr<juce::AudioFormatReader>
        {
            if (! corvantix::files::isRegularFile (f))
                return nullptr;
            return std::unique_ptr<juce::AudioFormatReader> (songLoader->getFormatManager().createReaderFor (f));
        });
    const int ticket = getLoadTicket();
    CacheActivation job { songId, songBpm, stretchBpm > 0 ? stretchBpm : songBpm, (float) semitones, plan.sampleRate, m, std::move (plan.entries) };
    // The renders are read as they were written: no lead pad and no rate conversion of their own.
    cacheReader->start (std::move (requests), 0.0, 0.0, [this, ticket, job = std::make_shared<CacheActivation> (std::move (job))] (auto originals)
    {
        // Renders are 16-bit files, so each reads back as 16-bit channels; anything else is a failed track.
        std::map<juce::String, std::unique_ptr<std::vector<Int16Channel>>> audio;
        for (auto& [id, original] : originals)
            audio[id] = std::move (original.int16);
        if (ticket != getLoadTicket())
        {
            sendDebugMessage ("CargaDesdeCache: descartada (ticket " + juce::String (ticket) + " != " + juce::String (getLoadTicket())
                              + juce::String::fromUTF8 ("), otra carga la reemplaz\xc3\xb3"));
            return;
        }
        installFromStretchCache (*job, std::move (audio), ticket);
    });
    return true;
}

void AudioEngine::installFromStretchCache (const CacheActivation& job, std::map<juce::String, std::unique_ptr<std::vector<Int16Channel>>> audio, int ticket)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto result = std::make_shared<corvantix::loading::TrackLoadResult>();
    for (const auto& e : job.entries)
    {
        auto found = audio.find (e.id);
        if (found == audio.end() || found->second == nullptr || found->second->empty())
        {
            sendDebugMessage ("activateFromStretchCache: FAILED to open/read (or empty): " + e.file.getFullPathName());
            ++result->failedTracks;
            continue;
        }
        auto s = std::make_unique<TrackStream>();
        s->url = e.url;
        s->int16Channels = std::move (found->second);
        s->int16Complete = true;
        s->source = std::make_unique<Int16MemoryAudioSource> (s->int16Channels.get());
        s->gainStage = std::make_unique<SmoothedGainAudioSource> (s->source.get());
        s->conFiltros = e.conFiltros;
        s->nivelacion = e.nivelacion;
        corvantix::loading::armarLaSalidaDeLaPista (*s);
        // The track's own level, the same as a load of its original: never a default in its place.
        s->gain = e.volumeDb > -60.0f ? corvantix::loading::gananciaDesdeDb (e.volumeDb) : 0.0f;
        s->gainStage->setGain (s->gain, 0.0f);
        s->instrumentType = e.instrumentType;
        s->isPercussive = e.isPercussive;
        s->skipTranspose = e.skipTranspose;
        s->busOverride = e.busOverride;
        corvantix::loading::LoadedTrack loaded;
        loaded.id = e.id;
        loaded.instrumentType = e.instrumentType;
        loaded.busOverride = e.busOverride;
        loaded.stream = std::move (s);
        result->loadedTracks.push_back (std::move (loaded));
    }
    // The renders' own rate: the resampler converts it to the output's.
    result->sampleRate = job.sampleRate;
    result->songId = job.songId;
    result->tracks = job.request.getProperty ("tracks", {});
    result->peakTracks = job.request.getProperty ("peakTracks", {});
    loadBpm = job.songBpm;
    numBars = corvantix::bridge::integerOr (job.request, "numBars", 800);
    skipPeaks = job.request.getProperty ("skipPeaks", false);
    songTracks = result->tracks;
    songSections = job.request.getProperty ("sections", {});
    songBeatmap = job.request.getProperty ("beatmap", {});
    cacheActivationBpm = job.targetBpm;
    finalizeTrackLoad (result, ticket);
    cacheActivationBpm = 0.0;
    targetSemitones = job.semitones;
    corvantix::stretch::OfflineStretchProcessor::markCacheUsed (job.songId);
    sendDebugMessage ("activateFromStretchCache: Session ready (disk cache) for " + job.songId);
}

void AudioEngine::adoptPreStretchedTempo (double bpm)
{
    // The audio already carries the tempo and key: the buses' stretchers stay out of the path.
    for (auto& [id, bus] : groupBuses)
    {
        bus->stretch->setBypass (true);
        bus->stretch->setTempoRatio (1.0f);
    }
    currentBpm = bpm;
    metronome.setBpm (bpm);
    cueGuide.setBpm (bpm);
    tempoRatio = (currentBpm > 0 && originalBpm > 0) ? currentBpm / originalBpm : 1.0;
    transportJumps->setMapping (tempoRatio, stretchDelaySec, sessionSampleRate.load());
    preStretched = true;
}
