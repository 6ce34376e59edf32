#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>

/** The hand-off between the count source and the router (one per engine). */
struct CountInHandoff
{
    std::atomic<bool> holdsMusic { false };
    std::atomic<int> offset { -1 };                 // published by the count, taken by the router
    std::function<void (int)> onCountInComplete;    // set once before audio runs; called on the audio thread
    std::atomic<bool> endJumpArmed { false };
    std::atomic<bool> endJumpFired { false };
};

/** What the router reads and clears on the count source. The engine's count source derives from
    juce::AudioSource and this; the router finds it when the source is registered as "countIn". */
class CountInState
{
public:
    virtual ~CountInState() = default;

    std::atomic<bool> active { false };
    std::atomic<bool> handoffSignalled { false }, tailRinging { false }, restartedOverMusic { false };
    std::atomic<bool> restoreTotalRequested { false }, preludeActive { false };
    std::atomic<bool> regionVoiceArmed { false }, regionVoiceActive { false };
    std::atomic<int> loopsRemaining { 0 };
    /** The count's next block starts on this sample of it (a jump switched the count on inside
        a block); -1 from its first sample. */
    std::atomic<int> startInBlock { -1 };
    CountInHandoff* handoff = nullptr;
    /** Held by the message thread while it changes the count; the audio thread only tries it. */
    juce::SpinLock countLock;

    //==== audio thread, called with countLock held ====
    virtual void dropRingingSamples() noexcept {}
    virtual bool holdsRegionVoice() const noexcept { return false; }
    /** When the count rendered less than its length before shortening: restore that length,
        clear the end mark and move the beat cursor past the rendered beats. True when restored. */
    virtual bool restoreFullLength() noexcept { return false; }
    /** The count's end mark (-1 = none). */
    virtual juce::int64 endMark() const noexcept { return -1; }
};

/** Engine flags the router and the hand-off read and change (all owned by the engine). */
struct RouterEngineFlags
{
    std::atomic<bool> countOverMusic { false }, musicRunning { false }, jumpCountSounding { false };
    std::atomic<bool> cutJumpCountFront { false }, cutStoppedCount { false }, silenceRegionVoice { false };
    std::atomic<bool> jumpCountCut { false }, countContinuesRequest { false }, loopBackCountRequest { false };
    std::atomic<bool> nextSongArmed { false }, overlayStartsNextSong { false }, overlapStarted { false };
    std::atomic<double> overlapStartedAtMs { 0 };
    /** Output samples between the count overlay's end and B's start, when the arm came after it. */
    std::atomic<int> overlapStartedLateSamples { 0 };
};
