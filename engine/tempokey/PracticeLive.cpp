// Real-time tempo and key of a track, stretched on worker threads into rings the audio callback
// only reads, and only on the tracks that need it: practice mode's speed and key while the song
// plays, and the live tempo and key of any other song. Message thread.
#include "engine/tempokey/TempoKey.h"

#include "media/LeadPadReader.h"
#include "engine/click/SampleOfTime.h"
#include "engine/loading/LocalTrackFile.h"
#include "engine/stretch/StretchProfiles.h"
#include "engine/stretch/TrackSourceSwap.h"
#include "platform/linux/DetachedThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace corvantix::tempokey
{
namespace
{
juce::int64 mbOf (juce::int64 bytes) { return bytes / 1048576; }
/** How long a song's live change waits for its readers: a disk that answers opens them sooner. */
constexpr int kLiveOpenWaitMs = 15;
}

void TempoKey::fijarEstiradoEnVivoDePractica (const juce::String& songId, double speed, float semitones)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! needs.activeSongId().startsWith ("practica-") || needs.activeSongId() != songId)
    {
        sendDebugMessage ("[PRACTICA-VIVO] rechazado: no es la sesion de practica cargada (" + songId.substring (0, 17) + ")");
        return;
    }
    speed = std::isfinite (speed) ? std::clamp (speed, 0.5, 1.25) : 1.0;
    semitones = std::isfinite (semitones) ? std::clamp (semitones, -24.0f, 24.0f) : 0.0f;
    if (tracks.empty())
        return;
    // The change before still lands its new tracks: this one follows it.
    if (practiceInstallPending())
        return agendarEstiradoEnVivoDePractica (songId, speed, semitones, false);
    const double moment = needs.songMoment();
    const WorkersHeld held (*this);
    auto live = pistasEnVivo (speed, semitones, false, needs.transport.isPlaying() ? moment : -1.0);
    if (live.applied && ! live.deferred)
        publicarLaPracticaEnVivo (speed, semitones, live.moment >= 0 ? live.moment : moment, live);
}

void TempoKey::publicarLaPracticaEnVivo (double speed, float semitones, double moment, const LiveTracks& live)
{
    const bool speedMoves = std::abs (speed - needs.tempoRatio) > 1e-9;
    targetSemitones = semitones;
    // A new speed needs the seek that keeps the song moment: it reaches every real-time track in
    // the new speed's time base. A new key alone keeps every position and needs none. Either way
    // the tracks play the old audio on until the new is made, so nothing here waits for them.
    {
        const juce::ScopedValueSetter<bool> noWaiting (publishingPracticeChange, true);
        applyTempoKeepingMoment (speedMoves || live.installed > 0 ? moment : -1.0, needs.originalBpm * speed, false, "practica en vivo");
    }
    avisarLoopALaPracticaEnVivo();
    sendDebugMessage ("[PRACTICA-VIVO] razon=" + juce::String (speed, 3) + " tono=" + juce::String (semitones, 1) + " | pistas="
                      + juce::String (live.updated) + " | sonando=" + (needs.transport.isPlaying() ? "si" : "no"));
}

juce::int64 TempoKey::liveLandingOf (double songSeconds, double r) const
{
    const double device = needs.deviceRate.load(), session = needs.sessionRate.load();
    const auto p = sampleAtTime (songSeconds / (r > 0 ? r : 1.0) + needs.stretchDelaySec, device > 0 ? device : session);
    return device > 0 && session > 0 && std::abs (session - device) > 1.0 ? (juce::int64) ((double) p * (session / device)) : p;
}

TempoKey::LiveTracks TempoKey::pistasEnVivo (double speed, float semitones, bool songTempo, double moment)
{
    LiveTracks result;
    const bool tempoMoves = std::abs (speed - 1.0) > 1e-9;
    bool installs = false;
    auto moves = [&] (const TrackStream& t) {
        return dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t.source.get()) == nullptr
            && (tempoMoves || (! t.skipTranspose && std::abs (semitones) >= 0.001f));
    };
    for (const auto& [id, t] : tracks)
        installs = installs || (t != nullptr && moves (*t));
    // A source swapped now would free audio the loader is still writing into.
    if (installs && tracksStillLoading())
    {
        agendarEstiradoEnVivoDePractica (needs.activeSongId(), speed, semitones, songTempo);
        return result;
    }
    if (installs)
    {
        if (auto toOpen = filesToOpen (speed, semitones); ! toOpen.empty())
        {
            practiceRetry.songId = needs.activeSongId();
            practiceRetry.speed = speed;
            practiceRetry.semitones = semitones;
            practiceRetry.songTempo = songTempo;
            practiceRetry.again = {};
            // A song's live tempo waits as its own change does for a disk that answers.
            if (! openPracticeReaders (std::move (toOpen), songTempo ? kLiveOpenWaitMs : 0))
                return result;
        }
    }
    practiceRetry.attempts = 0;
    result.applied = true;
    if (installs && practiceWorkers == nullptr)
    {
        practiceWorkers = std::make_shared<corvantix::stretch::PracticeStretchWorkers> (3);
        practiceWorkers->stall (workersStalled);
        practiceWorkers->hold (workersHeld);
    }

    registrarElResumenDelEstiradoEnVivo ("antes de un cambio");
    auto job = std::make_shared<LiveInstall>();
    job->speed = speed;
    job->semitones = semitones;
    job->moment = moment;
    job->result = result;
    auto& reservedBytes = job->reservedBytes;
    auto& oldAudio = job->oldAudio;
    auto& waiting = job->waiting;
    auto& installed = job->result;
    // While the song plays, a track put on a real-time stretch now would play silence until its
    // workers seed it: each is readied at the moment kept first, its old source playing on.
    const juce::int64 landing = job->landing = moment >= 0 && needs.transport.isPlaying() ? std::max<juce::int64> (0, liveLandingOf (moment, speed) - 2) : -1;
    for (auto& [id, t] : tracks)
    {
        if (t == nullptr)
            continue;
        const bool keepsPitch = t->skipTranspose;
        // A song's live tempo keeps every beat where the click puts it; practice trades that for speed.
        const corvantix::audio::ParametrosDeEstirado params { speed, keepsPitch ? 0.0f : semitones,
                                                              corvantix::audio::isVocalTrack (t->instrumentType.toStdString()), keepsPitch, songTempo,
                                                              practiceWorkers != nullptr && practiceWorkers->isEconomical() };
        if (auto* live = dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t->source.get()))
        {
            live->setParameters (params);
            ++installed.updated;
            continue;
        }
        // Only a track whose tempo or key changes pays for a real-time stretch.
        if (! tempoMoves && (keepsPitch || std::abs (semitones) < 0.001f))
            continue;
        // Opened off this thread; a track whose file did not answer has none and plays on as it was.
        std::unique_ptr<juce::AudioFormatReader> opened;
        if (auto it = practiceReaders.find (id); it != practiceReaders.end())
        {
            opened = std::move (it->second);
            practiceReaders.erase (it);
        }
        // The song's lead pad goes in front, as every other source of the track has it.
        auto reader = corvantix::loading::wrapWithLeadPad (std::move (opened), leadPadOfSong());
        auto* bus = getGroupBus (needs.trackGroups[id]);
        if (bus == nullptr)
            bus = getGroupBus ("aux");
        if (reader == nullptr || reader->lengthInSamples < 1 || std::abs (reader->sampleRate - needs.sessionRate.load()) > 0.5 || bus == nullptr)
        {
            sendDebugMessage ("[PRACTICA-VIVO] pista " + id.substring (0, 24) + " sin estirado en vivo (lector o frecuencia)");
            continue;
        }
        auto live = std::make_unique<corvantix::stretch::PracticeStretchSource> (std::move (reader), params, practiceWorkers);
        reservedBytes += live->bytesReservados();
        if (landing >= 0)
        {
            live->prepareLanding (landing);
            waiting.push_back ({ t.get(), &bus->mixerFor (t->skipTranspose), std::move (live), id });
            continue;
        }
        if (corvantix::stretch::swapTrackSourceTo (*t, bus->mixerFor (t->skipTranspose), std::move (live), &oldAudio))
        {
            needs.gainTrace.forgetTrack (id);
            t->stretchInCache = false;
            ++installed.updated;
            ++installed.installed;
        }
    }
    if (waiting.empty())
        return completarPistasEnVivo (*job);
    // The workers run for this wait alone (the turn holds them otherwise). Tracks that take
    // longer land from the message loop, the old ones playing on and the page's later transport
    // commands waiting for them.
    if (practiceWorkers != nullptr)
        practiceWorkers->hold (false);
    const auto until = juce::Time::getMillisecondCounterHiRes() + kLiveInstallTurnWaitMs;
    while (! readyWhereTheSongStands (*job) && juce::Time::getMillisecondCounterHiRes() < until)
        juce::Thread::sleep (1);
    if (practiceWorkers != nullptr)
        practiceWorkers->hold (workersHeld);
    if (readyWhereTheSongStands (*job) || needs.landWhenReady == nullptr)
        return completarPistasEnVivo (*job);
    const auto song = practiceInstallPendingFor = needs.activeSongId();
    needs.landWhenReady ([this, job, alive = needs.engineAlive] { return ! alive->load() || readyWhereTheSongStands (*job); },
                         [this, job, song, alive = needs.engineAlive]
                         {
                             if (! alive->load())
                                 return;
                             practiceInstallPendingFor = {};
                             // Another song came meanwhile: the tracks readied for this one go with the job.
                             const bool same = needs.activeSongId() == song
                                            && std::all_of (job->waiting.begin(), job->waiting.end(), [this] (const LiveInstall::Waiting& w) {
                                                   const auto it = tracks.find (w.id);
                                                   return it != tracks.end() && it->second.get() == w.track;
                                               });
                             if (! same)
                                 return;
                             const WorkersHeld held (*this);
                             const auto live = completarPistasEnVivo (*job);
                             publicarLaPracticaEnVivo (job->speed, job->semitones, live.moment >= 0 ? live.moment : job->moment, live);
                         });
    result.applied = true;
    result.deferred = true;
    return result;
}

juce::int64 TempoKey::liveLandingNow (double speed) const
{
    return std::max<juce::int64> (0, liveLandingOf (needs.songMoment(), speed) - 2);
}

bool TempoKey::readyWhereTheSongStands (LiveInstall& job)
{
    // The song plays on while the workers make the landing: ready where the change was asked is
    // not enough once it has gone past there. The readied stream grows on from the landing
    // meanwhile and so catches the song up.
    const auto at = liveLandingNow (job.speed);
    // Gone back behind it (a loop's turn), the song is where that stream never gets: the tracks
    // are readied again where it stands.
    if (at < job.landing)
    {
        job.landing = at;
        for (auto& w : job.waiting)
            w.live->prepareLanding (at);
    }
    return job.readyAt (at);
}

bool TempoKey::LiveInstall::readyAt (juce::int64 at) const
{
    // A track whose file stopped answering is not waited for.
    return std::all_of (waiting.begin(), waiting.end(), [at] (const Waiting& w) { return w.live->isReadyAt (at) || w.live->isHeldUpByItsDisk (50.0); });
}

TempoKey::LiveTracks TempoKey::completarPistasEnVivo (LiveInstall& job)
{
    auto& result = job.result;
    if (! job.waiting.empty())
    {
        if (! readyWhereTheSongStands (job))
            sendDebugMessage ("[PRACTICA-VIVO] las pistas nuevas no quedaron listas en 250 ms: se siembran tras el cambio");
        // The song played on meanwhile: it is kept where it is now, never taken back to where the
        // change was asked (a jump back the ear hears, and a seed the new tracks have not made).
        result.moment = needs.songMoment();
        // In at the landing, not where the old source stood in the old time base: a block the
        // audio thread plays before the seek that follows plays the readied audio.
        const auto landed = liveLandingOf (result.moment, job.speed);
        for (auto& w : job.waiting)
            if (corvantix::stretch::swapTrackSourceTo (*w.track, *w.mixer, std::move (w.live), &job.oldAudio, landed))
            {
                needs.gainTrace.forgetTrack (w.id);
                w.track->stretchInCache = false;
                ++result.updated;
                ++result.installed;
            }
        job.waiting.clear();
    }
    // The stems the tracks played from memory: a long song's take tens of milliseconds to free.
    if (! job.oldAudio.floats.empty() || ! job.oldAudio.int16s.empty())
        corvantix::threads::launchDetached ([held = std::make_shared<corvantix::stretch::DetachedTrackAudio> (std::move (job.oldAudio))]() mutable { held.reset(); });
    if (result.installed > 0)
        sendDebugMessage ("[PRACTICA-VIVO] instaladas " + juce::String (result.installed) + " de " + juce::String ((int) tracks.size())
                          + " pistas | hilos=" + juce::String (practiceWorkers->getNumThreads()) + " | colchon=2.0s | memoria=" + juce::String (mbOf (job.reservedBytes)) + "MB");
    practiceStretch = practiceStretch || result.updated > 0;
    result.speedMoved = std::abs (job.speed - practiceSpeed) > 1e-9;
    practiceSpeed = job.speed;
    practiceSemitones = job.semitones;
    return result;
}

TempoKey::WorkersHeld::WorkersHeld (TempoKey& k) : owner (k), outer (! k.workersHeld)
{
    if (! outer)
        return;
    owner.workersHeld = true;
    if (owner.practiceWorkers != nullptr)
        owner.practiceWorkers->hold (true);
}

TempoKey::WorkersHeld::~WorkersHeld()
{
    if (! outer)
        return;
    owner.workersHeld = false;
    if (owner.practiceWorkers != nullptr)
        owner.practiceWorkers->hold (false);
}

void TempoKey::stallLiveWorkers (bool stalled)
{
    workersStalled = stalled;
    if (practiceWorkers != nullptr)
        practiceWorkers->stall (stalled);
}

std::vector<std::pair<juce::String, juce::String>> TempoKey::filesToOpen (double speed, float semitones) const
{
    const bool tempoMoves = std::abs (speed - 1.0) > 1e-9;
    std::vector<std::pair<juce::String, juce::String>> toOpen;
    for (const auto& [id, t] : tracks)
        if (t != nullptr && dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t->source.get()) == nullptr
            && (tempoMoves || (! t->skipTranspose && std::abs (semitones) >= 0.001f))
            && practiceReaders.count (id) == 0 && practiceFilesUnanswered.count (id) == 0)
            toOpen.emplace_back (id, t->url);
    return toOpen;
}

bool TempoKey::openLiveReadersFirst (double speed, float semitones, std::function<void()> again)
{
    // Tracks still loading are retried by the change itself, which opens them then.
    auto toOpen = preStretched || tracks.empty() || tracksStillLoading() ? decltype (filesToOpen (speed, semitones)) {} : filesToOpen (speed, semitones);
    if (toOpen.empty())
    {
        practiceRetry.again = {};   // a change that goes ahead now replaces one still waiting
        return false;
    }
    // A disk that answers opens them in a few ms and the change goes ahead in this turn.
    const auto count = (int) toOpen.size();
    if (openPracticeReaders (std::move (toOpen), kLiveOpenWaitMs))
    {
        practiceRetry.again = {};
        return false;
    }
    practiceRetry.songId = needs.activeSongId();
    practiceRetry.again = std::move (again);
    sendDebugMessage ("[TEMPO-VIVO] " + juce::String (count) + " pista(s) sin abrir en " + juce::String (kLiveOpenWaitMs) + " ms: se siguen abriendo fuera del hilo de mensajes"
                      " y la cancion sigue como estaba hasta tenerlas");
    return true;
}

std::vector<corvantix::stretch::PracticeStretchSource*> TempoKey::liveStretchedTracks() const
{
    std::vector<corvantix::stretch::PracticeStretchSource*> live;
    for (const auto& [id, t] : tracks)
        if (auto* s = t != nullptr ? dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
            live.push_back (s);
    return live;
}

void TempoKey::registrarElResumenDelEstiradoEnVivo (const char* reason)
{
    if (! practiceStretch)
        return;
    int live = 0;
    // Silent frames in steady play are cuts; those right after a jump or change are counted apart.
    juce::int64 silentFrames = 0, afterJumps = 0, seeds = 0, turnsReady = 0, turnsUnready = 0, lastToHear = -1, worstToHear = -1;
    for (const auto& [id, t] : tracks)
        if (auto* s = t != nullptr ? dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
        {
            ++live;
            silentFrames += s->getUnderrunFrames();
            afterJumps += s->getSilentFramesAfterJumps();
            seeds += s->getSeeds();
            turnsReady += s->getLoopTurnsReady();
            turnsUnready += s->getLoopTurnsUnready();
            lastToHear = std::max (lastToHear, s->getLastTimeToHear());
            worstToHear = std::max (worstToHear, s->getWorstTimeToHear());
        }
    if (live > 0)
        sendDebugMessage ("[PRACTICA-VIVO] resumen " + juce::String (reason) + " | pistas=" + juce::String (live) + " | cortes=" + juce::String (silentFrames - afterJumps)
                          + " muestras | silenciosDeCambio=" + juce::String (afterJumps) + " | siembras=" + juce::String (seeds)
                          + " | vueltasConRegion=" + juce::String (turnsReady) + " | vueltasSinRegion=" + juce::String (turnsUnready)
                          + " | hastaOir=" + juce::String (lastToHear < 0 ? -1 : lastToHear / 1000) + "ms peor=" + juce::String (worstToHear < 0 ? -1 : worstToHear / 1000) + "ms");
}

bool TempoKey::readyLiveLoopLanding (juce::int64 target)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return false;
    if (needs.transport.isPlaying())
        return askLiveLandings (target);
    seedTheStandingStartAt (target);
    return false;
}

void TempoKey::seedTheStandingStartAt (juce::int64 target)
{
    const auto live = liveStretchedTracks();
    for (auto* s : live)
        s->prepareLanding (target);
    liveStart.landsAt (target);
}

juce::int64 TempoKey::standingLoopLanding() const
{
    auto* jumps = needs.jumps != nullptr ? needs.jumps() : nullptr;
    const double rate = needs.sessionRate.load();
    if (jumps == nullptr || rate <= 0 || needs.transport.isPlaying())
        return -1;
    const auto loop = jumps->getLoopRegion();
    if (! loop.active || loop.end <= loop.start)
        return -1;
    const auto m = jumps->mapping();
    return jumps->playHead() >= m.toSourceSample (loop.end, rate) ? m.toSourceSample (loop.start, rate) : -1;
}

void TempoKey::armTheStandingStart()
{
    // The play head past an active loop's end stands where the music will not begin.
    if (const auto at = standingLoopLanding(); at >= 0 && juce::MessageManager::existsAndIsCurrentThread())
        return seedTheStandingStartAt (at);
    liveStart.arm();
}

void TempoKey::liveTracksPlayHeadMoved (bool startHeld)
{
    // Moved past an active loop's end, the first block of play jumps to the loop's start: the
    // start waits for the tracks there, as when the loop is set behind it.
    if (const auto at = standingLoopLanding(); at >= 0 && juce::MessageManager::existsAndIsCurrentThread())
        return seedTheStandingStartAt (at);
    liveStart.playHeadMoved (startHeld);
}

void TempoKey::avisarLoopALaPracticaEnVivo()
{
    if (! practiceStretch || needs.jumps() == nullptr)
        return;
    const auto loop = needs.jumps()->getLoopRegion();
    const double rate = needs.sessionRate.load();
    const bool looping = loop.active && rate > 0 && loop.end > loop.start;
    // Without a loop, an armed boundary seek's target is where the play head is about to go.
    const bool jumping = ! looping && rate > 0 && needs.jumps()->isBoundarySeekActive();
    const bool armed = looping || jumping;
    const auto start = looping ? needs.jumps()->mapping().toSourceSample (loop.start, rate)
                     : jumping ? needs.jumps()->mapping().toSourceSample (needs.jumps()->getBoundarySeekTargetSeconds(), rate) : -1;
    // Where the loop turns lets the tracks make its start as the turn nears, not all at once.
    const auto end = looping ? needs.jumps()->mapping().toSourceSample (loop.end, rate) : -1;
    for (const auto& [id, t] : tracks)
        if (auto* s = t != nullptr ? dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
            s->setLoopStart (start, armed, end);
}

void TempoKey::reportUnansweredTrack (const juce::String& id, const juce::String& url)
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("action", "TRACK_LOAD_ERROR");
    o->setProperty ("songId", needs.activeSongId());
    o->setProperty ("trackId", id);
    o->setProperty ("trackName", id);
    o->setProperty ("url", url);
    o->setProperty ("urlB64", juce::Base64::toBase64 (url.toRawUTF8(), url.getNumBytesAsUTF8()));
    o->setProperty ("diag", "disco sin respuesta: lectura detenida");
    emit (juce::var (o.get()));
}

void TempoKey::vigilarLecturasEnVivo()
{
    if (practiceReadersOpening != 0 && juce::Time::getMillisecondCounterHiRes() - practiceOpeningSince > 2000.0)
    {
        // The opening is left behind (its answer is dropped); the track it waits on plays on as
        // it was and the change runs for the others.
        practiceReadersOpening = 0;
        const auto at = (size_t) practiceOpened->load();
        if (at < practiceOpeningIds.size())
        {
            const auto& id = practiceOpeningIds[at];
            practiceFilesUnanswered.insert (id);
            const auto it = tracks.find (id);
            sendDebugMessage ("[PRACTICA-VIVO] pista " + id.substring (0, 24) + ": su archivo no se abre desde hace 2 s; sigue como estaba");
            reportUnansweredTrack (id, it != tracks.end() && it->second != nullptr ? it->second->url : juce::String());
        }
        // A turn of its own: the change may wait a moment for the tracks it installs.
        juce::MessageManager::callAsync ([this, alive = needs.engineAlive] { if (alive->load()) runPendingPracticeChange(); });
    }
    reportLiveTracksBehind();
    if (practiceWorkers == nullptr || practiceWorkers->abandonStuck (2000.0) == 0)
        return;
    for (const auto& [id, t] : tracks)
        if (auto* s = t != nullptr ? dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr; s != nullptr && s->takeFailure())
        {
            sendDebugMessage ("[PRACTICA-VIVO] pista " + id.substring (0, 24) + ": su archivo no responde desde hace 2 s; se deja atras su lectura y suena en silencio");
            reportUnansweredTrack (id, t->url);
        }
}

void TempoKey::reportLiveTracksBehind()
{
    if (practiceWorkers == nullptr)
        return;
    if (const int threads = practiceWorkers->growWhenBusy(); threads > 0)
        sendDebugMessage ("[TEMPO-VIVO] los hilos de estirado no daban abasto: ahora " + juce::String (threads));
    // Workers that lose ground on the play heads take every track a step cheaper, and back up
    // once they keep well ahead again, each heard as nothing.
    const auto step = practiceWorkers->adjustToTheLoad();
    if (step.cheaper > 0)
        sendDebugMessage ("[TEMPO-VIVO] los hilos de estirado se quedan atras: " + juce::String (step.cheaper)
                          + " pistas pasan a un estirado mas barato | hilos=" + juce::String (practiceWorkers->getNumThreads()));
    if (step.fuller > 0)
        sendDebugMessage ("[TEMPO-VIVO] los hilos de estirado vuelven a ir por delante: " + juce::String (step.fuller)
                          + " pistas vuelven al estirado completo | hilos=" + juce::String (practiceWorkers->getNumThreads()));
    // A track that plays silence in steady play is said, once a second at most, with how much.
    juce::int64 dry = 0;
    int behind = 0;
    for (const auto& [id, t] : tracks)
        if (auto* s = t != nullptr ? dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
        {
            const auto own = s->getUnderrunFrames() - s->getSilentFramesAfterJumps();
            dry += own;
            behind += s->isFilledAhead (1) ? 0 : 1;
        }
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (dry < dryFramesSeen)
        dryFramesSeen = dry;   // other tracks now
    if (dry > dryFramesSeen && now - dryReportedAt >= 1000.0)
    {
        sendDebugMessage ("[TEMPO-VIVO] pistas en vivo sin audio a tiempo: +" + juce::String (dry - dryFramesSeen) + " muestras en silencio | sin audio ahora="
                          + juce::String (behind) + " | hilos=" + juce::String (practiceWorkers->getNumThreads()));
        dryFramesSeen = dry;
        dryReportedAt = now;
    }
}

bool TempoKey::tracksStillLoading() const
{
    if (songLoader->arePhasesRunning())
        return true;
    for (const auto& [id, t] : tracks)
    {
        if (t == nullptr)
            continue;
        if (t->int16Channels != nullptr && ! t->int16Complete.load())
            return true;
        if (auto* c = dynamic_cast<const CompressedTrackSource*> (t->source.get()))
            for (size_t i = 0; i < c->getRegiones().size(); ++i)
                if (! c->regionLista (i))
                    return true;
    }
    return false;
}

void TempoKey::agendarEstiradoEnVivoDePractica (const juce::String& songId, double speed, float semitones, bool songTempo)
{
    practiceRetry.songTempo = songTempo;
    practiceRetry.songId = songId;
    practiceRetry.speed = speed;
    practiceRetry.semitones = semitones;
    if (practiceRetry.scheduled)
        return;
    if (practiceRetry.attempts++ >= 100)
    {
        sendDebugMessage ("[PRACTICA-VIVO] las pistas no quedaron listas en 15 s: velocidad y tono sin cambiar");
        practiceRetry.attempts = 0;
        return;
    }
    practiceRetry.scheduled = true;
    juce::Timer::callAfterDelay (150, [this, alive = needs.engineAlive] {
        if (! alive->load())
            return;
        practiceRetry.scheduled = false;
        runPendingPracticeChange();
    });
}

void TempoKey::runPendingPracticeChange()
{
    if (practiceRetry.songId != needs.activeSongId() || practiceRetry.songId.isEmpty())
        return;
    if (practiceRetry.again)
        return std::exchange (practiceRetry.again, {})();
    if (practiceRetry.songTempo)
        applyLiveTempoAndKey (needs.songMoment());
    else
        fijarEstiradoEnVivoDePractica (practiceRetry.songId, practiceRetry.speed, practiceRetry.semitones);
}

bool TempoKey::openPracticeReaders (std::vector<std::pair<juce::String, juce::String>> files, int waitMs)
{
    if (practiceReadersOpening != 0)
        return false;   // the opening in flight runs the latest change when it is done
    const int turn = practiceReadersOpening = ++practiceReadersTurn;
    const auto count = (int) files.size();
    practiceOpeningIds.clear();
    for (const auto& f : files)
        practiceOpeningIds.push_back (f.first);
    practiceOpened = std::make_shared<std::atomic<int>> (0);
    practiceOpeningSince = juce::Time::getMillisecondCounterHiRes();
    using Opened = std::map<juce::String, std::unique_ptr<juce::AudioFormatReader>>;
    struct Opening { std::mutex lock; std::condition_variable done; bool finished = false; Opened readers; };
    auto opening = std::make_shared<Opening>();
    auto take = [this, opening] {
        const std::lock_guard<std::mutex> g (opening->lock);
        for (auto& [id, reader] : opening->readers)
            practiceReaders[id] = std::move (reader);
        opening->readers.clear();
    };
    // Left behind in a read of a disk that stopped answering, it ends on its own; what it opened
    // then is dropped with its message.
    const bool started = corvantix::threads::launchDetached ([this, turn, take, opening, files = std::move (files), formats = threadFormats(),
                                                              progress = practiceOpened, alive = needs.engineAlive]
    {
        Opened opened;
        for (const auto& [id, url] : files)
        {
            // Even asking whether the file is there waits on its disk.
            const auto file = corvantix::loading::archivoLocalExistente (url);
            opened[id].reset (file == juce::File() ? nullptr : formats->createReaderFor (file));
            progress->fetch_add (1);
        }
        {
            const std::lock_guard<std::mutex> g (opening->lock);
            opening->readers = std::move (opened);
            opening->finished = true;
        }
        opening->done.notify_all();
        juce::MessageManager::callAsync ([this, turn, take, alive] {
            if (! alive->load() || turn != practiceReadersOpening)
                return;
            practiceReadersOpening = 0;
            take();
            runPendingPracticeChange();
        });
    });
    if (! started)
    {
        practiceReadersOpening = 0;
        sendDebugMessage ("[PRACTICA-VIVO] sin hilo para abrir " + juce::String (count) + " pista(s): velocidad y tono sin cambiar");
        return false;
    }
    if (waitMs <= 0)
        return false;
    {
        std::unique_lock<std::mutex> g (opening->lock);
        if (! opening->done.wait_for (g, std::chrono::milliseconds (waitMs), [&] { return opening->finished; }))
            return false;
    }
    practiceReadersOpening = 0;   // its message finds the turn over
    take();
    return true;
}

void TempoKey::setTrackTransposeOverride (const juce::String& trackId, bool force)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto it = tracks.find (trackId);
    if (it == tracks.end() || it->second == nullptr)
        return;
    const bool keptKey = it->second->skipTranspose;
    it->second->skipTranspose = it->second->isPercussive && ! force;
    // The track changes stage within its bus: the one that follows the key, or the one that keeps it.
    if (auto* bus = getGroupBus (needs.trackGroups[trackId]); bus != nullptr && keptKey != it->second->skipTranspose && it->second->tap != nullptr)
    {
        bus->mixerFor (keptKey).removeInputSource (it->second->tap.get());
        bus->mixerFor (it->second->skipTranspose).addInputSource (it->second->tap.get());
    }
    sendDebugMessage (juce::String::fromUTF8 ("[STRETCH] transposeOverride ") + trackId + " force=" + (force ? "true" : "false")
                      + juce::String::fromUTF8 (" \xe2\x86\x92 isPercussive=") + (it->second->skipTranspose ? "true" : "false"));
    if (needs.activeSongId().startsWith ("practica-") && practiceStretch)
        fijarEstiradoEnVivoDePractica (needs.activeSongId(), practiceSpeed, practiceSemitones);
    else if (keptKey != it->second->skipTranspose && ! needs.transport.isPlaying())
        applyLiveTempoAndKey (needs.songMoment());
}
} // namespace corvantix::tempokey
