#pragma once

#include "engine/loading/Preloader.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace corvantix::nextsong
{
/** The armed next-song plan ("SET_NEXT_PLAN"). */
struct NextPlanData
{
    bool armed = false, fired = false, continuePad = false;
    juce::String forSongId, kind, nextSongId, finPorClic;
    double endSec = 0.0;
    juce::var activate;
};

/** The set list's plan for the end of the song: STOP, AUTO or AUTOLINK, checked by the tick
    against the transport, and the engine's own advance to the parked song ("ENGINE_ADVANCE_RESULT").
    It needs the parked song, the transport's and the other parts' states the advance rule reads,
    the stop and the seek, the pads' fade, the activation of the parked song and the event and log
    sinks. Message thread, except secondsToNextSong. */
class NextPlan
{
public:
    struct Needs
    {
        /** The parked next song (null when none). */
        std::function<std::shared_ptr<const corvantix::loading::PreloadedSession>()> parkedSession;
        std::function<bool()> isPlaying;
        std::function<juce::String()> activeSongId;
        std::function<bool()> loopRegionActive;
        std::function<bool()> boundarySeekActive;
        std::function<bool()> countInActive;             // a count the engine started by itself sounds
        std::function<bool()> clickSectionActive;
        std::function<bool()> overlapTransitionPending;
        std::function<void()> stop;
        std::function<void (double songSeconds, bool fromUser)> setPosition;
        std::function<void()> fadeOutPadsForAdvance;
        std::function<void (const juce::var& activation)> activatePreloaded;
        std::function<void (const juce::String&)> debug;
        std::function<void (const juce::var&)> emit;
        //==== a linked advance at the song's end: the outgoing song rendered ahead to it ====
        /** Asks the output to render the song ahead to its second endSec and hold it there
            (false: not now, as when that is further than the output can hold). Unset: the
            advance fires on the tick that finds the song at its end. */
        std::function<bool (double endSec)> holdSongToItsEnd;
        std::function<bool()> isSongHeldToItsEnd;
        /** The hold withdrawn; putBack: the song goes on from where the listener is. */
        std::function<void (bool putBack)> giveUpSongEndHold;
        /** Output samples played so far (any count that grows with the device's blocks). */
        std::function<juce::int64()> outputSamplesPlayed;
        std::function<double()> outputRate;
    };
    explicit NextPlan (Needs);

    /** "SET_NEXT_PLAN": STOP, AUTO or AUTOLINK arm the plan; anything else disarms it. */
    void setNextPlan (const juce::var& plan);
    /** The tick: fires the armed plan when it is due (true when it fired). */
    bool checkNextPlan (double positionSec, bool songEnded);
    void executeNextPlanAdvance (double atSec);

    /** A click section's start or completion, for the plan that ends with one. */
    void noteClickSectionEvent (const juce::var& event);
    /** The click section entryId reached its end and nothing moves the song on from it. */
    void noteClickSectionEndedTheSong (const juce::String& entryId);
    /** A play while a click section runs: the song goes on past the section that would end it. */
    void notePlayDuringClickSection() noexcept { playDuringClickSection = true; }

    /** A pause, a stop or a seek: a hold to the song's end asked for the plan is withdrawn
        (the song goes on from where it is heard when putBack), and asked again if still due. */
    void onTransportMoved (bool putBack);
    bool isHoldingToTheSongsEnd() const noexcept { return endHoldAsked; }

    /** Any thread: seconds until the armed plan's end while the song plays (-1 when none). */
    double secondsToNextSong() const noexcept { return nextSongDueInSec.load(); }
    /** "planArmed", "planFired", "planKind" and the last advance, in that order, for the transport snapshot. */
    void addToSnapshot (juce::DynamicObject& snapshot) const;

private:
    void emitEngineAdvanceResult (const juce::String& result, const juce::String& songId, double atSec);

    Needs needs;
    NextPlanData nextPlan;
    bool clickEndReached = false, playDuringClickSection = false;
    bool endHoldAsked = false;          // the output renders the song ahead to the plan's end
    juce::int64 endHoldAskedAt = 0;     // output samples played when it was asked
    void giveUpEndHold (bool putBack, const char* why);
    std::atomic<double> nextSongDueInSec { -1.0 };
    juce::String lastAdvanceResult, lastAdvanceSongId;
    double lastAdvanceAtSec = 0.0;
};
} // namespace corvantix::nextsong
