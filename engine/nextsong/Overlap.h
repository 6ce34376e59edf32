#pragma once

#include "engine/click/DeferredCueSetup.h"
#include "engine/DiagQueue.h"
#include "engine/loading/TrackGains.h"
#include "engine/output/SplitRouterSource.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class MultiBusRouter;
struct RouterEngineFlags;
class MusicTransport;
class MetronomeAudioSource;
class CueAudioSource;
class CountInAudioSource;
class CosineSmoothedGainAudioSource;
class GroupBus;
namespace corvantix::loading { struct PreloadedSession; class SongLoader; }

/** The change from the song that plays (A) to the parked next song (B) without a gap: the plan the
    page schedules, B's count region laid over A's end, A held to its end rendered ahead while B is
    activated, and B's start on the sample where the count hands over, then the clean-up on the
    next tick.

    Offers the overlap actions, the tick's step, what a stop or a pause does to a change, and the
    three overlay sources the router plays ("countOverlay", "countOverlayClick",
    "countOverlayGuide"). Needs the graph it starts B on (router flags, transport, click, guide,
    count, music fader), the engine's transport and count flags, the parked song and the loader
    that opens B's tracks ahead, B's activation, the song's metre and tempo, the audio thread's
    diagnostic queue, and an event and line sink.

    Message thread, except onOverlapAutoStart (audio thread, on the block where the count hands over). */
class Overlap
{
public:
    struct Needs
    {
        RouterEngineFlags& flags;
        MusicTransport& transport;
        MetronomeAudioSource& metronome;
        CueAudioSource& guide;
        CountInAudioSource& count;
        CosineSmoothedGainAudioSource& musicFader;
        const std::atomic<double>& songRate;
        const std::atomic<double>& deviceRate;
        //==== the engine's transport and count state, written here on the audio thread too ====
        std::atomic<int>& transportState;
        std::atomic<bool>& followersAudible;
        std::atomic<bool>& countSounding;
        std::atomic<bool>& standaloneCountActive;
        bool& followersRunning;   // message thread
        /** The audio thread's records, drained by the engine's tick. */
        corvantix::diag::ColaDeEventos<corvantix::diag::EventoDeDiag, 128>& audioDiag;
        /** The engine's lifetime token, checked by posted work. */
        std::shared_ptr<std::atomic<bool>> enginePresent;
        //==== the song, for the audio dump ====
        const std::map<juce::String, std::unique_ptr<GroupBus>>& buses;
        const corvantix::loading::MezcladorDePistas::TrackMap& tracks;
        std::function<juce::String()> activeSongId;
        //==== message thread ====
        std::function<std::shared_ptr<corvantix::loading::PreloadedSession>()> preloadedSession;
        /** Built after this part: asked for when used. */
        std::function<corvantix::loading::SongLoader&()> songLoader;
        /** B activated from the parked song at startPosition, its click and guide held for the
            count's hand-off (false when the parked song is not B). */
        std::function<bool (const juce::String& songId, double startPosition)> activateIncoming;
        std::function<void (int numerator, int denominator)> setTimeSignature;
        /** The song's metre now (numerator, denominator) and the tempo that plays. */
        std::function<std::pair<int, int>()> metre;
        std::function<double()> currentBpm;
        std::function<void (const juce::var&)> emit;
        std::function<void (const juce::String&)> log;
        /** A's last part rendered ahead up to `transportSec` of its transport and held there,
            for B to be built while it sounds (false: not now); whether it is held; withdrawn,
            with putBack the transport back where the listener is. */
        std::function<bool (double transportSec)> holdToItsEnd;
        std::function<bool()> isHeldToItsEnd;
        std::function<void (bool putBack)> giveUpEndHold;
    };

    explicit Overlap (Needs);

    //==== message thread ====
    /** "SCHEDULE_OVERLAP_TRANSITION": B starts at startPosition once A nears songEndTime. */
    void scheduleOverlapTransition (const juce::String& songId, double startPosition, double songEndTime, bool fadeIn,
                                    double fadeDuration, bool startImmediately);
    /** B's count region [startSec, endSec) of its own time line laid over A after delaySec:
        music, click and guide; with drives the end of the music starts B. With a change
        scheduled the count keeps its place on A's transport (atSec, seconds of A's transport,
        else where A is now plus delaySec), whatever seeks, pauses and resumes come before it. */
    void startCountOverlay (double startSec, double endSec, bool drives, double delaySec, bool suppressClick, bool suppressVoice,
                            double atSec = -1.0);
    void cancelOverlapTransition();
    void applyDeferredCueSetup();
    /** "TRANSICION_TARDE": the change came lateMs after A's end. */
    void avisarTransicionTarde (const juce::String& songId, double lateMs);
    void dumpOverlapAudioState (const juce::String& label);
    /** Releases B's track sources opened ahead of the change; the parked song stays. */
    void soltarLoArmadoAntes (const char* reason);
    /** A stop: what was opened ahead goes; outside a change no start of B stays armed. */
    void onStop();
    /** A seek: A's end asked for ahead is given back, the transport where the seek put it. */
    void onSeek();
    /** A pause in the middle of a change abandons it: B stays where it was activated. */
    void onPause();
    /** The engine's tick: fires the change when due, starts B when its count is gone, cleans up. */
    void tick();

    /** The next song's click and guide, taken on the count's hand-off. */
    DeferredCueSetup& deferredCues() noexcept { return deferred; }
    bool isTransitionInProgress() const noexcept { return transitionInProgress; }
    const juce::String& getScheduledTransitionSongId() const noexcept { return transitionSongId; }
    const OverlaySampleSource& getCountOverlaySource() const noexcept { return countOverlay; }
    /** The router reads them as direct sources: B's music, click track and guide track. */
    OverlaySampleSource& musicOverlay() noexcept { return countOverlay; }
    OverlaySampleSource& clickOverlay() noexcept { return countOverlayClick; }
    OverlaySampleSource& guideOverlay() noexcept { return countOverlayGuide; }
    /** The audio the three overlays hold (the memory figures). */
    juce::int64 bytesHeld() const;

    //==== audio thread ====
    /** The block where the count hands over: B, its click and its guide start here. */
    void onOverlapAutoStart() noexcept;

private:
    void armarLaSiguienteAntes (const juce::String& songId);
    /** The tick's test: the scheduled change fires now (A's transport at positionSec). */
    bool isTransitionDue (double positionSec) const;
    /** A counted change: A plays to its end (or the count's, when that comes first) from the
        part rendered ahead, and B follows its last sample or the count's hand-off after it.
        True while this road holds the change (waiting or fired). */
    bool playOutUnderTheCount (double positionSec);
    double countEndOnTheSongsClock() const;
    void giveUpEndHold (bool putBack, const char* why);
    /** fromTheHold: A's end is rendered ahead and held, so B starts on its sample. */
    void fireOverlapTransition (double positionSec, bool fromTheHold = false);
    void startIncomingSong();
    /** B armed for a count that ended before the arm was set (a slow activation): started now,
        and said late when A's end has passed by more than the change's slack. */
    void startArmedSongIfItsCountEnded();
    double transportSeconds() const;
    /** The tick's part for a count kept on A's clock: started just ahead of its place while A
        plays, stopped while A stands, put back when A jumps under it. */
    void tickPendingCount();
    void playCountOverlayNow (double start, double end, bool drives, double delay, bool suppressClick, bool suppressVoice, double atSec);
    void stopOverlays();

    Needs needs;
    OverlaySampleSource countOverlay, countOverlayClick, countOverlayGuide;
    juce::String transitionSongId;
    double transitionStartPosition = 0.0, transitionEndTime = 0.0, transitionFadeDuration = 5.0;
    bool transitionFadeIn = false, transitionStartImmediately = false, transitionFired = false, transitionInProgress = false;
    bool overlapFadeCopy = false;
    bool endHoldAsked = false;     // A's end asked for ahead, under the count
    bool countEndsInTheHold = false;   // and the count ends with it
    double endHoldAskedMs = 0.0;
    bool outgoingPlayed = false;   // A played while the change was scheduled: its end is the change's
    struct PendingCount
    {
        bool armed = false, started = false;
        double atSec = -1.0, start = 0.0, end = 0.0;
        bool drives = false, suppressClick = false, suppressVoice = false;
        double lastPosition = 0.0, lastMs = 0.0;
    } pendingCount;   // the scheduled change's count, on A's clock
    double countPlaceSec = 0.0;   // where the overlays last handed to the audio thread start, on A's clock
    DeferredCueSetup deferred;   // the next song's click and guide, taken on the count's hand-off
    double overlapFadeSecCopy = 5.0, overlapFlagSetMs = 0.0, postStartDumpAtMs = 0.0;
    juce::String armedSongId;   // B, armed for its count's end, and when A's end was due (ms)
    double armedDueMs = 0.0;
    bool armedForOverlay = false;   // the count overlay's end starts B, and waits for the arm
    std::atomic<double> overlapCbEnterMs { 0.0 }, overlapTransStartMs { 0.0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (Overlap)
};
