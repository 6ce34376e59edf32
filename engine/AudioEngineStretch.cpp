// Tempo and key of the loaded song: the request, the install of the stretched audio at the same
// song moment, and the return to the original audio. The renders run on the stretch jobs'
// threads; everything here runs on the message thread.
#include "engine/AudioEngine.h"

#include "engine/loading/LocalTrackFile.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/StretchProfiles.h"
#include "engine/stretch/TrackSourceSwap.h"

#include <cmath>

namespace
{
juce::String first8 (const juce::String& s) { return s.substring (0, 8); }

// Beyond these a render would be absurdly long or short, or the key unrecognisable.
constexpr double kSlowestRatio = 0.25, kFastestRatio = 4.0;
// In semitones, up or down; 24 is two octaves. The check lets the limits themselves through.
constexpr float kWidestShift = 24.0f;
}

// Also answers requests that installed no render: songId then may hold "cancelled" or "bypass"
// instead of a song id, and trabajo tells which request is being answered.
void AudioEngine::sendStretchComplete (const juce::String& songId, juce::uint32 jobNumber)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "STRETCH_COMPLETE");
    o->setProperty ("songId", songId);
    o->setProperty ("trabajo", (juce::int64) jobNumber);
    emit (juce::var (o));
}

// Sends back the refused tempo and key with a reason. It returns void, which lets callers write it
// as their return statement.
void AudioEngine::rejectStretch (const juce::String& reason, double bpm, float semitones)
{
    sendDebugMessage ("[APPLY-STRETCH-REJECTED] reason=" + reason + " | bpm=" + juce::String (bpm) + " semi=" + juce::String (semitones));
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "STRETCH_REJECTED");
    o->setProperty ("songId", activeSongId);
    o->setProperty ("bpm", bpm);
    o->setProperty ("semitones", (double) semitones);
    o->setProperty ("reason", reason);
    emit (juce::var (o));
}

// Entry point for a tempo and key change on a stopped song. A valid request either goes back to
// the original audio or becomes a job for the stretch threads; the outcome arrives later through
// finalizeStretch or completeReturnToOriginal.
void AudioEngine::startOfflineStretch (double bpm, float semitones, juce::uint32 jobNumber)
{
    JUCE_ASSERT_MESSAGE_THREAD
    lastStretchRequest = jobNumber;
    // The refusals come before stretchTurn advances, so a rejected request does not invalidate a
    // read of the originals that is already under way.
    if (masterTransport.isPlaying())
        return rejectStretch ("isPlaying", bpm, semitones);
    if (audioActive)
        return rejectStretch ("audioActive", bpm, semitones);
    if (tracks.empty())
        return rejectStretch ("emptyTracks", bpm, semitones);
    // An unknown original tempo gives 0, which is below the slowest ratio and so is rejected as
    // invalidParams. From 120, a request for 90 gives 0.75 and passes, while 500 gives about 4.17
    // and is refused.
    const double ratio = originalBpm > 0 ? bpm / originalBpm : 0.0;
    if (! std::isfinite (bpm) || ! std::isfinite (ratio) || ratio < kSlowestRatio || ratio > kFastestRatio
        || ! std::isfinite (semitones) || std::abs (semitones) > kWidestShift)
        return rejectStretch ("invalidParams", bpm, semitones);

    // A new turn makes any pending read of the originals discard itself when it arrives. That read
    // will then not clear returnInProgress, so it is cleared here.
    ++stretchTurn;
    returnInProgress = false;

    // Both values are compared with a small tolerance, so rounding in the request does not cause a
    // render that would change nothing audible.
    if (std::abs (semitones) < 0.001f && std::abs (bpm - originalBpm) < 1e-6)
        return returnToOriginal (bpm, semitones);

    // Made once and kept for later requests. The callbacks and the reader factory hold a plain
    // this, so the jobs must not outlive the engine.
    if (stretchJobs == nullptr)
    {
        corvantix::stretch::OfflineStretchJobs::Callbacks c;
        c.finished = [this] (std::unique_ptr<corvantix::stretch::StretchJobResult> r) { finalizeStretch (std::move (r)); };
        c.progress = [this] (const juce::String& songId, int done, int total, int percent)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "STRETCH_PROGRESS");
            o->setProperty ("songId", songId);
            o->setProperty ("tracksDone", done);
            o->setProperty ("totalTracks", total);
            o->setProperty ("percent", percent);
            emit (juce::var (o));
        };
        c.log = [this] (const juce::String& line) { sendDebugMessage (line); };
        stretchJobs = std::make_unique<corvantix::stretch::OfflineStretchJobs> (
            [this] (const juce::File& f) -> std::unique_ptr<juce::AudioFormatReader>
            {
                if (! corvantix::files::isRegularFile (f))
                    return nullptr;
                return std::unique_ptr<juce::AudioFormatReader> (songLoader->getFormatManager().createReaderFor (f));
            },
            std::move (c));
    }

    corvantix::stretch::StretchJob job;
    job.songId = activeSongId;
    job.ratio = ratio;
    job.semitones = semitones;
    // The ticket ties the job to the song load it was made for; finalizeStretch compares it with
    // the current one before installing.
    job.ticket = getLoadTicket();
    job.jobNumber = jobNumber;
    job.sampleRate = sessionSampleRate.load() > 0 ? sessionSampleRate.load() : 44100.0;
    // Tracks that skip transposition get a shift of 0 but still share the job's ratio, so they
    // follow the tempo and stay in time with the rest.
    for (const auto& [id, t] : tracks)
        if (t != nullptr)
            job.tracks.push_back ({ id, t->url, t->skipTranspose ? 0.0f : semitones,
                                    corvantix::audio::isVocalTrack (t->instrumentType.toStdString()) });
    // This state is set before the job starts, so that its completion finds its own number in
    // runningStretchJob.
    targetSemitones = semitones;
    stretchInProgress = true;
    runningStretchJob = jobNumber;
    const int total = (int) tracks.size();
    sendDebugMessage ("[APPLY-STRETCH] trabajo=" + juce::String (jobNumber) + " r=" + juce::String (ratio, 4) + " st="
                      + juce::String (semitones, 2) + " pistas=" + juce::String (total));
    stretchJobs->startJob (std::move (job));

    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "STRETCH_STARTED");
    o->setProperty ("songId", activeSongId);
    o->setProperty ("totalTracks", total);
    emit (juce::var (o));
}

// Takes ownership of the audio and swaps it in, then sets tempo, mapping, position and gains in
// that order. Tracks missing from the map keep their source, and an empty map is valid: it just
// moves the tempo and seeks. Returns how many tracks were swapped.
int AudioEngine::installAtSameMoment (std::map<juce::String, std::unique_ptr<std::vector<Int16Channel>>> audio, double bpm)
{
    // The song moment under the play head before anything changes; the raw positions carry
    // over with each swap and the seek below puts every source back on that moment.
    const double moment = musicSongTime();
    int swapped = 0;
    for (auto& [id, data] : audio)
    {
        auto it = tracks.find (id);
        if (it == tracks.end() || it->second == nullptr || data == nullptr)
            continue;
        // A track whose group has no bus goes to "aux"; if that is missing too, the track keeps
        // its current source.
        auto* bus = getGroupBus (trackGroups[id]);
        if (bus == nullptr)
            bus = getGroupBus ("aux");
        if (bus == nullptr)
            continue;
        if (corvantix::stretch::swapTrackSourceToInt16 (*it->second, bus->mixer, std::move (data)))
        {
            // Forgetting the old binding lets bindGainTraces below bind the track again with its
            // new source.
            boundTraceIds.erase (id);
            ++swapped;
        }
    }
    // The tempo is now carried by the sources themselves, so the live stage on each bus must be
    // neutral or the stretch would be applied twice.
    for (auto& [id, b] : groupBuses)
    {
        b->stretch->setBypass (true);
        b->stretch->setTempoRatio (1.0f);
    }
    currentBpm = bpm;
    metronome.setBpm (bpm);
    tempoRatio = (currentBpm > 0 && originalBpm > 0) ? currentBpm / originalBpm : 1.0;
    // The mapping has to be current before the seek, which places a song moment on the new time
    // base.
    transportJumps->setMapping (tempoRatio, stretchDelaySec, sessionSampleRate.load());
    // A negative moment means there is no position to restore, so the seek is left out.
    if (moment >= 0)
        setPosition (moment, false);
    bindGainTraces();
    // Comes after the swaps and the binding, so the new sources receive the current mix.
    updateGains ({ 0.05f, 0.006f, 0.02f, 0.006f });
    return swapped;
}

// Runs when a job ends. A replaced job is answered and nothing more, a job from an earlier load is
// dropped, and the rest are installed and then announced.
void AudioEngine::finalizeStretch (std::unique_ptr<corvantix::stretch::StretchJobResult> result)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (result == nullptr)
        return;
    const auto& job = result->job;
    if (result->replaced)
    {
        // A newer request took this one's place before it started: answered, nothing installed.
        sendDebugMessage ("[APPLY-STRETCH] trabajo=" + juce::String (job.jobNumber) + " reemplazado por uno nuevo antes de empezar");
        sendStretchComplete (job.songId, job.jobNumber);
        return;
    }
    const int ticket = getLoadTicket();
    sendDebugMessage ("[TRANSITION] finalizeStretch | ticket=" + juce::String (job.ticket) + " | currentTicket=" + juce::String (ticket)
                      + " | match=" + (job.ticket == ticket ? "YES" : "NO") + " | songId=" + first8 (activeSongId));
    // The song has been loaded anew since the job began, so its audio belongs to tracks that may
    // no longer exist; no completion is sent from here.
    if (job.ticket != ticket)
        return;

    std::map<juce::String, std::unique_ptr<std::vector<Int16Channel>>> audio;
    for (auto& t : result->tracks)
        if (t.channels != nullptr)
            audio[t.trackId] = std::move (t.channels);
    // The tempo is rebuilt from the job's ratio, not taken from currentBpm: 0.75 of an original
    // 120 installs as 90.
    const int swapped = installAtSameMoment (std::move (audio), job.ratio * originalBpm);
    // From here on returnToOriginal knows that the originals must be read again from their files.
    preStretched = true;
    corvantix::stretch::OfflineStretchProcessor::markCacheUsed (job.songId);
    sendDebugMessage ("[APPLY-STRETCH] instalado | trabajo=" + juce::String (job.jobNumber) + " pistas=" + juce::String (swapped)
                      + " bpm=" + juce::String (currentBpm, 3));
    // An older job that finishes late must not clear the flag while a newer one is still running,
    // so the numbers have to match.
    if (stretchInProgress && job.jobNumber == runningStretchJob)
        stretchInProgress = false;
    sendStretchComplete (activeSongId, job.jobNumber);
}

// Puts the original audio back. The files are read only if stretched audio is installed; the read
// ends in a callback that checks again whether the result is still wanted.
void AudioEngine::returnToOriginal (double bpm, float semitones)
{
    std::vector<corvantix::stretch::OriginalsReader::Request> requests;
    for (const auto& [id, t] : tracks)
        if (t != nullptr && t->url.isNotEmpty() && preStretched)
            requests.push_back ({ id, t->url });
    // With nothing to read, the return completes at once. It still goes through the install with
    // an empty map, which resets tempo, bus stages and position.
    if (requests.empty())
    {
        std::map<juce::String, std::unique_ptr<std::vector<Int16Channel>>> none;
        targetSemitones = semitones;
        completeReturnToOriginal (std::move (none));
        return;
    }
    if (originalsReader == nullptr)
        originalsReader = std::make_unique<corvantix::stretch::OriginalsReader> (
            [this] (const juce::File& f) -> std::unique_ptr<juce::AudioFormatReader>
            {
                if (! corvantix::files::isRegularFile (f))
                    return nullptr;
                return std::unique_ptr<juce::AudioFormatReader> (songLoader->getFormatManager().createReaderFor (f));
            });
    // Both numbers are copied into the callback and compared with the live ones when the read
    // ends.
    const int ticket = getLoadTicket(), turn = stretchTurn;
    const auto count = requests.size();
    const double started = juce::Time::getMillisecondCounterHiRes();
    returnInProgress = true;
    originalsReader->start (std::move (requests), [this, ticket, turn, count, started, bpm, semitones] (auto originals)
    {
        // A different ticket means another load, a different turn a newer request: a read begun on
        // turn 3 is dropped if turn 4 has started. returnInProgress is left alone here because it
        // may already belong to that newer request.
        if (ticket != getLoadTicket() || turn != stretchTurn)
        {
            sendDebugMessage ("[APPLY-STRETCH] regreso al original: lectura descartada (ticket " + juce::String (ticket) + " / "
                              + juce::String (getLoadTicket()) + ", turno " + juce::String (turn) + " / " + juce::String (stretchTurn) + ")");
            return;
        }
        returnInProgress = false;
        // Checked a second time because playback or audio may have started while the files were
        // being read.
        if (masterTransport.isPlaying())
            return rejectStretch ("isPlaying", bpm, semitones);
        if (audioActive)
            return rejectStretch ("audioActive", bpm, semitones);
        sendDebugMessage ("[APPLY-STRETCH] regreso al original: " + juce::String ((int) originals.size()) + " de " + juce::String ((int) count)
                          + juce::String::fromUTF8 (" originales le\xc3\xad""dos fuera del hilo de mensajes en ")
                          + juce::String (juce::Time::getMillisecondCounterHiRes() - started) + " ms");
        // Set only now that the originals are accepted, so a discarded or rejected read leaves the
        // previous target in place.
        targetSemitones = semitones;
        completeReturnToOriginal (std::move (originals));
    });
}

// Shared end of both return paths. The completion carries "bypass" instead of a song id, with the
// number of the latest request.
void AudioEngine::completeReturnToOriginal (std::map<juce::String, std::unique_ptr<std::vector<Int16Channel>>> originals)
{
    installAtSameMoment (std::move (originals), originalBpm);
    preStretched = false;
    sendStretchComplete ("bypass", lastStretchRequest);
}

// Stops the reader and the jobs first, then answers whatever was pending, so that requesters are
// not left waiting.
void AudioEngine::cancelStretchWork()
{
    if (originalsReader != nullptr)
        originalsReader->stop();
    // If stopping the jobs hands back the number of a dropped request, that one gets its own
    // answer, apart from the one in progress below.
    std::optional<juce::uint32> dropped;
    if (stretchJobs != nullptr)
        dropped = stretchJobs->stopAndWait();
    if (dropped.has_value())
        sendStretchComplete ("cancelled", *dropped);
    // A running render is answered with its own number; a return to the originals has no job, so
    // the latest request number is used.
    if (stretchInProgress || returnInProgress)
        sendStretchComplete ("cancelled", stretchInProgress ? runningStretchJob : lastStretchRequest);
    // Cleared last, because the answer above is chosen from these flags.
    stretchInProgress = returnInProgress = false;
}

// Sets speed and key for a practice session with real-time sources instead of renders. It does not
// refuse during playback. Tracks that are already live take new parameters, others are swapped to
// a live source when they need one, and a final seek lines everything up at the same song moment.
void AudioEngine::fijarEstiradoEnVivoDePractica (const juce::String& songId, double speed, float semitones)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! activeSongId.startsWith ("practica-") || activeSongId != songId)
    {
        sendDebugMessage ("[PRACTICA-VIVO] rechazado: no es la sesion de practica cargada (" + songId.substring (0, 17) + ")");
        return;
    }
    // Out-of-range values are clamped, so a speed of 2.0 becomes 1.25; values that are not finite
    // fall back to normal speed and original key.
    speed = std::isfinite (speed) ? std::clamp (speed, 0.5, 1.25) : 1.0;
    semitones = std::isfinite (semitones) ? std::clamp (semitones, -24.0f, 24.0f) : 0.0f;
    if (tracks.empty())
        return;
    // Created on first use and handed to each live source, so the tracks share one set of workers.
    if (practiceWorkers == nullptr)
        practiceWorkers = std::make_shared<corvantix::stretch::PracticeStretchWorkers> (3);

    int updated = 0;
    const bool tempoMoves = std::abs (speed - 1.0) > 1e-9;
    for (auto& [id, t] : tracks)
    {
        if (t == nullptr)
            continue;
        // Such a track follows the speed but keeps its pitch, so its shift is forced to 0.
        const bool keepsPitch = t->skipTranspose;
        const corvantix::audio::ParametrosDeEstirado params { speed, keepsPitch ? 0.0f : semitones,
                                                              corvantix::audio::isVocalTrack (t->instrumentType.toStdString()), keepsPitch };
        // A live track stays live even when speed and key return to normal; it takes the new
        // parameters without another swap.
        if (auto* live = dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t->source.get()))
        {
            live->setParameters (params);
            ++updated;
            continue;
        }
        // Only a track whose tempo or key changes pays for a real-time stretch.
        if (! tempoMoves && (keepsPitch || std::abs (semitones) < 0.001f))
            continue;
        const auto file = corvantix::loading::archivoLocalExistente (t->url);
        std::unique_ptr<juce::AudioFormatReader> reader (file == juce::File() ? nullptr : songLoader->getFormatManager().createReaderFor (file));
        auto* bus = getGroupBus (trackGroups[id]);
        if (bus == nullptr)
            bus = getGroupBus ("aux");
        // A live source needs a readable, non-empty file at the session's rate, within half a
        // hertz, and a bus to play on. A 48000 Hz file in a 44100 Hz session is refused, and the
        // track keeps its present source.
        if (reader == nullptr || reader->lengthInSamples < 1 || std::abs (reader->sampleRate - sessionSampleRate.load()) > 0.5 || bus == nullptr)
        {
            sendDebugMessage ("[PRACTICA-VIVO] pista " + id.substring (0, 24) + " sin estirado en vivo (lector o frecuencia)");
            continue;
        }
        auto live = std::make_unique<corvantix::stretch::PracticeStretchSource> (std::move (reader), params, practiceWorkers);
        if (corvantix::stretch::swapTrackSourceTo (*t, bus->mixer, std::move (live)))
        {
            boundTraceIds.erase (id);
            ++updated;
        }
    }
    // Once one track has gone live this stays true here, even if a later call updates none.
    practiceStretch = practiceStretch || updated > 0;
    practiceSpeed = speed;
    practiceSemitones = semitones;
    targetSemitones = semitones;
    // The seek that keeps the song moment reaches every real-time track, which seeds itself
    // again there in the new speed's time base.
    std::map<juce::String, std::unique_ptr<std::vector<Int16Channel>>> none;
    // The sources are already in place, so the map is empty and only tempo, mapping and position
    // move: an original 120 at speed 0.5 installs as 60, with a ratio of 0.5.
    installAtSameMoment (std::move (none), originalBpm * speed);
    sendDebugMessage ("[PRACTICA-VIVO] razon=" + juce::String (speed, 3) + " tono=" + juce::String (semitones, 1) + " | pistas="
                      + juce::String (updated) + " | sonando=" + (masterTransport.isPlaying() ? "si" : "no"));
}

void AudioEngine::setTrackTransposeOverride (const juce::String& trackId, bool force)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto it = tracks.find (trackId);
    if (it == tracks.end() || it->second == nullptr)
        return;
    // Only percussive tracks skip transposition, and force lifts that; for the others the override
    // changes nothing.
    it->second->skipTranspose = it->second->isPercussive && ! force;
    // In practice the change is applied at once with the last speed and key; an offline render
    // takes the flag into account when its next job is built.
    if (practiceStretch)
        fijarEstiradoEnVivoDePractica (activeSongId, practiceSpeed, practiceSemitones);
}
