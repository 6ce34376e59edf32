#pragma once

#include "engine/click/CueAudioSource.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/click/TransportJumps.h"
#include "engine/diagnostics/GainTrace.h"
#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackGains.h"
#include "engine/output/GroupBus.h"
#include "engine/output/MusicTransport.h"
#include "engine/stretch/CargaDesdeCacheThread.h"
#include "engine/stretch/OfflineStretchJobs.h"
#include "engine/stretch/OriginalsReader.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "engine/stretch/StretchCacheActivation.h"
#include "engine/stretch/TrackSourceSwap.h"
#include "engine/tempokey/LiveStartWait.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace corvantix::tempokey
{
/** Tempo and key of the loaded song: the offline stretch into the stretch cache and its install
    at the same song moment, the return to the original audio, a song served whole from the
    stretch cache, the buses' real-time tempo and key, and practice mode's real-time stretch of
    each track. It reaches the song's tracks, the graph and the transport through its needs; the
    song's side installs a cached song through the calls given here. Message thread unless said
    otherwise: the renders and readings run on their own threads and come back here. Nothing of
    it runs on the audio thread. */
class TempoKey
{
public:
    using TrackMap = corvantix::loading::MezcladorDePistas::TrackMap;

    struct Needs
    {
        TrackMap& tracks;
        std::map<juce::String, juce::String>& trackGroups;   // track id to its bus
        const juce::var& songSections;
        std::map<juce::String, std::unique_ptr<GroupBus>>& groupBuses;
        std::function<GroupBus* (const juce::String&)> groupBus;   // null when no bus has the id
        const std::unique_ptr<corvantix::loading::SongLoader>& songLoader;
        MusicTransport& transport;
        MetronomeAudioSource& metronome;
        CueAudioSource& guide;
        std::function<TransportJumps*()> jumps;   // the loop and the song-to-source mapping
        GainTrace& gainTrace;
        const std::atomic<double>& sessionRate;
        const std::atomic<double>& deviceRate;
        const double& originalBpm;
        double& currentBpm;
        double& tempoRatio;                 // the playback tempo over the song's own
        const double& stretchDelaySec;
        std::function<bool()> outputSounding;   // the transport plays or starts: read now, not at the last tick
        std::shared_ptr<std::atomic<bool>> engineAlive;   // false once the engine is going
        std::function<juce::String()> activeSongId;
        std::function<double()> songMoment;               // song seconds of the music now
        std::function<void (double)> seekKeepingMoment;   // a seek to song seconds, not the user's
        /** The transport's landing of another part: land once ready says so (or its bound passes),
            the page's later transport commands waiting; at once when the music stands. */
        std::function<void (std::function<bool()> ready, std::function<void()> land)> landWhenReady;
        std::function<void (corvantix::loading::GainRamps)> updateGains;
        std::function<juce::int64()> availableMemory;
        std::function<bool()> hasParkedSong;
        std::function<void (const juce::String&)> evictParkedSong;
        // The song's side of a song served from the stretch cache.
        std::function<void()> resetSong;
        /** The new song's id, metre, guide and beats from the load message. */
        std::function<void (const juce::String& songId, const juce::var& message, double songBpm)> startCachedSong;
        /** The load request's tracks, sections, beat map and options, as a normal load keeps them. */
        std::function<void (const juce::var& request, double songBpm, const juce::var& tracks)> keepCachedRequest;
        std::function<void (std::shared_ptr<corvantix::loading::TrackLoadResult>, int ticket)> finishLoad;
        std::function<void (const juce::String&)> debug;
        std::function<void (const juce::var&)> emit;
    };
    explicit TempoKey (Needs);

    //==== the song's tempo and key (TempoKey.cpp) ====
    /** "APPLY_STRETCH": renders every track at bpm and semitones into the stretch cache and
        installs it; the song's own tempo and no transposition returns to the original audio.
        Answers only with events. */
    void startOfflineStretch (double bpm, float semitones, juce::uint32 jobNumber);
    /** The playback tempo (ignored when not above 0, while the transport plays or while a
        pre-stretched song is installed): the click and the guide follow it and the stretchers
        get its ratio to the song's own tempo. */
    void setBpm (double bpm);
    /** Real-time transposition of the buses that follow the song's key (the others get 0);
        ignored while the transport plays. */
    void setPitch (float semitones);
    /** The real-time transposition SET_PITCH asked for. */
    void setLiveSemitones (float semitones) noexcept { liveSemitones = semitones; }
    /** The tempo and key set live: every track they move plays through a real-time stretch made
        on worker threads (the buses' own stages stay out of the path, the audio callback only
        reads what the workers made), and the song's moment stays under the play head. */
    void applyLiveTempoAndKey (double moment);
    /** A new song: no pre-stretched audio and no practice stretch any more. */
    void forgetStretchOfTheSong();
    /** Reset: stops a job or reading in flight and answers the front end for it. */
    void cancelStretchWork();
    /** Teardown: the jobs' and readings' threads are stopped and waited for. */
    void shutDown();
    bool isPreStretched() const noexcept { return preStretched; }
    bool isStretchInProgress() const noexcept { return stretchInProgress; }
    float getTargetSemitones() const noexcept { return targetSemitones; }

    //==== a song from the stretch cache (SongFromCache.cpp) ====
    /** A "LOAD_SONG" at another tempo or key served whole from the stretch cache (false, with
        nothing changed, when some track has no valid render: the normal load follows). */
    bool activateFromStretchCache (const juce::var& message);
    /** A load is cancelled: the cache reading stops between tracks. */
    void stopCacheLoad();
    /** The installed audio already plays at bpm: the click and guide follow, the buses do not stretch. */
    void adoptPreStretchedTempo (double bpm);
    /** While a song from the stretch cache is being decided or installed, gain changes ramp even
        with the transport stopped. */
    bool isActivationInProgress() const noexcept { return activacionEnCurso; }
    /** Set while a pre-stretched song is installed (a cached one, or a parked one made so). */
    void setCacheActivationBpm (double bpm) noexcept { cacheActivationBpm = bpm; }
    double getCacheActivationBpm() const noexcept { return cacheActivationBpm; }

    //==== practice mode (PracticeLive.cpp) ====
    /** "ESTIRAR_EN_VIVO" on the loaded practice song: speed and key while it plays, stretched in
        real time only on the tracks that need it. */
    void fijarEstiradoEnVivoDePractica (const juce::String& songId, double speed, float semitones);
    /** Whether a track follows transpositions (force) or keeps the pitch its type gives it. */
    void setTrackTransposeOverride (const juce::String& trackId, bool force);
    bool isPracticeStretchActive() const noexcept { return practiceStretch; }
    /** Before the play head jumps to target (the song's samples of the stretched output) while playing: every real-time
        track readies its standby stream there, asked without waiting (LiveLandings.cpp); false when no real-time
        track has to ready it. A seek made off the message thread (an export's) asks nothing. */
    bool askLiveLandings (juce::int64 target);
    /** Whether every real-time track holds the target's audio (or its file stopped answering, and is not waited for). */
    bool liveLandingsReady (juce::int64 target) const;
    /** A loop set behind the play head (its start in the song's samples of the stretched output): playing, the tracks are
        asked to land ready as above (true: the loop waits for liveLandingsReady); standing, the play head stays but the
        first block of play jumps there, so the tracks seed there and the start of play waits for them, as after a seek there. */
    bool readyLiveLoopLanding (juce::int64 target);
    /** The armed loop's start told to every real-time track, which keeps audio from it ready (tick). */
    void avisarLoopALaPracticaEnVivo();
    /** Tick: a real-time track whose file has not answered a read for 2 s is left behind with its
        thread and reported failed ("TRACK_LOAD_ERROR"); the other tracks play on. */
    void vigilarLecturasEnVivo();
    /** The threads that stretch the real-time tracks, null before the first needs them (its
        hold starves them: a machine falling behind, in tests). */
    std::shared_ptr<corvantix::stretch::PracticeStretchWorkers> getLiveWorkers() const noexcept { return practiceWorkers; }
    /** The live tracks' threads make nothing, these and those started later, until let go: as a
        machine that gives them no time (tests). */
    void stallLiveWorkers (bool stalled);
    /** A start of play after a live change made with the transport standing waits, without
        holding this thread, until the real-time tracks hold audio where the play head stands
        (500 ms at most from the change): true while it should. */
    bool liveTracksHoldTheStart() { return liveStart.holdsTheStart(); }
    /** The play head moved with the transport standing: a wait under way, or a start held back
        (startHeld), waits for the tracks' seed at the new place; moved at or past an active
        loop's end, the tracks seed at the loop's start and the start waits for them there. */
    void liveTracksPlayHeadMoved (bool startHeld);

private:
    Needs needs;
    TrackMap& tracks;
    const std::unique_ptr<corvantix::loading::SongLoader>& songLoader;
    int getLoadTicket() const { return songLoader->getLoadTicket(); }
    void sendDebugMessage (const juce::String& text) const { needs.debug (text); }
    void emit (const juce::var& message) const { needs.emit (message); }
    GroupBus* getGroupBus (const juce::String& id) const { return needs.groupBus (id); }

    //==== a song from the stretch cache ====
    struct CacheActivation
    {
        juce::String songId;
        double songBpm = 120.0, targetBpm = 120.0;
        float semitones = 0.0f;
        double sampleRate = 44100.0;
        juce::var request;
        std::vector<corvantix::stretch::CacheEntry> entries;
    };
    void installFromStretchCache (const CacheActivation& job, corvantix::stretch::CargaDesdeCacheThread::Results streams, int ticket);
    /** "CargaDesdeCache" thread: one track's stream, a compressed source over its render when it
        can be built (as a normal load does), else its decoded audio; null when it cannot be read. */
    std::unique_ptr<TrackStream> prepararPistaDesdeCache (const corvantix::stretch::CacheEntry& entry, double bpmRatio,
                                                          const std::vector<double>& residentStarts, double firstSectionStart,
                                                          corvantix::loading::ParametrosDeCarga& params);
    std::unique_ptr<corvantix::stretch::CargaDesdeCacheThread> cargaDesdeCache;   // created on first use
    std::shared_ptr<corvantix::loading::ParametrosDeCarga> cacheLoadParams;       // the admitted cache load's
    double cacheActivationBpm = 0.0;
    bool activacionEnCurso = false;

    //==== tempo and key ====
    /** setBpm and setPitch once the transport was found standing (their readers may arrive later). */
    void applyBpm (double bpm);
    void applyPitch (float semitones);
    /** A song's live tempo and key waiting for their tracks' readers, kept apart: a newer tempo
        replaces a waiting tempo and a newer key a waiting key, never each other. */
    struct WaitingLiveChange { juce::String songId; std::optional<double> bpm; std::optional<float> semitones; };
    WaitingLiveChange liveWaiting;
    /** Keeps a tempo or a key waiting for the song; what waited for another song is dropped. */
    void keepLiveChangeWaiting (std::optional<double> bpm, std::optional<float> semitones);
    /** What waits for the song, taken out; nothing when it waited for another song. */
    template <typename Value>
    std::optional<Value> takeWaiting (std::optional<Value>& value)
    {
        if (liveWaiting.songId != needs.activeSongId())
            liveWaiting = {};
        return std::exchange (value, std::nullopt);
    }
    /** What waits, once the readers are here: the tempo, then the key; each may wait again. */
    void applyWaitingLiveChanges();
    void rejectStretch (const juce::String& reason, double bpm, float semitones);
    void finalizeStretch (std::unique_ptr<corvantix::stretch::StretchJobResult> result);
    void returnToOriginal (double bpm, float semitones);
    /** readMissing: a track the reading thread did not bring is read now, off this thread (no
        reading thread ran); otherwise it failed there already and keeps its audio. */
    void completeReturnToOriginal (corvantix::stretch::OriginalsReader::Originals originals, bool readMissing = true);
public:
    /** What a track's swap needs read from a disk (the fallbacks): a compressed source over its
        render (verified, in a compressed session) or over its FLAC original (rearmFromOriginal),
        else the render's or the original's audio in memory (readOriginal: the original alone). */
    struct SwapRequest
    {
        juce::String trackId, url;
        juce::File cacheFile;
        bool verified = false, rearmFromOriginal = false, compressedSession = false, readOriginal = false;
        double ratio = 1.0;
    };
    /** What was read for it, off the message thread. */
    struct SwapRead
    {
        std::shared_ptr<void> loaderLease;   // first in, last out: the source is the loader's
        std::unique_ptr<CompressedTrackSource> source;
        corvantix::stretch::OriginalsReader::Original audio;
        juce::String log;
    };
    using SwapReads = std::map<juce::String, SwapRead>;

private:
    /** The swap of r has no audio of its own yet: its file must be read first. */
    static bool swapNeedsADisk (const corvantix::stretch::StretchTrackResult& r);
    SwapRequest swapRequestFor (const juce::String& id, const corvantix::stretch::StretchTrackResult& r, bool compressedSession, double ratio,
                                bool readOriginal) const;
    /** Reads what each swap needs on the originals' reader thread (in place of a reading it
        has), or a thread of its own when that cannot start, and hands it to done here; false
        when no thread could start at all. */
    bool readSwapsOffThisThread (std::vector<SwapRequest> requests, std::function<void (SwapReads)> done);
    void ensureOriginalsReader();
    /** One track onto a job's result: its 16-bit or float audio, or what was read for it. */
    bool swapInStretched (const juce::String& id, corvantix::stretch::StretchTrackResult& r, SwapRead* read = nullptr);
    /** The job's tracks installed once what they needed was read; the tempo moves after the last. */
    void installJob (std::shared_ptr<corvantix::stretch::StretchJobResult> result, SwapReads reads);
    /** The job whose tracks are being read for their install, answered if a newer request takes its place. */
    std::optional<juce::uint32> jobBeingRead;
    /** The return's tracks installed once what they needed was read; the tempo moves back after them. */
    void finishReturnToOriginal (std::shared_ptr<corvantix::stretch::OriginalsReader::Originals> originals, SwapReads reads);
    /** A trickle job's task: one track installed from its cache file. */
    void installStretchedOne (corvantix::stretch::StretchTrackResult& r, int ticket);
    /** After the sources changed: bypasses the bus stages, moves the tempo to bpm, re-arms the
        loop and keeps the song moment (song seconds taken before the change). */
    void applyTempoKeepingMoment (double moment, double bpm, bool preStretchedNow, const juce::String& reason);
    void reapplyLoopAndBoundaryForStftChange();
    /** "[STRETCH-DIAG] " lines describing every bus and track; changes nothing. */
    void logStretchDiagSnapshot (const juce::String& tag, double bpm, float semitones, bool isReturn);
    PositionableMixerSource* busMixerOf (const juce::String& trackId) const;
    double leadPadOfSong() const;
    /** Memory does not hold every original at once: they are read one at a time off this
        thread, each installed here before the next is read; the tempo moves back after the last. */
    void returnTrackByTrack (std::vector<corvantix::stretch::OriginalsReader::Request> left, double bpm, float semitones, int ticket, int turn);
    /** The formats of the readers the tempo and key threads open: such a thread, left behind in
        a read of a disk that stopped answering, may outlive the engine. */
    std::shared_ptr<juce::AudioFormatManager> threadFormats();
    std::shared_ptr<juce::AudioFormatManager> formatsForThreads;
    void sendStretchComplete (const juce::String& songId, juce::uint32 jobNumber);
    /** "STRETCH_CACHE_MISSING": these tracks play their render from memory, the disk took no
        cache file for them (reason "sin-espacio" for a full disk, else "writeFailed"). */
    void sendCacheMissing (const juce::String& songId, juce::uint32 jobNumber, const juce::StringArray& trackIds, bool diskFull);
    std::unique_ptr<corvantix::stretch::OfflineStretchJobs> stretchJobs;
    std::unique_ptr<corvantix::stretch::OriginalsReader> originalsReader;
    bool preStretched = false, stretchInProgress = false, returnInProgress = false;
    juce::uint32 runningStretchJob = 0, lastStretchRequest = 0;
    int stretchTurn = 0;
    double runningJobRatio = 1.0;
    float targetSemitones = 0.0f;
    float liveSemitones = 0.0f;   // the real-time transposition SET_PITCH asked for

    //==== practice mode ====
    /** Tracks whose audio is still being decoded (a source swap would free it under the writer). */
    bool tracksStillLoading() const;
    void agendarEstiradoEnVivoDePractica (const juce::String& songId, double speed, float semitones, bool songTempo);
    /** moment: where the caller's seek keeps the song (song seconds; -1 its own). */
    /** deferred: the new tracks land from the message loop, and the change is published then. */
    struct LiveTracks { bool applied = false, speedMoved = false, deferred = false; int updated = 0, installed = 0; double moment = -1.0; };
    /** A change's new real-time tracks, readied at its landing while the old sources play on. */
    struct LiveInstall
    {
        struct Waiting { TrackStream* track; PositionableMixerSource* mixer; std::unique_ptr<corvantix::stretch::PracticeStretchSource> live; juce::String id; };
        std::vector<Waiting> waiting;
        juce::int64 landing = -1, reservedBytes = 0;
        double speed = 1.0, moment = -1.0;
        float semitones = 0.0f;
        LiveTracks result;
        corvantix::stretch::DetachedTrackAudio oldAudio;
        bool readyAt (juce::int64 at) const;
    };
    static constexpr double kLiveInstallTurnWaitMs = 4.0;
    /** The new tracks swapped in where the song stands now, and the change noted. */
    LiveTracks completarPistasEnVivo (LiveInstall& job);
    /** The practice change made audible: the seek that keeps the song moment in the new speed, the loop, the log. */
    void publicarLaPracticaEnVivo (double speed, float semitones, double moment, const LiveTracks& live);
    /** The song whose practice change still lands its new tracks from the message loop. */
    juce::String practiceInstallPendingFor;
    bool practiceInstallPending() const { return practiceInstallPendingFor.isNotEmpty() && practiceInstallPendingFor == needs.activeSongId(); }
    /** Every track whose tempo or key moves plays through a real-time stretch at speed and
        semitones (its own rule for the key); those already live take the new ones. Not applied
        while tracks still load: a retry is scheduled, of the live song tempo when songTempo.
        With the song playing and a moment (song seconds) to keep, a track put on a real-time
        stretch is readied there first while its old source plays on. */
    LiveTracks pistasEnVivo (double speed, float semitones, bool songTempo, double moment = -1.0);
    /** The session sample a seek to song seconds lands the music on at tempo ratio r, as the
        transport and the resampler below it take it. */
    juce::int64 liveLandingOf (double songSeconds, double r) const;
    /** Where a track put on a real-time stretch at speed is readied for the song as it stands now. */
    juce::int64 liveLandingNow (double speed) const;
    /** A change's new tracks hold the landing where the song stands now (not where it was asked);
        a song gone back behind their landing has them readied again there. */
    bool readyWhereTheSongStands (LiveInstall& job);
    /** For a change's turn: the live tracks' workers make nothing until it ends. They run at
        real-time priority; seeding the tracks the turn installs or reseeds while it still works
        on the others takes the message thread's core, where it then waits for a free one for
        as long as the seeds take. Nested turns hold them once. */
    struct WorkersHeld
    {
        explicit WorkersHeld (TempoKey& k);
        ~WorkersHeld();
        WorkersHeld (const WorkersHeld&) = delete;
        WorkersHeld& operator= (const WorkersHeld&) = delete;
        TempoKey& owner;
        const bool outer;
    };
    bool workersHeld = false, workersStalled = false;
    /** Opening a track's file reads it, so the readers of the tracks a change moves onto a
        real-time stretch are opened on a thread of their own; the latest change asked runs
        again once they are here. */
    /** waitMs: how long this thread may wait for them (never longer than a disk that answers
        takes); true when they are here by then, false when they come later or not at all. */
    bool openPracticeReaders (std::vector<std::pair<juce::String, juce::String>> urls, int waitMs = 0);
    /** Tracks (id and url) a change to speed and semitones would move onto a real-time stretch
        whose reader is neither here nor known not to open. */
    std::vector<std::pair<juce::String, juce::String>> filesToOpen (double speed, float semitones) const;
    /** A song's live tempo or key: when some track it moves has no reader yet, they are opened
        off this thread and again runs once they are here, the song playing on as it was; false
        when the change can go ahead now. */
    bool openLiveReadersFirst (double speed, float semitones, std::function<void()> again);
    /** Opened for the song and not yet installed: track id to reader, null when it did not open. */
    std::map<juce::String, std::unique_ptr<juce::AudioFormatReader>> practiceReaders;
    int practiceReadersOpening = 0;   // the opening in flight, 0 when none
    int practiceReadersTurn = 0;
    /** The opening in flight: its tracks in order, how many it has opened, since when. */
    std::vector<juce::String> practiceOpeningIds;
    std::shared_ptr<std::atomic<int>> practiceOpened;
    double practiceOpeningSince = 0;
    /** Tracks of the song whose file did not answer its opening: they play on as they were. */
    std::set<juce::String> practiceFilesUnanswered;
    /** "TRACK_LOAD_ERROR" for a track whose file stopped answering; it plays on without it. */
    void reportUnansweredTrack (const juce::String& id, const juce::String& url);
    /** The change the retry or the readers' arrival runs again: the latest one asked. */
    void runPendingPracticeChange();
    /** The real-time tracks of the song. */
    std::vector<corvantix::stretch::PracticeStretchSource*> liveStretchedTracks() const;
    LiveStartWait liveStart;
    /** Standing with the play head at or past an active loop's end, the first block of play jumps
        to the loop's start: that start (the song's samples of the stretched output), else -1. */
    juce::int64 standingLoopLanding() const;
    /** Standing: every real-time track seeds at target and the start of play waits for them there. */
    void seedTheStandingStartAt (juce::int64 target);
    /** A change standing: the start of play waits where the music will begin. */
    void armTheStandingStart();
    /** "[PRACTICA-VIVO] resumen " of the real-time tracks (their silent frames so far). */
    void registrarElResumenDelEstiradoEnVivo (const char* reason);
    /** again: a song's live tempo or key change waiting for its tracks' readers, it applies whatever tempo and key wait (liveWaiting) once they are here. */
    struct PracticeRetry { juce::String songId; double speed = 1.0; float semitones = 0; bool scheduled = false, songTempo = false; int attempts = 0;
                           std::function<void()> again; };
    PracticeRetry practiceRetry;
    std::shared_ptr<corvantix::stretch::PracticeStretchWorkers> practiceWorkers;
    // The live tracks' silent frames in steady play at the last look, and when one was last reported.
    juce::int64 dryFramesSeen = 0;
    double dryReportedAt = 0;
    void reportLiveTracksBehind();
    bool practiceStretch = false;
    bool publishingPracticeChange = false;   // a change's seek lands on the old audio, it waits for nothing
    double practiceSpeed = 1.0;
    float practiceSemitones = 0.0f;
};
} // namespace corvantix::tempokey
