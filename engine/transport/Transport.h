#pragma once

#include "engine/transport/CommandOrder.h"
#include "engine/transport/Counts.h"
#include "engine/click/TickBoundarySeek.h"
#include "engine/loading/TrackGains.h"
#include "engine/output/CountInHandoff.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>

class ClickSectionRunner;
class CosineSmoothedGainAudioSource;
class CueAudioSource;
class LoopRegionSource;
class MetronomeAudioSource;
class MultiBusRouter;
class MusicCrossfadeSource;
class MusicTransport;
class SongAutomation;
class TransportJumps;
class ZeroLatencyResamplingSource;
namespace corvantix::devices { class MidiDevices; }

namespace corvantix::transport
{
/** "PLAY" with its keys; a missing key takes its default (numbers not above 0 mean not given). */
struct PlayRequest
{
    bool fromStart = false, forceCountIn = false;
    double startPosition = -1.0;
    juce::String sectionKey;
    bool sectionPreRoll = false;
    double countInBpm = -1.0;
    int countInNumerator = -1, countInDenominator = -1;
    double countInTruncateSec = -1.0;
    bool countTempoPropio = false;
    double countInStartOffsetSec = -1.0;
    int countInBars = 2;
    /** The music sounds at full level from its first sample (a song that follows another without
        a break), not over the opening fade of a start from silence. */
    bool fullFromFirstSample = false;
    static PlayRequest fromMessage (const juce::var& message);
};

/** Play, pause, resume, stop and the seeks: the master transport, the count before the music
    and the click and guide that follow it. Offers the transport's commands and the tick's
    boundary seek and jump notice; needs the graph's pieces, the song's state and a few calls
    into the click sections, the change to the next song and the live stretch (given by the
    engine). Message thread; the count hands over on the audio thread elsewhere. */
class Transport
{
public:
    struct Needs
    {
        //==== the graph ====
        juce::AudioDeviceManager& devices;
        MultiBusRouter& router;
        MusicTransport& master;
        MetronomeAudioSource& metronome;
        CueAudioSource& guide;
        Counts& counts;
        RouterEngineFlags& routerFlags;
        std::unique_ptr<LoopRegionSource>& loopRegion;
        std::unique_ptr<TransportJumps>& jumps;
        std::unique_ptr<CosineSmoothedGainAudioSource>& musicFader;
        std::unique_ptr<MusicCrossfadeSource>& musicCrossfade;
        std::unique_ptr<ZeroLatencyResamplingSource>& resampler;
        std::unique_ptr<corvantix::devices::MidiDevices>& midi;
        /** The click sections' runner: built after the transport. */
        std::function<ClickSectionRunner&()> clickRunner;
        SongAutomation& automation;
        const std::atomic<double>& deviceRate;
        const std::atomic<double>& sessionRate;
        std::atomic<int>& transportState;

        //==== the song and its tempo ====
        const corvantix::loading::MezcladorDePistas::TrackMap& tracks;
        const bool& sessionReady;
        const std::atomic<bool>& songLoaded;
        const bool& countInEnabled;
        const double& currentBpm;
        const int& metreNumerator;
        const int& metreDenominator;
        const double& tempoRatio;
        const double& stretchDelaySec;
        const std::atomic<bool>& holdSeeksForExport;

        //==== calls into the other sections ====
        /** Stop and pause: a jump's count is forgotten with the count itself. */
        std::function<void()> clearCountJumpState;
        std::function<void (const juce::String&)> debug;
        /** A start after a full reset gives the click its level back at once. */
        std::function<void()> giveClickBackAfterReset;
        /** "PLAY" from the top with a forced count: the jump click armed for this song, taken
            out (null when none); calling it starts the click section. */
        std::function<std::function<void()>()> takeJumpClick;
        std::function<void()> notePlayDuringClickSection;
        std::function<void (const char* reason)> disarmJumpClick;
        /** Stop: B's track sources opened ahead of the change are released, and no start stays
            armed unless the stop is the change's own. */
        std::function<void()> releaseChangeOnStop;
        /** Pause: a change under way or scheduled is abandoned. */
        std::function<void()> abandonChangeOnPause;
        /** Before a jump while playing: the real-time tracks are asked to ready their audio at the
            target, in the tracks' own samples (the session's, below the resampler), not the
            transport's; false when none has to. Asks only: liveLandingsReady says when they are. */
        std::function<bool (juce::int64 target)> askLiveLandings;
        std::function<bool (juce::int64 target)> liveLandingsReady;
        std::function<bool (double rate, const juce::String& origin)> adoptOutputRate;
        std::function<void (const juce::String& origin)> recalcResamplerRatio;
        /** The stretch state in the log, tagged, around a seek and a resume. */
        std::function<void (const juce::String& tag)> stretchSnapshot;
        /** A loop seek: every bus's stretcher keeps its state through the reposition that follows. */
        std::function<void()> keepBusStretchStates;
        /** Before a seek: what was planned from where the song stood gives way to the jump. */
        std::function<void()> beforeSeek;
        /** A start of play waits while this says so (the live-stretched tracks' seed after a
            change made standing), looked at again from the message loop every few ms. */
        std::function<bool()> liveTracksHoldTheStart;
        /** A seek with the transport standing: whether a start is held back. */
        std::function<void (bool startHeld)> liveTracksPlayHeadMoved;
        /** Which song is loaded (its id and load): a start held back for another is dropped. */
        std::function<juce::String()> songIdentity;
    };
    explicit Transport (Needs);

    void play (const PlayRequest& request);
    void pause();
    void resume();
    void stop();
    /** A "PLAY" or "RESUME" held back until the live-stretched tracks are ready: a start under
        way for whatever asks whether the transport plays or starts. */
    bool isStartHeld() const noexcept { return heldStart != nullptr; }
    /** A seek to a song time: the transport and the followers. While the music plays, the play
        head moves once the streamed and live-stretched tracks hold the target's audio (the old
        place plays meanwhile); the message thread waits a few ms for them at most, and a landing
        that takes longer lands from the message loop, holding the page's later transport
        commands until then. */
    void setPosition (double songSeconds, bool fromUser);
    /** A page's transport command: at once, or in its turn after a seek being landed and the
        commands before it. */
    void runInOrder (std::function<void()> command) { commandOrder.run (std::move (command)); }
    /** The same, posted: queued now, run by the runWaitingCommands that the poster queues after it. */
    void queueInOrder (std::function<void()> command) { commandOrder.queue (std::move (command)); }
    void runWaitingCommands() { commandOrder.runWaiting(); }
    /** A seek's landing is being readied (the page's transport commands wait for it). */
    bool isLandingPending() const noexcept { return pendingLanding != nullptr; }
    /** Another part's landing while the music plays (a loop set behind the play head, a practice
        change's new tracks): `land` runs once `ready` says so, or 250 ms on, or at a stop or
        pause, as a seek's does, and the page's later transport commands wait for it in order;
        at once when the music stands or off the message thread. Dropped with its song; a jump
        asked behind it makes it first. */
    void landWhenReadyFor (std::function<bool()> ready, std::function<void()> land);
    /** How many landings were made from the message loop, past the few ms a message may wait (tests and reports). */
    int getLandingsFromTheLoop() const noexcept { return landingsFromTheLoop; }
    /** A click section's own seek at its end: as setPosition, without the stretch snapshots. */
    void setPositionQuietly (double songSeconds);
    /** "LOOP_SEEK" and the tick's boundary seek; a call made while one is applied is queued and
        applied by the running call (the latest target wins). */
    void loopSeek (double songSeconds);
    /** "SET_BOUNDARY_SEEK": a jump the tick makes once the playing song reaches the trigger. */
    void setBoundarySeek (double triggerSec, double targetSec, bool active);
    TickBoundarySeek& getBoundarySeek() noexcept { return tickBoundarySeek; }
    const TickBoundarySeek& getBoundarySeek() const noexcept { return tickBoundarySeek; }
    bool isLoopSeekQueued() const noexcept { return loopSeekQueued.load(); }
    /** After a jump: streamed readers are served first (unless CORVANTIX_C8 is "0"). */
    void despertarLectoresTrasUnSalto();
    /** How many readers the wake-up has moved to the front (tests and reports). */
    int getReadersWoken() const noexcept { return readersWoken; }
    /** The tick: a boundary jump the audio thread executed. */
    void tomarSaltoEjecutado();
    /** Adopts the open output's current rate (1 Hz of tolerance). */
    void resincronizarFrecuenciaDeSalida (const juce::String& origin);
    /** A reopened output restarted the clocks while the song was stopped: the transport goes back
        to where it was (position in seconds and in samples before the reopening). */
    void volverAlMomentoDeAntesDeReabrir (double noticeSeconds, juce::int64 noticeSamples);
    double getLastSeekTarget() const noexcept { return lastSeekTarget; }
    juce::int64 getSeekCount() const noexcept { return seekCount.load(); }
    /** A jump made elsewhere (the loop's wrap) counts as a seek to target. */
    void noteSeek (double target) noexcept { lastSeekTarget = target; seekCount.fetch_add (1); }
    /** Song seconds of the music now (-1 when not known). */
    double musicSongTime() const;
    /** The song's length in its own seconds (0 when no song is set). */
    double songLengthSec() const;
    juce::int64 sourceSampleOf (double songSeconds) const;
    /** The song time the music plays first after the transport is set to `position` (the
        device's samples, as sourceSampleOf gives them): the session sample the resampler lands
        on, which may lie before the time asked; -1 when the session rate is not known. */
    double landingSongTimeOf (juce::int64 position, bool withStretchDelay = true) const;

    /** The click and guide follow the music; the engine's other sections also write them. */
    bool& followersRunningFlag() noexcept { return followersRunning; }
    /** Written: message and audio, read: audio (the click's and the count's views). */
    std::atomic<bool>& followersAudibleFlag() noexcept { return followersAudible; }
    std::atomic<bool>& countingInFlag() noexcept { return countingIn; }

private:
    /** True when the start is held back: start runs from the message loop once the tracks are
        ready (or their bound has passed), unless a pause, stop or another song comes first. */
    bool holdTheStart (std::function<void()> start);
    void dropHeldStart (const char* reason);
    void lookAtHeldStart();
    void playNow (const PlayRequest& r);
    void resumeNow();
    struct HeldStartTimer : juce::Timer
    {
        std::function<void()> onLook;
        void timerCallback() override { onLook(); }
    };
    HeldStartTimer heldStartTimer;
    std::function<void()> heldStart;
    juce::String heldForSong;
    double heldSince = 0;
    void liveTracksStartFromSilence();
    bool quietSeek = false;
    /** A jump whose landing the tracks are still readying: `land` moves the play head. */
    struct PendingLanding
    {
        juce::int64 below = 0;   // the target in the tracks' samples
        bool liveAsked = false;  // live-stretched tracks were asked to ready it
        std::function<void()> land;
        double startedMs = 0;
        juce::String song;
        std::function<bool()> ready;   // another part's own readiness, in place of the tracks' at below
        bool kept = false;             // made, not dropped, when a jump comes behind it
    };
    static constexpr double kLandingBoundMs = 250.0, kTurnWaitMs = 4.0;
    /** While playing, `land` runs once the tracks are ready at `below` (or 250 ms have passed);
        at once otherwise. A jump asked while another is readied replaces it. */
    void landWhenReady (juce::int64 below, std::function<void()> land);
    /** True when live-stretched tracks were asked too. */
    bool askLandings (juce::int64 below);
    bool landingsReady (const PendingLanding& p, bool* streamedReady = nullptr, bool* liveReady = nullptr) const;
    /** At once when the music stands; else after the landing it replaces, asking the tracks. */
    void startLanding (PendingLanding p);
    /** A few ms on this thread at most; then from the message loop, the page's commands held. */
    void awaitLanding (PendingLanding p, bool replaces);
    void makeWayForTheNextLanding();
    void lookAtLanding();
    /** Stop and pause made inside the engine while a landing is readied: the jump comes first.
        The commands it held run from the message loop (fromTheLoop: at once), never inside the
        call that landed it. */
    void landPendingNow (bool fromTheLoop = false);
    void runWaitingCommandsLater();
    std::shared_ptr<int> lifeToken = std::make_shared<int> (0);   // a posted run finds its transport gone
    void landSeek (double songSeconds, bool fromUser, bool quiet);
    void landLoopSeek (double songSeconds);
    std::unique_ptr<PendingLanding> pendingLanding;
    int landingsFromTheLoop = 0;
    HeldStartTimer landingTimer;
    CommandOrder commandOrder;
    void startCountInBranch (const PlayRequest& r, bool preRoll);
    void startPlain (const PlayRequest& r);
    /** The click onto the music's clock where a play from `start` sets the transport (`position`). */
    void landClickWithTheMusic (double start, juce::int64 position, bool withStretchDelay);
    void fundirLaEntradaDeLaMusica();
    /** Stop and pause: the count is cancelled and the transport state goes back to 0. */
    void endCountState();
    /** Stop and pause: the song fades to silence on the device before they change anything. */
    void fundirAntesDeDetener();
    juce::String alcanceDeLosSeguidores();
    void startOwnTempoCountOverMusic (const PlayRequest& r, double start);

    Needs needs;
    TickBoundarySeek tickBoundarySeek;
    bool followersRunning = false;
    std::atomic<bool> followersAudible { false }, countingIn { false };
    bool countInIntent = false, pauseCaughtFollowers = false, stopInsideRestart = false;
    double pendingStartSec = -1.0, lastSeekTarget = -1.0;
    std::atomic<juce::int64> seekCount { 0 };
    std::atomic<bool> loopSeekInFlight { false }, loopSeekQueued { false };
    std::atomic<double> queuedLoopSeekTarget { 0.0 };
    int readersWoken = 0;
    /** A count of its own tempo: replayed by the count-end jump. */
    struct OwnTempoCount { double bpm = -1.0; int numerator = -1, denominator = -1; double truncateSec = -1.0; juce::String sectionKey; int bars = 2; };
    OwnTempoCount lastOwnTempoCount;
    bool countFrontToRegion = false;
};
} // namespace corvantix::transport
