// Tempo and key of the loaded song: the request, the install of the stretched audio at the same
// song moment, and the return to the original audio. The renders run on the stretch jobs'
// threads; everything here runs on the message thread.
#include "engine/tempokey/TempoKey.h"
#include "media/CheckedFlacAudioFormat.h"
#include "engine/stretch/StretchLimits.h"

#include "media/AppAudioFormats.h"
#include "media/LeadPadReader.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/StretchProfiles.h"
#include "engine/stretch/TrackSourceSwap.h"
#include "platform/linux/RegularFile.h"
#include "platform/sonda/TareaMedida.h"
#include "platform/linux/UsableCores.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace corvantix::tempokey
{
namespace
{
juce::String first8 (const juce::String& s) { return s.substring (0, 8); }

}

// The initialisers run in the order the class declares its members, so needs must be declared
// ahead of tracks and songLoader, which bind to the moved-in needs and not to the emptied
// parameter n. The lambdas given to liveStart capture this and read the session rate, song id and
// stretched tracks at each call, so they see later changes.
TempoKey::TempoKey (Needs n)
    : needs (std::move (n)), tracks (needs.tracks), songLoader (needs.songLoader),
      liveStart ({ [this] { return liveStretchedTracks(); }, [this] { return needs.sessionRate.load(); }, [this] { return needs.activeSongId(); },
                   [this] (const juce::String& t) { sendDebugMessage (t); } })
{
}

// The closing answer for a request. The songId field does not always hold a song:
// finishReturnToOriginal sends "bypass" and cancelStretchWork sends "cancelled" there. The number
// is widened to int64 because juce::var has no unsigned 32-bit form, and a plain int would turn
// values above 2147483647 negative.
void TempoKey::sendStretchComplete (const juce::String& songId, juce::uint32 jobNumber)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "STRETCH_COMPLETE");
    o->setProperty ("songId", songId);
    o->setProperty ("trabajo", (juce::int64) jobNumber);
    emit (juce::var (o));
}

// Tells the page which tracks play stretched audio that has no file behind it. installJob sends
// this after the swap and just before STRETCH_COMPLETE, so it is a notice about an installed job
// and not a refusal.
void TempoKey::sendCacheMissing (const juce::String& songId, juce::uint32 jobNumber, const juce::StringArray& trackIds, bool diskFull)
{
    juce::Array<juce::var> ids;
    for (const auto& id : trackIds)
        ids.add (id);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "STRETCH_CACHE_MISSING");
    o->setProperty ("songId", songId);
    o->setProperty ("trabajo", (juce::int64) jobNumber);
    o->setProperty ("trackIds", ids);
    o->setProperty ("reason", diskFull ? "sin-espacio" : "writeFailed");
    emit (juce::var (o));
}

// Returns void so that callers can write "return rejectStretch (...)" as their way out. The
// message carries no job number; a job that had already started therefore also gets a
// STRETCH_COMPLETE from finalizeStretch, sent after this one.
void TempoKey::rejectStretch (const juce::String& reason, double bpm, float semitones)
{
    sendDebugMessage ("[APPLY-STRETCH-REJECTED] reason=" + reason + " | bpm=" + juce::String (bpm) + " semi=" + juce::String (semitones));
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "STRETCH_REJECTED");
    o->setProperty ("songId", needs.activeSongId());
    o->setProperty ("bpm", bpm);
    o->setProperty ("semitones", (double) semitones);
    o->setProperty ("reason", reason);
    emit (juce::var (o));
}

namespace
{
// Whole mebibytes, rounded toward zero: 84672000 bytes gives 80, and anything under 1048576 gives
// 0. Used for log text only, while the admission sums keep the exact bytes.
juce::int64 mbOf (juce::int64 bytes) { return bytes / 1048576; }

/** Frames and channels of what a track plays now; -1 frames when nothing says. */
std::pair<juce::int64, int> sizeOf (const TrackStream& t)
{
    // The decoded buffers are asked before the source, float first. Channel counts are raised to
    // at least 1 so that a product with them never collapses to zero for a track that has frames.
    if (t.floatBuffer != nullptr)
        return { t.floatBuffer->getNumSamples(), std::max (1, t.floatBuffer->getNumChannels()) };
    if (t.int16Channels != nullptr && ! t.int16Channels->empty())
        return { (*t.int16Channels)[0].largo, std::max (1, (int) t.int16Channels->size()) };
    if (auto* c = dynamic_cast<const CompressedTrackSource*> (t.source.get()))
        return { c->getTotalLength(), std::max (1, c->getCanales()) };
    // Callers turn the -1 into zero bytes, so a track of unknown size adds nothing to the memory
    // estimate.
    return { -1, 1 };
}
}

// Entry point for a tempo or key request. Refusals come first and leave the current work alone;
// past them the request cancels any reading in flight, then either goes back to the originals or
// plans memory and starts a render job. The song keeps its present audio until installStretchedOne
// or installJob swaps it.
void TempoKey::startOfflineStretch (double bpm, float semitones, juce::uint32 jobNumber)
{
    JUCE_ASSERT_MESSAGE_THREAD
    lastStretchRequest = jobNumber;
    // The swap replaces sources under the mixer and then seeks, so a request is taken only with
    // the transport stopped and, in the next check, with the output silent too.
    if (needs.transport.isPlaying())
        return rejectStretch ("isPlaying", bpm, semitones);
    if (needs.outputSounding())
        return rejectStretch ("audioActive", bpm, semitones);
    if (tracks.empty())
        return rejectStretch ("emptyTracks", bpm, semitones);
    // Speed relative to the original recording, not to what plays now: 90 bpm on a 120 bpm song is
    // 0.75 even if the song currently sounds at 150. It is 0.0 when the original tempo is unknown,
    // and the limits check below judges that value.
    const double ratio = needs.originalBpm > 0 ? bpm / needs.originalBpm : 0.0;
    if (! std::isfinite (bpm) || ! corvantix::stretch::withinStretchLimits (ratio, semitones))
        return rejectStretch ("invalidParams", bpm, semitones);

    // Reading callbacks carry the turn they were started with and drop their result when it
    // differs, so this increment disowns every reading still on its way. Such a callback leaves
    // before it clears returnInProgress, which is why the flag is cleared here.
    ++stretchTurn;
    returnInProgress = false;
    if (jobBeingRead.has_value())
    {
        // Its tracks were still being read: this request takes its place before it installed.
        sendStretchComplete (needs.activeSongId(), *jobBeingRead);
        // stretchInProgress may belong to a later job than the one being read, so it is cleared
        // only when the two numbers match.
        if (stretchInProgress && runningStretchJob == *jobBeingRead)
            stretchInProgress = false;
        jobBeingRead.reset();
    }

    bool compressedSession = false;
    for (const auto& [id, t] : tracks)
        compressedSession = compressedSession || (t != nullptr && dynamic_cast<const CompressedTrackSource*> (t->source.get()) != nullptr);

    // A request for the original tempo and key needs no render. Both must match: 120 bpm on a 120
    // bpm song with +1 semitone still goes through a job. The tolerances absorb rounding in the
    // values received.
    if (std::abs (semitones) < 0.001f && std::abs (bpm - needs.originalBpm) < 1e-6)
    {
        logStretchDiagSnapshot ("BEFORE", bpm, semitones, true);
        return returnToOriginal (bpm, semitones);
    }

    // Memory: the renders held as float while they are made, or, in trickle mode, none at all.
    juce::int64 total = 0, peak = 0;
    for (const auto& [id, t] : tracks)
        if (t != nullptr)
        {
            // Four bytes per float sample: 240 s of stereo at 44100 Hz is 10584000 frames, so
            // 10584000 * 2 * 4 = 84672000 bytes. total is the cost of holding every track at once,
            // peak that of the largest one.
            const auto [frames, channels] = sizeOf (*t);
            const juce::int64 bytes = frames > 0 ? frames * channels * 4 : 0;
            total += bytes;
            peak = std::max (peak, bytes);
        }
    const int hardware = corvantix::threads::usableCores();
    // At most one worker per track, with one core left free. Five tracks on 4 cores ask for 3
    // workers, five tracks on 8 cores ask for 5, and a single core still gives max (2, 1) - 1 = 1.
    const int requested = std::min (std::max (1, (int) tracks.size()), std::max (2, hardware) - 1);
    // How much longer the render is than the original: going from 120 to 60 bpm gives 2.0, so the
    // output needs twice the frames.
    const double lengthFactor = needs.originalBpm > 0 && bpm > 0 ? needs.originalBpm / bpm : 1.0;
    juce::int64 available = needs.availableMemory();
    bool trickle = false;
    corvantix::streaming::StretchJobPlan plan;
    // Tries to hold all renders in memory, then falls back to trickle mode, where the total is
    // passed as 0 and only the largest track counts. It captures by reference, so a second call
    // sees the newly measured available memory. When both tries fail, plan keeps the figures of
    // the first one, which the rejection log prints. A compressed session passes 0 from the start,
    // so its two tries have the same arguments.
    auto admit = [&] {
        plan = corvantix::streaming::planStretchJob (compressedSession ? 0 : total, peak, requested, lengthFactor, available, true);
        if (plan.admit)
            return true;
        const auto drip = corvantix::streaming::planStretchJob (0, peak, requested, lengthFactor, available, true);
        if (! drip.admit)
            return false;
        trickle = true;
        sendDebugMessage ("[ADMISSION] APPLY_STRETCH entra en modo GOTEO | peak=" + juce::String (mbOf (drip.neededBytes)) + "MB avail="
                          + juce::String (mbOf (available)) + "MB workers=" + juce::String (drip.workers));
        plan = drip;
        return true;
    };
    if (! admit())
    {
        // Giving up the parked song is the last resort, tried only after trickle mode has failed
        // as well. Without a parked song there is nothing to free, and the request ends here.
        if (! needs.hasParkedSong())
        {
            sendDebugMessage ("[ADMISSION] APPLY_STRETCH rechazado por memoria | peak=" + juce::String (mbOf (plan.neededBytes)) + "MB avail="
                              + juce::String (mbOf (available)) + "MB reserve=" + juce::String (mbOf (plan.reserveBytes)) + "MB (ni con 1 worker)");
            return rejectStretch ("lowMemory", bpm, semitones);
        }
        sendDebugMessage ("[ADMISSION] APPLY_STRETCH no entra ni en goteo (avail=" + juce::String (mbOf (available))
                          + juce::String::fromUTF8 ("MB) \xe2\x86\x92 desalojo el preload estacionado y re-mido"));
        needs.evictParkedSong ("apply-stretch-needs-room");
        // Memory has to be measured again after the eviction, because admit reads this variable
        // and would otherwise repeat its refusal on the old figure.
        available = needs.availableMemory();
        const bool admitted = admit();
        sendDebugMessage ("[ADMISSION] APPLY_STRETCH re-medido tras desalojo | avail=" + juce::String (mbOf (available)) + juce::String::fromUTF8 ("MB \xe2\x86\x92 ")
                          + (! admitted ? juce::String ("sigue sin entrar")
                                        : "ENTRA (workers=" + juce::String (plan.workers) + (trickle ? ", goteo)" : ")")));
        if (! admitted)
        {
            sendDebugMessage ("[ADMISSION] APPLY_STRETCH rechazado por memoria | peak=" + juce::String (mbOf (plan.neededBytes)) + "MB avail="
                              + juce::String (mbOf (available)) + "MB reserve=" + juce::String (mbOf (plan.reserveBytes)) + "MB (ni con 1 worker)");
            return rejectStretch ("lowMemory", bpm, semitones);
        }
    }
    // Fewer workers than asked for is not a refusal: the job runs with plan.workers and takes
    // longer, and the log records the reduction.
    if (plan.workers < requested)
        sendDebugMessage ("[ADMISSION] APPLY_STRETCH degradado por memoria | workers=" + juce::String (plan.workers) + "/" + juce::String (requested)
                          + " peak=" + juce::String (mbOf (plan.neededBytes)) + "MB avail=" + juce::String (mbOf (available)) + "MB");

    logStretchDiagSnapshot ("BEFORE", bpm, semitones, false);
    // Built at the first request that needs a render and kept for later ones until shutDown. Its
    // callbacks capture this, so the jobs object must be destroyed before this one.
    if (stretchJobs == nullptr)
    {
        corvantix::stretch::OfflineStretchJobs::Callbacks c;
        c.finished = [this] (std::unique_ptr<corvantix::stretch::StretchJobResult> r) { finalizeStretch (std::move (r)); };
        c.progress = [this] (const juce::String& songId, int done, int totalTracks, int percent)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "STRETCH_PROGRESS");
            o->setProperty ("songId", songId);
            o->setProperty ("tracksDone", done);
            o->setProperty ("totalTracks", totalTracks);
            o->setProperty ("percent", percent);
            emit (juce::var (o));
        };
        c.log = [this] (const juce::String& line) { sendDebugMessage (line); };
        c.installOne = [this] (corvantix::stretch::StretchTrackResult& r, int ticket) { installStretchedOne (r, ticket); };
        // The reader factory holds its own shared pointer to the format manager, so the render
        // threads can open files without reaching into this object. A path that isRegularFile
        // turns down yields a null reader before any decoder is created.
        stretchJobs = std::make_unique<corvantix::stretch::OfflineStretchJobs> (
            [formats = threadFormats()] (const juce::File& f) -> std::unique_ptr<juce::AudioFormatReader>
            {
                if (! corvantix::files::isRegularFile (f))
                    return nullptr;
                return std::unique_ptr<juce::AudioFormatReader> (formats->createReaderFor (f));
            },
            std::move (c));
    }

    corvantix::stretch::StretchJob job;
    job.songId = needs.activeSongId();
    job.ratio = ratio;
    job.semitones = semitones;
    // The ticket ties the job to the song loaded now. installStretchedOne and finalizeStretch
    // compare it with the ticket in force when they run, so renders that outlive a change of song
    // are not put on the new one.
    job.ticket = getLoadTicket();
    job.jobNumber = jobNumber;
    // The session rate may still be 0 when no device has set it, and 44100 then stands in so that
    // the job gets a usable rate.
    job.sampleRate = needs.sessionRate.load() > 0 ? needs.sessionRate.load() : 44100.0;
    job.leadPadSec = songLoader->getCurrentParams() != nullptr ? songLoader->getCurrentParams()->audioLeadPadSec : 0.0;
    job.trickle = trickle;
    job.compressedSession = compressedSession;
    job.workers = plan.workers;
    // Tracks flagged skipTranspose follow the tempo but not the key: with +2 semitones requested
    // they are sent with 0. The last value is true while the track is not playing a stretched
    // render.
    for (const auto& [id, t] : tracks)
        if (t != nullptr)
            job.tracks.push_back ({ id, t->url, t->skipTranspose ? 0.0f : semitones,
                                    corvantix::audio::isVocalTrack (t->instrumentType.toStdString()), ! t->stretchInCache });
    // Set before startJob so that any callback it leads to finds them in place: finalizeStretch
    // compares the job number, and installStretchedOne divides by runningJobRatio.
    targetSemitones = semitones;
    stretchInProgress = true;
    runningStretchJob = jobNumber;
    runningJobRatio = ratio;
    const int count = (int) tracks.size();
    sendDebugMessage ("[APPLY-STRETCH] trabajo=" + juce::String (jobNumber) + " r=" + juce::String (ratio, 4) + " st="
                      + juce::String (semitones, 2) + " pistas=" + juce::String (count) + (trickle ? " GOTEO" : "")
                      + (compressedSession ? " sesion comprimida" : ""));
    stretchJobs->startJob (std::move (job));

    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "STRETCH_STARTED");
    o->setProperty ("songId", needs.activeSongId());
    o->setProperty ("totalTracks", count);
    emit (juce::var (o));
}

// Finds the mixer a track's source hangs from, which a swap needs in order to replace it there. A
// track whose group has no bus falls back to "aux", and the result is null only if that is absent
// too.
PositionableMixerSource* TempoKey::busMixerOf (const juce::String& trackId) const
{
    auto it = needs.trackGroups.find (trackId);
    auto* bus = getGroupBus (it != needs.trackGroups.end() ? it->second : juce::String());
    if (bus == nullptr)
        bus = getGroupBus ("aux");
    const auto track = tracks.find (trackId);
    // A bus keeps two mixers, chosen by whether the track keeps its key. The swap must use the
    // same choice as the track's routing, or it would work on a mixer the source is not in.
    const bool keepsKey = track != tracks.end() && track->second != nullptr && track->second->skipTranspose;
    return bus != nullptr ? &bus->mixerFor (keepsKey) : nullptr;
}

// Puts new audio on one track and reports whether it did. The candidates are tried in order: int16
// channels in r, float audio in r, then what a separate reading brought. The audio is moved out of
// r or read, so neither can be used for a second swap. With no candidate it returns false and the
// track goes on with what it had.
bool TempoKey::swapInStretched (const juce::String& id, corvantix::stretch::StretchTrackResult& r, SwapRead* read)
{
    auto it = tracks.find (id);
    auto* mixer = busMixerOf (id);
    if (it == tracks.end() || it->second == nullptr || mixer == nullptr)
        return false;
    auto& t = *it->second;
    bool swapped = false;
    // Only the first form present is tried; a swap that fails does not go on to the next form.
    if (r.channels != nullptr)
        swapped = corvantix::stretch::swapTrackSourceToInt16 (t, *mixer, std::move (r.channels));
    else if (r.floatAudio != nullptr)
        swapped = corvantix::stretch::swapTrackSourceToFloat (t, *mixer, std::move (r.floatAudio));
    else if (read != nullptr)
    {
        if (read->log.isNotEmpty())
            sendDebugMessage (read->log);
        if (read->source != nullptr)
            swapped = corvantix::stretch::swapTrackSourceTo (t, *mixer, std::move (read->source));
        else if (read->audio.int16 != nullptr)
            swapped = corvantix::stretch::swapTrackSourceToInt16 (t, *mixer, std::move (read->audio.int16));
        else if (read->audio.floats != nullptr)
            swapped = corvantix::stretch::swapTrackSourceToFloat (t, *mixer, std::move (read->audio.floats));
    }
    // The track's marks change only after a successful swap. stretchInCache is what the return to
    // the original uses to pick its tracks, so a failed swap must leave it as it was. Both an
    // original and a rearmed stream clear it.
    if (swapped)
    {
        needs.gainTrace.forgetTrack (id);
        t.stretchInCache = ! r.original && ! r.rearmFromOriginal;
        t.stretchCacheFile = r.cacheFile;
    }
    return swapped;
}

// Installs a single render while its job is still running, so that its memory need not be held to
// the end. The outcome goes back through r.installedByTrickle, which finalizeStretch and
// installJob read to avoid reading or swapping the track again. The early returns leave that mark
// untouched.
void TempoKey::installStretchedOne (corvantix::stretch::StretchTrackResult& r, int ticket)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (ticket != getLoadTicket())
        return;
    auto it = tracks.find (r.trackId);
    if (it == tracks.end() || it->second == nullptr)
        return;
    auto& t = *it->second;
    // A source over its cache file reads that file: it is read with the job's other tracks off
    // this thread when the job ends, and installed with them.
    if (swapNeedsADisk (r))
        return;
    // Taken before the swap, since t.source may be a different object afterwards.
    const juce::int64 before = t.source != nullptr ? t.source->getNextReadPosition() : 0;
    // Installed under the old tempo until the job's last step moves every follower at once.
    r.installedByTrickle = swapInStretched (r.trackId, r);
    if (r.installedByTrickle && needs.transport.isPlaying() && t.source != nullptr && runningJobRatio > 0)
    {
        // Playing: the raw position would be another moment of the render; the track goes on
        // from the same moment of the song until the last step realigns everything.
        const double playedRatio = preStretched && needs.tempoRatio > 0 ? needs.tempoRatio : 1.0;
        // Multiplying by the ratio played so far gives the position in the original, and dividing
        // by the job's ratio gives it in the new render. From frame 800 of a 1.25 render, 800 *
        // 1.25 = 1000 in the original, and 1000 / 0.5 = 2000 in a half-speed render.
        const auto moment = (juce::int64) std::llround ((double) before * playedRatio / runningJobRatio);
        // The inner max keeps the upper bound at 0 for an empty source, because std::clamp is
        // undefined when the upper bound lies below the lower one.
        t.source->setNextReadPosition (std::clamp<juce::int64> (moment, 0, std::max<juce::int64> (t.source->getTotalLength() - 1, 0)));
    }
}

// The last step of both installing renders and going back to the originals. The caller measures
// moment, in seconds of the song, before it swaps anything. The order matters: the new ratio is
// computed first, the jump mapping and loop limits take it, and only then does the seek translate
// the moment through them. A negative moment means no known position and skips the seek.
void TempoKey::applyTempoKeepingMoment (double moment, double bpm, bool preStretchedNow, const juce::String& reason)
{
    // The installed audio already has its final tempo and key, so a bus stage left in the path
    // would stretch it a second time.
    for (auto& [id, b] : needs.groupBuses)
        b->stagesOutOfThePath (true, true);
    const double oldRatio = needs.tempoRatio;
    liveSemitones = 0.0f;   // the renders, or the originals, carry the key from here on
    preStretched = preStretchedNow;
    needs.currentBpm = bpm;
    needs.metronome.setBpm (bpm);
    // 90 bpm over an original of 120 gives 0.75. If either tempo is unknown the ratio is 1.0, so
    // song time and source time coincide.
    needs.tempoRatio = (needs.currentBpm > 0 && needs.originalBpm > 0) ? needs.currentBpm / needs.originalBpm : 1.0;
    needs.jumps()->setMapping (needs.tempoRatio, needs.stretchDelaySec, needs.sessionRate.load());
    reapplyLoopAndBoundaryForStftChange();
    // Seeks even when the ratio stays: the sources' own time base may still have changed (a
    // tempo the bus stages stretched in real time, now installed pre-stretched).
    const bool ratioMoved = std::abs (needs.tempoRatio - oldRatio) >= 1e-9;
    if (moment >= 0)
        needs.seekKeepingMoment (moment);
    if (ratioMoved)
        sendDebugMessage ("[STRETCH-DIAG] " + reason + ": momento de la cancion conservado | fuente=" + juce::String (std::max (moment, 0.0), 3)
                          + "s | razon " + juce::String (oldRatio, 4) + " -> " + juce::String (needs.tempoRatio, 4));
    needs.gainTrace.bindTraces();
    needs.updateGains ({ 0.05f, 0.006f, 0.02f, 0.006f });
}

// Sets tempo and key for a song that plays its originals, stretching them live. It runs in three
// steps: the bus stages take the values, pistasEnVivo applies them to the tracks, and then
// position, loop and gains are brought into line with what changed.
void TempoKey::applyLiveTempoAndKey (double moment)
{
    // The buses' stages would stretch in the audio callback: they keep the tempo and key for
    // what reads them but stay out of the path, the tracks being stretched ahead on worker
    // threads; a pre-stretched song's renders already carry tempo and key.
    const float ratio = needs.tempoRatio > 0 ? (float) needs.tempoRatio : 1.0f;
    for (auto& [id, bus] : needs.groupBuses)
    {
        bus->stagesOutOfThePath (false, false);
        bus->stretch->setTempoRatio (ratio);
        bus->stretch->setSemitones (liveSemitones);
        // The second stretcher gets the tempo but no semitones, because it serves the tracks that
        // keep their key.
        bus->keyKeepingStretch->setTempoRatio (ratio);
    }
    if (preStretched || tracks.empty())
        return;
    // Lives until the function returns, so it spans the install, the seek and the preparation of
    // the start that follow.
    const WorkersHeld held (*this);
    const auto live = pistasEnVivo (needs.tempoRatio > 0 ? needs.tempoRatio : 1.0, liveSemitones, true);
    if (! live.applied)
        return;
    // A change of key alone on tracks already live leaves the positions valid, so no seek is made.
    // A new speed, or newly installed sources, needs one.
    if ((live.speedMoved || live.installed > 0) && moment >= 0)
    {
        // Playing (a change whose readers came late): the tracks play the old audio on until the
        // new is made, as a practice change does, so the seek waits for no landing.
        const juce::ScopedValueSetter<bool> noWaiting (publishingPracticeChange, needs.transport.isPlaying());
        // publishingPracticeChange goes back to its earlier value when this block closes, so the
        // setting reaches this seek and nothing after it.
        needs.seekKeepingMoment (moment);
    }
    avisarLoopALaPracticaEnVivo();
    // Fresh sources need their gain traces bound again; if none was installed the existing
    // bindings still hold.
    if (live.installed > 0)
    {
        needs.gainTrace.bindTraces();
        needs.updateGains ({ 0.05f, 0.006f, 0.02f, 0.006f });
    }
    // The start of play that follows waits for their seed; this thread does not.
    if (! needs.transport.isPlaying())
        armTheStandingStart();
}

// Resets the marks only. It touches neither the sources nor tempoRatio and currentBpm, and a
// running job has to be ended through cancelStretchWork.
void TempoKey::forgetStretchOfTheSong()
{
    preStretched = false;
    practiceStretch = false;
    practiceSpeed = 1.0;
    practiceSemitones = 0.0f;
    practiceInstallPendingFor = {};   // the transport drops a landing of another song
}

void TempoKey::reapplyLoopAndBoundaryForStftChange()
{
    if (needs.jumps() != nullptr)
        needs.jumps()->reapplyLoopAndBoundaryForStftChange();
}

// Writes the state of the transport, buses and tracks to the log and changes nothing. Around a
// swap it is called with bpm -1 and 0 semitones because no request values apply there; the target
// tempo comes from runningJobRatio instead.
void TempoKey::logStretchDiagSnapshot (const juce::String& tag, double bpm, float semitones, bool isReturn)
{
    // The rate is 0 when no device is running, and the positions are then printed as 0 instead of
    // being divided by zero.
    const double rate = needs.sessionRate.load();
    sendDebugMessage ("[STRETCH-DIAG] " + tag + " | bpm=" + juce::String (bpm, 3) + " semi=" + juce::String (semitones, 2)
                      + " regreso=" + (isReturn ? "si" : "no") + " | razon=" + juce::String (needs.tempoRatio, 4) + " stftDelay="
                      + juce::String (needs.stretchDelaySec, 4) + "s | transporte=" + juce::String (rate > 0 ? needs.transport.getNextReadPosition() / rate : 0.0, 3)
                      + "s/" + juce::String (rate > 0 ? needs.transport.getProbeLength() / rate : 0.0, 3) + "s | bpm actual="
                      + juce::String (needs.currentBpm, 3) + " original=" + juce::String (needs.originalBpm, 3) + " objetivo=" + juce::String (runningJobRatio * needs.originalBpm, 3)
                      + " semitonos=" + juce::String (targetSemitones, 2) + " | preestirado=" + (preStretched ? "si" : "no"));
    for (const auto& [name, b] : needs.groupBuses)
        if (b != nullptr && b->numTracks() > 0)
            sendDebugMessage ("[STRETCH-DIAG] " + tag + " bus=" + name + " razon=" + juce::String (b->stretch->getTempoRatio(), 4)
                              + " bypass=" + (b->stretch->isBypassed() ? "si" : "no") + " pos=" + juce::String (b->sum.getNextReadPosition()));
    for (const auto& [id, t] : tracks)
    {
        if (t == nullptr)
            continue;
        const auto* src = t->source.get();
        // Source types are tested first, and the track's int16 storage only decides between the
        // last two labels. A source of any other kind is therefore logged as "float".
        const juce::String kind = src == nullptr ? "ninguna"
                                : dynamic_cast<const CompressedTrackSource*> (src) != nullptr ? "comprimida"
                                : dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (src) != nullptr ? "en vivo"
                                : t->int16Channels != nullptr ? "int16" : "float";
        sendDebugMessage ("[STRETCH-DIAG] " + tag + " trk=" + first8 (id) + " fuente=" + kind + (t->stretchInCache ? " (estirada)" : " (original)")
                          + " pos=" + juce::String (src != nullptr ? src->getNextReadPosition() : 0) + "/"
                          + juce::String (src != nullptr ? src->getTotalLength() : 0));
    }
}

// Takes the finished job and ends it in one of several ways: answered as replaced, dropped for an
// old ticket, rejected whole because a track failed, installed at once, or installed after its
// files have been read on another thread.
void TempoKey::finalizeStretch (std::unique_ptr<corvantix::stretch::StretchJobResult> result)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (result == nullptr)
        return;
    // A reference into the object that result points to. It stays valid below when ownership
    // passes to the shared pointer, because the object itself does not move.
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
                      + " | match=" + (job.ticket == ticket ? "YES" : "NO") + " | songId=" + first8 (needs.activeSongId()));
    // The renders belong to a load that is over, so nothing is installed or answered from here.
    if (job.ticket != ticket)
        return;
    // A newer request may be running by the time an older job ends, and the older one must not
    // clear the newer one's stretchInProgress.
    const bool ours = stretchInProgress && job.jobNumber == runningStretchJob;
    if (! result->failedTracks.isEmpty())
    {
        // Half a song at the new tempo would be worse than all of it at the old one.
        sendDebugMessage ("[APPLY-STRETCH] sin instalar: " + juce::String (result->failedTracks.size()) + " pista(s) sin audio estirado ("
                          + result->failedTracks.joinIntoString (",") + ") | la cancion sigue con su audio");
        if (ours)
            stretchInProgress = false;
        // The reason first, then the answer every job gets (its table has no room for a reason).
        rejectStretch (result->diskFull ? "sin-espacio" : "renderFailed", job.ratio * needs.originalBpm, job.semitones);
        sendStretchComplete (needs.activeSongId(), job.jobNumber);
        return;
    }

    std::vector<SwapRequest> toRead;
    // Leaves out tracks already installed during the job, tracks the job did not change, and
    // renders whose audio came in memory. Only the rest cost a reading.
    for (const auto& t : result->tracks)
        if (! t.installedByTrickle && ! t.unchanged && swapNeedsADisk (t))
            toRead.push_back (swapRequestFor (t.trackId, t, job.compressedSession, job.ratio, false));
    std::shared_ptr<corvantix::stretch::StretchJobResult> shared (std::move (result));
    if (toRead.empty())
        return installJob (shared, {});
    // The files are read off this thread; the song plays on as it was until every track is here.
    const int turn = stretchTurn;
    // Set before the reading starts. It lets startOfflineStretch answer this job if a new request
    // overtakes it, and the callback below installs nothing once it has been cleared.
    jobBeingRead = job.jobNumber;
    const bool reading = readSwapsOffThisThread (std::move (toRead), [this, shared, ticket, turn] (SwapReads reads)
    {
        if (ticket != getLoadTicket() || turn != stretchTurn || ! jobBeingRead.has_value())
            return;   // a reset, or a newer request, answered it
        installJob (shared, std::move (reads));
    });
    if (! reading)
    {
        // Half a song at the new tempo would be worse than all of it at the old one.
        jobBeingRead.reset();
        sendDebugMessage ("[APPLY-STRETCH] sin instalar: ningun hilo pudo leer las pistas del trabajo " + juce::String (job.jobNumber)
                          + " | la cancion sigue con su audio");
        if (stretchInProgress && job.jobNumber == runningStretchJob)
            stretchInProgress = false;
        rejectStretch ("renderFailed", job.ratio * needs.originalBpm, job.semitones);
        sendStretchComplete (needs.activeSongId(), job.jobNumber);
    }
}

// Swaps every remaining track in one pass on the message thread, then moves the tempo once for all
// of them. It is reached directly from finalizeStretch or from the reading callback, and reads is
// empty in the first case.
void TempoKey::installJob (std::shared_ptr<corvantix::stretch::StretchJobResult> result, SwapReads reads)
{
    jobBeingRead.reset();
    const auto& job = result->job;
    const bool ours = stretchInProgress && job.jobNumber == runningStretchJob;
    logStretchDiagSnapshot ("BEFORE_SWAP", -1, 0, false);
    // Measured before the first swap, while the sources' positions and the current ratio still
    // agree.
    const double moment = needs.songMoment();
    int swapped = 0;
    // Tracks installed during the job count as swapped without being touched again. One whose swap
    // fails keeps its audio and is left out of the count, as are unchanged ones.
    for (auto& t : result->tracks)
    {
        const auto read = reads.find (t.trackId);
        if (t.installedByTrickle)
            ++swapped;
        else if (! t.unchanged && swapInStretched (t.trackId, t, read != reads.end() ? &read->second : nullptr))
            ++swapped;
    }
    applyTempoKeepingMoment (moment, job.ratio * needs.originalBpm, true, "aplicar");
    corvantix::stretch::OfflineStretchProcessor::markCacheUsed (job.songId);
    logStretchDiagSnapshot ("AFTER_SWAP", -1, 0, false);
    sendDebugMessage ("[APPLY-STRETCH] instalado | trabajo=" + juce::String (job.jobNumber) + " pistas=" + juce::String (swapped)
                      + " bpm=" + juce::String (needs.currentBpm, 3));
    if (ours)
        stretchInProgress = false;
    if (! result->withoutCacheFile.isEmpty())
    {
        // Installed all the same; the page learns that these renders will not be there next time.
        sendDebugMessage ("[APPLY-STRETCH] sin cache en disco: " + juce::String (result->withoutCacheFile.size()) + " pista(s) ("
                          + result->withoutCacheFile.joinIntoString (",") + ") suenan estiradas desde memoria"
                          + (result->cacheDiskFull ? " | disco lleno" : ""));
        sendCacheMissing (needs.activeSongId(), job.jobNumber, result->withoutCacheFile, result->cacheDiskFull);
    }
    sendStretchComplete (needs.activeSongId(), job.jobNumber);
}

// Brings back the original audio in one of three ways: with no decoded render to replace it
// completes at once, with room for all the originals it reads them together, and otherwise it
// reads them one by one. The renders stay installed until their originals have arrived.
void TempoKey::returnToOriginal (double bpm, float semitones)
{
    std::vector<corvantix::stretch::OriginalsReader::Request> requests;
    juce::int64 bytes = 0;
    for (const auto& [id, t] : tracks)
        if (t != nullptr && t->url.isNotEmpty() && t->stretchInCache
            && dynamic_cast<const CompressedTrackSource*> (t->source.get()) == nullptr)   // a streamed track streams its original again
        {
            requests.push_back ({ id, t->url });
            const auto [frames, channels] = sizeOf (*t);
            // Two bytes per sample, as the estimate takes the originals as 16-bit: 10584000 stereo
            // frames come to 42336000 bytes. The -1 of an unknown size counts as 0.
            bytes += std::max<juce::int64> (frames, 0) * channels * 2;
        }
    if (requests.empty())
    {
        targetSemitones = semitones;
        completeReturnToOriginal ({});
        return;
    }
    // The originals are longer than the renders they replace by the tempo ratio.
    const double ratio = needs.originalBpm > 0 && needs.currentBpm > 0 ? needs.currentBpm / needs.originalBpm : 1.0;
    // With the song at 150 bpm and an original of 120 the ratio is 1.25, so 80 MB of renders stand
    // for 100 MB of originals. Below 1.0 the originals are shorter, and the estimate stays at the
    // renders' size, on the high side.
    const auto needed = (juce::int64) ((double) bytes * std::max (ratio, 1.0));
    const auto available = needs.availableMemory();
    const juce::int64 machine = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes() * 1048576;
    const auto admission = corvantix::streaming::evaluateAdmission ({ needed, available, machine });
    ensureOriginalsReader();
    // Captured by the callbacks below. A change of load or a later request makes one of the two
    // differ, and the reading is then discarded.
    const int ticket = getLoadTicket(), turn = stretchTurn;
    if (! admission.admit)
    {
        sendDebugMessage ("[ADMISSION] regreso al original: los originales juntos (~" + juce::String (mbOf (needed)) + " MB) no caben con "
                          + juce::String (mbOf (available)) + " MB libres y " + juce::String (mbOf (admission.reserveBytes))
                          + " MB de reserva; se leen pista por pista fuera del hilo de mensajes");
        // Set before the call, because returnTrackByTrack can finish within it when no reading
        // thread starts, and it clears the flag itself.
        returnInProgress = true;
        returnTrackByTrack (std::move (requests), bpm, semitones, ticket, turn);
        return;
    }
    const auto count = requests.size();
    const double started = juce::Time::getMillisecondCounterHiRes();
    const bool reading = originalsReader->start (std::move (requests), leadPadOfSong(), needs.sessionRate.load(), [this, ticket, turn, count, started, bpm, semitones] (auto originals)
    {
        corvantix::sonda::TareaMedida task ("instalaci\xc3\xb3n", "regreso al original");
        // A discarded reading leaves returnInProgress alone, as the flag may by now describe a
        // newer return.
        if (ticket != getLoadTicket() || turn != stretchTurn)
        {
            sendDebugMessage ("[APPLY-STRETCH] regreso al original: lectura descartada (ticket " + juce::String (ticket) + " / "
                              + juce::String (getLoadTicket()) + ", turno " + juce::String (turn) + " / " + juce::String (stretchTurn) + ")");
            return;
        }
        returnInProgress = false;
        // Playback may have begun while the files were being read, so the conditions tested when
        // the request came in are tested again before any source is replaced.
        if (needs.transport.isPlaying())
            return rejectStretch ("isPlaying", bpm, semitones);
        if (needs.outputSounding())
            return rejectStretch ("audioActive", bpm, semitones);
        sendDebugMessage ("[APPLY-STRETCH] regreso al original: " + juce::String ((int) originals.size()) + " de " + juce::String ((int) count)
                          + juce::String::fromUTF8 (" originales le\xc3\xad""dos fuera del hilo de mensajes en ")
                          + juce::String (juce::Time::getMillisecondCounterHiRes() - started) + " ms");
        targetSemitones = semitones;
        completeReturnToOriginal (std::move (originals), false);
    });
    if (reading)
    {
        returnInProgress = true;
        return;
    }
    // No reading thread started: each original is read on a thread of its own.
    targetSemitones = semitones;
    completeReturnToOriginal ({});
}

// Handles one track per call and continues from the reading's callback with the rest of the list.
// Three tracks take three readings, and a fourth call finds the list empty and finishes. The tempo
// changes only in that last step, so the tracks swapped earlier wait for it under the old ratio.
void TempoKey::returnTrackByTrack (std::vector<corvantix::stretch::OriginalsReader::Request> left, double bpm, float semitones, int ticket, int turn)
{
    // Captures locals by reference, so it may only run during this call. The reading callback
    // copies what it needs and goes through returnTrackByTrack instead.
    auto finish = [&] {
        returnInProgress = false;
        targetSemitones = semitones;
        completeReturnToOriginal ({}, false);   // a track that did not come keeps its audio
    };
    if (left.empty())
        return finish();
    // Copied, not referenced, because the erase that follows removes the element.
    const auto request = left.front();
    left.erase (left.begin());
    // Each original replaces its render before the next is read: memory holds one at a time.
    const bool reading = originalsReader->start ({ request }, leadPadOfSong(), needs.sessionRate.load(),
                                                 [this, request, left, bpm, semitones, ticket, turn] (auto originals)
    {
        if (ticket != getLoadTicket() || turn != stretchTurn)
            return sendDebugMessage ("[APPLY-STRETCH] regreso al original pista por pista: lectura descartada en " + request.trackId.substring (0, 8));
        // A track whose original could not be read is passed over and the chain goes on with the
        // next one.
        if (auto it = originals.find (request.trackId); it != originals.end())
        {
            corvantix::stretch::StretchTrackResult r;
            r.trackId = request.trackId;
            // Makes swapInStretched clear stretchInCache, so that completeReturnToOriginal no
            // longer counts this track among those still to be returned.
            r.original = true;
            r.channels = std::move (it->second.int16);
            r.floatAudio = std::move (it->second.floats);
            swapInStretched (request.trackId, r);
        }
        returnTrackByTrack (left, bpm, semitones, ticket, turn);
    });
    if (! reading)
        finish();
}

// Created and filled at first use, before any thread receives it, and shared from then on.
// Registering a format later would alter a manager that worker threads may be using.
std::shared_ptr<juce::AudioFormatManager> TempoKey::threadFormats()
{
    if (formatsForThreads == nullptr)
    {
        formatsForThreads = std::make_shared<juce::AudioFormatManager>();
        corvantix::registerAppAudioFormats (*formatsForThreads);
    }
    return formatsForThreads;
}

// Seconds of lead pad for the loaded song, or 0 when the loader has no parameters. The originals
// must be read with the same pad as the song was loaded with, or they would be shifted against its
// timeline.
double TempoKey::leadPadOfSong() const
{
    const auto* params = songLoader->getCurrentParams();
    return params != nullptr ? params->audioLeadPadSec : 0.0;
}

// Collects the tracks that still need a file before the final swap. Streamed tracks are always
// read; others that originals does not contain are read only with readMissing, and keep their
// render without it.
void TempoKey::completeReturnToOriginal (corvantix::stretch::OriginalsReader::Originals originals, bool readMissing)
{
    // A streamed track goes back to streaming its original, and a track no reading brought is
    // read now: both read their files, off this thread, before any track moves.
    std::vector<SwapRequest> toRead;
    for (auto& [id, t] : tracks)
        if (t != nullptr && t->stretchInCache && originals.count (id) == 0)
        {
            corvantix::stretch::StretchTrackResult r;
            r.rearmFromOriginal = dynamic_cast<const CompressedTrackSource*> (t->source.get()) != nullptr;
            if (r.rearmFromOriginal || readMissing)
                toRead.push_back (swapRequestFor (id, r, r.rearmFromOriginal, 1.0, ! r.rearmFromOriginal));
        }
    // Shared because two paths may use it: the reading callback, and the fallback below when no
    // thread could start.
    auto shared = std::make_shared<corvantix::stretch::OriginalsReader::Originals> (std::move (originals));
    if (toRead.empty())
        return finishReturnToOriginal (shared, {});
    const int ticket = getLoadTicket(), turn = stretchTurn;
    // If no reading starts, the flag goes back to what it was, since this call has then added no
    // pending work.
    const bool wasInProgress = returnInProgress;
    returnInProgress = true;
    const bool reading = readSwapsOffThisThread (std::move (toRead), [this, shared, ticket, turn] (SwapReads reads)
    {
        if (ticket != getLoadTicket() || turn != stretchTurn)
            return sendDebugMessage ("[APPLY-STRETCH] regreso al original: lectura de las pistas descartada");
        returnInProgress = false;
        finishReturnToOriginal (shared, std::move (reads));
    });
    if (! reading)
    {
        returnInProgress = wasInProgress;
        sendDebugMessage ("[APPLY-STRETCH] regreso al original: ningun hilo pudo leer las pistas que faltan; conservan su audio");
        finishReturnToOriginal (shared, {});
    }
}

// Swaps in the originals and sets the tempo back. A track still marked stretchInCache is one not
// yet returned, so tracks already done one by one are skipped.
void TempoKey::finishReturnToOriginal (std::shared_ptr<corvantix::stretch::OriginalsReader::Originals> originals, SwapReads reads)
{
    const double moment = needs.songMoment();
    for (auto& [id, t] : tracks)
    {
        if (t == nullptr || ! t->stretchInCache)
            continue;
        corvantix::stretch::StretchTrackResult r;
        r.trackId = id;
        r.original = true;
        r.rearmFromOriginal = dynamic_cast<const CompressedTrackSource*> (t->source.get()) != nullptr;
        // An original already in memory takes precedence over reopening the stream, so the rearm
        // mark is cleared for it. With neither that nor a reading, the swap returns false and the
        // track keeps its audio.
        if (auto it = originals->find (id); it != originals->end())
        {
            r.rearmFromOriginal = false;
            r.channels = std::move (it->second.int16);
            r.floatAudio = std::move (it->second.floats);
        }
        const auto read = reads.find (id);
        if (! swapInStretched (id, r, read != reads.end() ? &read->second : nullptr))
            sendDebugMessage ("[APPLY-STRETCH] regreso al original: trk=" + first8 (id) + " sin original legible, conserva su audio");
    }
    applyTempoKeepingMoment (moment, needs.originalBpm, false, "volver al original");
    // This path has no job of its own, so it answers with the number of the last request.
    sendStretchComplete ("bypass", lastStretchRequest);
}

// Ends all stretch work for the song being released. The reader and the jobs are stopped first,
// then the page is answered, and only then is the state cleared.
void TempoKey::cancelStretchWork()
{
    if (originalsReader != nullptr)
        originalsReader->stop();
    std::optional<juce::uint32> dropped;
    if (stretchJobs != nullptr)
        dropped = stretchJobs->stop();
    if (dropped.has_value())
        sendStretchComplete ("cancelled", *dropped);
    // These flags choose which number to answer with, the running job's or, for a return to the
    // original, the last request's, so they must be read before the next line resets them.
    if (stretchInProgress || returnInProgress)
        sendStretchComplete ("cancelled", stretchInProgress ? runningStretchJob : lastStretchRequest);
    stretchInProgress = returnInProgress = false;
    // An install callback still on its way finds this empty and leaves without swapping.
    jobBeingRead.reset();
    practiceRetry = {};
    liveWaiting = {};
    // Readers still being opened for the song answer no one now.
    practiceReadersOpening = 0;
    practiceReaders.clear();
    practiceFilesUnanswered.clear();
    registrarElResumenDelEstiradoEnVivo ("al soltar la sesion");
    practiceStretch = false;
    // The real-time tracks go with the song: the next one starts at its own speed.
    practiceSpeed = 1.0;
    practiceSemitones = 0.0f;
}
void TempoKey::shutDown()
{
    // Destroys the owners of background work while the rest of this object still exists, since
    // their callbacks capture this. Unlike cancelStretchWork it sends no answers.
    stretchJobs.reset();
    originalsReader.reset();
    cargaDesdeCache.reset();
}
} // namespace corvantix::tempokey
