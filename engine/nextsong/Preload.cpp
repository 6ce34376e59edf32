/*
 * Decides whether the next song may be decoded ahead, parks the result in preloadedSession and
 * tells the page through events what became of it. A request passes a memory test first, and comes
 * out whole, cut to its first 30 seconds, or refused with a probe armed that reports when memory
 * returns. A finished job comes back through finalizePreload, which parks it unless it was
 * cacheOnly. The song being played can be parked too, by moving its audio into a session.
 * preservePreloadedSession ties these paths together: while set, it shields the parked session
 * from eviction and from one reset.
 */
#include "engine/nextsong/Preload.h"
#include "storage/StorageRoot.h"
#include "engine/DiagFlags.h"

#include "engine/stretch/StreamingPlanners.h"

#include <cmath>

namespace corvantix::nextsong
{
namespace
{
// Lets the log lines name the parked song without testing for null first.
juce::String first8OrNull (const std::shared_ptr<corvantix::loading::PreloadedSession>& s)
{
    return s != nullptr ? s->songId.substring (0, 8) : juce::String ("NULL");
}

// Whole megabytes of 1048576 bytes, rounded down: 1572864 gives 1. A negative figure gives 0, so a
// log line or event can show 0 where the amount was not known.
juce::int64 mbOf (juce::int64 bytes) { return bytes > 0 ? bytes / 1048576 : 0; }
}

// The callbacks read the needs member, since the parameter has been moved from by then. They
// capture this, so they must not be called once this object is gone.
Preload::Preload (Needs n) : needs (std::move (n))
{
    preloader = std::make_unique<corvantix::loading::Preloader> (needs.loader.getFormatManager());
    preloader->eventSink = [this] (const juce::var& m) { needs.emit (m); };
    // finalizePreload asserts the message thread, so this callback has to arrive there.
    preloader->finished = [this] (std::shared_ptr<corvantix::loading::PreloadedSession> s) { finalizePreload (std::move (s)); };
    preloader->debugLine = [this] (const juce::String& t) { needs.debug (t); };
    preloader->overlayDumpFolder = []
    {
        // Read at each call, so the diagnostic flag can change while running. With it off, the
        // empty File stands for no folder.
        return corvantix::diag::verboseNativeDiag.load (std::memory_order_relaxed) ? corvantix::storage::getRoot().getChildFile ("_debug") : juce::File();
    };
    // Decoding the next song yields to the one playing unless the plan needs it within 30 s.
    preloader->yieldToPlayback = [this]
    {
        // A negative time counts as not near. While playing, 12 s gives false and the decoder runs
        // freely, whereas 45 s or -1 gives true and it yields. With nothing playing it does not
        // yield, whatever the time.
        const double due = needs.secondsToNextSong();
        return needs.isPlaying() && ! (due >= 0.0 && due < 30.0);
    };
}

// Takes the request by value because a lack of memory may turn it into a head-only one before it
// is handed on. Either the job starts at the end or skip reports the refusal.
void Preload::preloadSong (corvantix::loading::PreloadRequest r, double durationSec)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (preloader == nullptr)
        return;
    // A set list may start with a preload: the voices load from the first song either way.
    needs.launchVoices();
    // A new request for the parked place makes the wait for an earlier refused one pointless. If
    // this one is refused as well, the probe is armed again below. A cacheOnly request leaves a
    // waiting probe alone here.
    if (! r.cacheOnly)
        memRecoveryWanted = 0;
    // A tracksVar that is not an array counts as no tracks.
    const int n = r.tracksVar.isArray() ? r.tracksVar.size() : 0;
    const auto id8 = r.songId.substring (0, 8);

    // Reports a refusal to the log and the page, but does not leave preloadSong: the caller must
    // return by itself. It captures locals by reference, so it must not be kept beyond this call.
    auto skip = [&] (juce::int64 estimated, juce::int64 available, juce::int64 reserve)
    {
        needs.debug ("[ADMISSION] PRELOAD_SKIPPED song=" + id8 + " | est=" + juce::String (mbOf (estimated)) + "MB avail="
                          + juce::String (mbOf (available)) + "MB reserve=" + juce::String (mbOf (reserve)) + "MB"
                          + (r.cacheOnly ? " [cacheOnly]" : ""));
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "PRELOAD_SKIPPED");
        o->setProperty ("songId", r.songId);
        o->setProperty ("cacheOnly", r.cacheOnly);
        o->setProperty ("estimatedMb", (int) mbOf (estimated));
        o->setProperty ("availableMb", (int) mbOf (available));
        o->setProperty ("reserveMb", (int) mbOf (reserve));
        needs.emit (juce::var (o));
    };

    // A head-only request is measured by its head: 20 s of a 300 s song counts as 20. Without a
    // positive head length the whole duration is used.
    const double duration = r.headOnly && r.headLengthSec > 0 ? r.headLengthSec : durationSec;
    const auto estimate = corvantix::streaming::estimateSongResidentBytes (n, duration, 44100, 2, false);
    // An estimate of zero or less leaves nothing to weigh, so the request goes on without the
    // memory test.
    if (estimate > 0)
    {
        const auto available = needs.availableMemory();
        // The total is optional: calling an empty std::function would throw, so -1 is passed when
        // there is no probe.
        const juce::int64 total = needs.loader.totalMemoryProbe ? needs.loader.totalMemoryProbe() : -1;
        // The page is warned below 400 MB (419430400 bytes), even if this song is then admitted. A
        // negative reading gives no warning.
        if (available >= 0 && available <= 419430399)
            maybeEmitMemoryPressureWarning (available, "admission-floor");
        const auto admission = corvantix::streaming::evaluateAdmission ({ estimate, available, total });
        if (! admission.admit)
        {
            // Second chance for a full request: a 240 s song that does not fit is weighed again as
            // 30 s. A song of 30 s or less gains nothing from the cut, and head-only and cacheOnly
            // requests are refused as they stand.
            const auto headEstimate = corvantix::streaming::estimateSongResidentBytes (n, 30.0, 44100, 2, false);
            if (durationSec > 30 && ! r.headOnly && ! r.cacheOnly && headEstimate >= 1
                && corvantix::streaming::evaluateAdmission ({ headEstimate, available, total }).admit)
            {
                needs.debug ("[ADMISSION] PRELOAD degradado a HEAD-ONLY | song=" + id8 + " | fullEst=" + juce::String (mbOf (estimate))
                                  + "MB headEst=" + juce::String (mbOf (headEstimate)) + "MB avail=" + juce::String (mbOf (available))
                                  + "MB | head=" + juce::String (30.0, 0) + "s (cuenta+overlap preservados; el resto se rellena al activar)");
                r.headOnly = true;
                r.headStartSec = -1.0;
                r.headLengthSec = 30.0;
            }
            else
            {
                // Armed with the estimate of the request as it came, not with the 30 s one, so the
                // recovery event means there is room for what was asked.
                armMemRecoveryProbe (estimate, admission.reserveBytes);
                skip (estimate, available, admission.reserveBytes);
                return;
            }
        }
    }
    juce::Logger::writeToLog ("AudioEngine: Starting preload for song: " + r.songId + (r.cacheOnly ? " [cacheOnly]" : ""));
    r.deviceSampleRate = needs.deviceRate.load();
    r.stretchWorkers = 4;
    // Set before the start, so that the job finds the new figure when it begins. The request is
    // moved away on the next line and must not be read after it.
    preloader->fillEstimateSec.store (needs.fillEstimateSec());
    preloader->startPreloading (std::move (r));
}

// Takes a finished job's session, which must not be null. A cacheOnly one leaves the parked
// session untouched, but PRELOAD_COMPLETE goes out either way.
void Preload::finalizePreload (std::shared_ptr<corvantix::loading::PreloadedSession> session)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto id8 = session->songId.substring (0, 8);
    if (session->cacheOnly)
    {
        needs.debug ("[TRACK-AUDIT] finalizePreload SKIP (cacheOnly) | songId=" + id8 + " | wasPreStretched=" + (session->wasPreStretched ? "true" : "false") + " | preloadedSession stays="
                          + first8OrNull (preloadedSession));
        juce::Logger::writeToLog ("AudioEngine: Preload (cacheOnly) completed: " + session->songId);
    }
    else
    {
        needs.debug ("[TRACK-AUDIT] preloadedSession SET | songId=" + id8 + " | cacheOnly=false | wasPreStretched=" + (session->wasPreStretched ? "true" : "false") + " | prevSession="
                          + first8OrNull (preloadedSession));
        // The session parked before loses this owner. Its audio lives on for as long as
        // keptFromActive or a track's keepAlive still holds it.
        preloadedSession = session;
    }
    juce::Logger::writeToLog ("AudioEngine: Preload complete for song: " + session->songId + " (" + juce::String ((int) session->tracks.size())
                              + " tracks)" + (session->cacheOnly ? " [cacheOnly]" : ""));
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "PRELOAD_COMPLETE");
    o->setProperty ("songId", session->songId);
    o->setProperty ("trackCount", (int) session->tracks.size());
    o->setProperty ("sampleRate", session->sampleRate);
    needs.emit (juce::var (o));
}

// The parked session is dropped only if a job was running, whatever kind of job it was. With the
// preloader idle it is kept and the call just logs.
void Preload::cancelPreload()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (preloader != nullptr && preloader->isRunning())
    {
        preloader->requestStop();
        juce::Logger::writeToLog ("AudioEngine: Preload cancelled.");
        needs.debug ("[TRACK-AUDIT] preloadedSession CLEARED by cancelPreload | was=" + first8OrNull (preloadedSession));
        preloadedSession.reset();
        return;
    }
    needs.debug ("[TRACK-AUDIT] cancelPreload NO-OP (preloader not running) | kept session=" + first8OrNull (preloadedSession));
}

// Unlike cancelPreload, this leaves the parked session in place in every case, and lets a job that
// is not cacheOnly run on.
void Preload::cancelarSoloElFondo()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto label = first8OrNull (preloadedSession);
    if (preloader != nullptr && preloader->isRunning() && preloader->job().cacheOnly)
    {
        preloader->requestStop();
        juce::Logger::writeToLog ("AudioEngine: Preload cacheOnly cancelado (solo el fondo).");
        needs.debug ("[TRACK-AUDIT] cancelarSoloElFondo: cacheOnly cancelado | fondo=" + preloader->job().songId.substring (0, 8)
                          + " | preloadedSession se conserva=" + label);
        return;
    }
    const juce::String reason = preloader == nullptr || ! preloader->isRunning() ? "preloader no corre" : "la precarga en curso no es cacheOnly";
    needs.debug ("[TRACK-AUDIT] cancelarSoloElFondo NO-OP (" + reason + ") | preloadedSession se conserva=" + label);
}

// Sends at most one event: PRELOAD_ABORTED when a job is stopped and nothing is parked,
// PRELOAD_EVICTED when a session goes. With both a job and a parked session, the job is stopped
// and just the eviction is reported. The preserve flag blocks all of it, the stop included.
void Preload::evictPreloadedSession (const juce::String& reason)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (preservePreloadedSession)
    {
        needs.debug ("[TRACK-AUDIT] evictPreloadedSession SKIP (preserve flag armado) | reason=" + reason);
        return;
    }
    if (preloader != nullptr && preloader->isRunning())
    {
        preloader->requestStop();
        if (preloadedSession == nullptr)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("action", "PRELOAD_ABORTED");
            o->setProperty ("songId", preloader->job().songId);
            o->setProperty ("cacheOnly", preloader->job().cacheOnly);
            o->setProperty ("phase", "evict:" + reason);
            needs.emitLater (juce::var (o));
            return;
        }
    }
    if (preloadedSession == nullptr)
        return;
    // A second reference keeps the song id readable after the member is cleared. The member is
    // cleared before the event goes out, so code reacting to it finds nothing parked.
    const auto evicted = preloadedSession;
    needs.debug ("[TRACK-AUDIT] preloadedSession EVICTED | song=" + first8OrNull (evicted) + " | reason=" + reason);
    preloadedSession.reset();
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "PRELOAD_EVICTED");
    o->setProperty ("songId", evicted->songId);
    o->setProperty ("reason", reason);
    needs.emit (juce::var (o));
}

void Preload::dropPreloadedOnReset()
{
    keptFromActive.reset();   // the torn-down tracks let go of it themselves
    // The flag is good for one reset: it is used up here, and the next reset clears the session
    // unless it has been set again.
    if (preservePreloadedSession)
    {
        preservePreloadedSession = false;
        needs.debug ("[TRACK-AUDIT] reset(): preloadedSession PRESERVED (preservePreloadedSession flag) | songId=" + first8OrNull (preloadedSession));
        return;
    }
    needs.debug ("[TRACK-AUDIT] reset(): preloadedSession CLEARED | was=" + first8OrNull (preloadedSession));
    preloadedSession.reset();
}

// At most one warning in ten minutes, counted across all origins. After one at minute 0, another
// at minute 4 is dropped and one at minute 10 goes out. Zero means none has been sent yet.
void Preload::maybeEmitMemoryPressureWarning (juce::int64 available, const juce::String& origin)
{
    const auto now = juce::Time::currentTimeMillis();
    if (lastMemoryPressureWarningMs != 0 && now - lastMemoryPressureWarningMs < 600000)
        return;
    lastMemoryPressureWarningMs = now;
    needs.debug ("[ADMISSION] MEMORY_PRESSURE_WARNING origin=" + origin + " | availMB=" + juce::String ((double) available / 1048576.0, 0));
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "MEMORY_PRESSURE_WARNING");
    o->setProperty ("origin", origin);
    o->setProperty ("availableMb", (int) mbOf (available));
    needs.emit (juce::var (o));
}

// Sets the amount of free memory that pollMemRecovery waits for, replacing an earlier target and
// restarting the 30 s window.
void Preload::armMemRecoveryProbe (juce::int64 needed, juce::int64 reserve)
{
    if (! needs.hasMemoryProbe())
        return;
    // The 128 MB on top keep the event from firing on a figure that barely passes: 600 MB needed
    // with 200 MB reserve waits for 928 MB.
    memRecoveryWanted = (reserve >= 1 ? needed + reserve : needed) + 134217728;
    memRecoveryDeadlineMs = juce::Time::currentTimeMillis() + 30000;
    needs.debug (juce::String::fromUTF8 ("[ADMISSION] sondeo de recuperaci\xc3\xb3n armado | wanted=") + juce::String (mbOf (memRecoveryWanted))
                      + "MB | ventana=30s");
}

// Cheap to call often: it returns at once when nothing is awaited and reads the memory at most
// once a second. When the window runs out, the wait ends without an event.
void Preload::pollMemRecovery()
{
    if (memRecoveryWanted <= 0)
        return;
    const auto now = juce::Time::currentTimeMillis();
    if (now - lastMemRecoveryPollMs < 1000)
        return;
    lastMemRecoveryPollMs = now;
    if (now > memRecoveryDeadlineMs)
    {
        memRecoveryWanted = 0;
        return;
    }
    const auto available = needs.availableMemory();
    // An unknown, negative reading also lands here, and the wait goes on until the deadline.
    if (available < memRecoveryWanted)
        return;
    // Disarmed before the event, so each arming reports once and a preload started in response can
    // arm a new wait that is not wiped here.
    memRecoveryWanted = 0;
    needs.debug ("[ADMISSION] PRELOAD_MEMORY_RECOVERED | avail=" + juce::String (mbOf (available)) + "MB");
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "PRELOAD_MEMORY_RECOVERED");
    o->setProperty ("availableMb", (int) mbOf (available));
    needs.emit (juce::var (o));
}

// Parks the installed song without copying its audio: the buffers move from the tracks into a new
// session, which the tracks then keep alive. Everything that could write to that audio or replace
// the session has to be stopped first, hence the order of the steps.
void Preload::preserveActiveAsPreload()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto installedId = needs.installedSongId();
    if (installedId.isEmpty())
    {
        juce::Logger::writeToLog ("preserveActiveAsPreload: nothing to preserve (no active session)");
        return;
    }
    // Left running, a job could finish later and put its own session in the place of this one.
    if (preloader != nullptr && preloader->isRunning())
    {
        preloader->requestStop();
        preloader->waitForStop (1000);
    }
    // A fill still decoding into a track would write into audio that moves to the session.
    if (! needs.loader.stopPhases (1000))
    {
        needs.debug ("[TRACK-AUDIT] preserveActiveAsPreload SKIP (fill phase still running) | songId=" + installedId.substring (0, 8));
        return;
    }
    // Preserved once already: its audio left the tracks for that session, which is parked again.
    if (keptFromActive != nullptr)
    {
        needs.debug ("[TRACK-AUDIT] preloadedSession REPLACED by preserveActiveAsPreload (again) | newSongId=" + keptFromActive->songId.substring (0, 8)
                          + " | prevSession=" + first8OrNull (preloadedSession));
        // Building the session a second time would find the tracks emptied and park a song without
        // audio.
        preloadedSession = keptFromActive;
        preservePreloadedSession = true;
        return;
    }
    auto session = std::make_shared<corvantix::loading::PreloadedSession>();
    needs.describeInstalledSong (*session);
    for (auto& [id, t] : needs.installedTracks())
    {
        corvantix::loading::PreloadedTrack p;
        p.id = id;
        p.instrumentType = t->instrumentType;
        p.url = t->url;
        p.busOverride = t->busOverride;
        // Linear gain to decibels: 1.0 gives 0 dB and 0.5 about -6. Zero or less has no logarithm
        // to take, so it gets the floor of -100 dB, which also bounds very small gains.
        p.volumeDb = t->gain > 0 ? juce::jmax (-100.0f, 20.0f * std::log10 (t->gain)) : -100.0f;
        p.muted = t->mute;
        p.soloed = t->solo;
        p.conFiltros = t->conFiltros;
        p.nivelacionGain = t->nivelacion;
        p.highpassHz = t->hpfHz;
        p.lowpassHz = t->lpfHz;
        p.reverb = t->reverbAmount;
        p.espacio = t->reverbSpace;
        // One form of the audio is moved, the first that exists: the compressed source, the
        // original buffer, the float buffer, then the 16-bit channels. The original comes before
        // floatBuffer, so it wins when a track holds both.
        if (dynamic_cast<CompressedTrackSource*> (t->source.get()) != nullptr)
            p.preservedSource = std::move (t->source);
        else if (t->originalBuffer != nullptr)
            p.floatAudio = std::move (t->originalBuffer);
        else if (t->floatBuffer != nullptr)
            p.floatAudio = std::move (t->floatBuffer);
        else if (t->int16Channels != nullptr)
        {
            p.int16Audio = std::move (t->int16Channels);
            // A track whose fill was cut short takes along the record of its filled blocks, so the
            // gaps can still be told from decoded audio. A complete one needs no such record.
            if (t->filledRegions.numBlocks >= 1 && ! t->int16Complete.load())
            {
                p.hasFilledRegions = true;
                corvantix::loading::copyFilledRegions (t->filledRegions, p.filledRegions);
            }
        }
        // A track with none of the four forms is left out, so the session may hold fewer tracks
        // than the song.
        if (p.preservedSource != nullptr || p.floatAudio != nullptr || p.int16Audio != nullptr)
            session->tracks.push_back (std::move (p));
        t->keepAlive = session;   // the chain still plays what the session now owns
    }
    needs.debug ("[TRACK-AUDIT] preloadedSession REPLACED by preserveActiveAsPreload | newSongId=" + installedId.substring (0, 8)
                      + " | skipPeaks=" + (session->skipPeaks ? "Y (frontend ya tiene los picos)" : "N (se regeneran al activar)")
                      + " | prevSession=" + first8OrNull (preloadedSession));
    // Both members share one session: preloadedSession can be replaced or evicted, while
    // keptFromActive remembers where the audio went in case this method is called again before a
    // reset.
    preloadedSession = session;
    keptFromActive = session;
    preservePreloadedSession = true;
    juce::Logger::writeToLog ("preserveActiveAsPreload: preserved " + juce::String ((int) session->tracks.size()) + " tracks for song "
                              + installedId + " (wasPreStretched=0, tracksVar=" + juce::String (session->tracksVar.size()) + ", numBars="
                              + juce::String (session->numBars) + ")");
}

// Unloads the active song and lets the parked one go with it.
void Preload::releaseCurrentSong()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto songId = needs.activeSongId();
    // Read before the reset, like the song id, because the event describes the state the reset
    // takes away.
    const bool hadPreload = preloadedSession != nullptr;
    needs.debug ("[TRACK-AUDIT] releaseCurrentSong ENTER | activa=" + (songId.isEmpty() ? juce::String ("NULL") : songId.substring (0, 8))
                      + " | preload=" + juce::String::fromUTF8 (hadPreload ? "s\xc3\xad" : "no") + " | tracks=" + juce::String ((int) needs.installedTracks().size()));
    // Must come before resetSong: with the flag still set, dropPreloadedOnReset would keep the
    // parked session.
    preservePreloadedSession = false;
    needs.resetSong();
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "SONG_RELEASED");
    o->setProperty ("songId", songId);
    o->setProperty ("hadPreload", hadPreload);
    needs.emit (juce::var (o));
}
} // namespace corvantix::nextsong
