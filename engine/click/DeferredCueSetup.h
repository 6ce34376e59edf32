#pragma once

#include "engine/click/DiagRecord.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

class MetronomeAudioSource;
class CueAudioSource;

/** The next song's beat map, tempo and metre for the click and the guide, made ready on the
    message thread while a transition count sounds and taken by the audio thread on the sample
    where that count hands over, so the click and the guide start the new song on its own beats.

    One state word arbitrates the prepared vectors: 0 nothing prepared, 1 prepared, 2 being
    adopted by the audio thread. The audio thread adopts only after exchanging 1 -> 2 and ends
    with a release store (0 when it took the setup, 1 when there was nothing to take); the
    message thread claims with 1 -> 0 and yields while it sees 2. Neither side waits on a lock the
    other holds, and the audio thread only swaps vectors: what it replaced is freed later, here,
    on the message thread. */
class DeferredCueSetup
{
public:
    //==== message thread ====
    /** Claims the word, fills the vectors from the song's beat map and metre, then publishes them:
        the pending flag first, the word last, so the audio thread never claims a setup whose flag
        is not yet up. */
    void prepare (const juce::var& beatmap, const juce::var& sections, const juce::var& timeSignature, double bpm, double startSeconds);
    /** Compare-and-exchange 1 -> 0, yielding while the audio thread holds 2. */
    void claim() noexcept;
    /** Claims the word and frees the four prepared vectors (they end with no storage). */
    void freePrepared();
    /** The click and the guide take the setup on the message thread (the fallback, when the
        audio thread never did); true when something was still to take. */
    bool adoptOnMessageThread (MetronomeAudioSource& click, CueAudioSource& guide);
    /** After the audio thread took the click's part: the guide's, when its lock was busy then. */
    void adoptGuideLeftOver (CueAudioSource& guide);

    //==== audio thread: no allocation, no waiting ====
    /** Called on the hand-off: true when it took the setup; `report` then holds its line. */
    bool adoptOnAudioThread (MetronomeAudioSource& click, CueAudioSource& guide, EventoDeDiag& report) noexcept;

    // What was prepared (message thread; the audio thread reads them only while it holds 2).
    bool pending = false;   // message thread: a setup waits to be applied or cleaned up
    juce::var beatmap, sections, timeSignature;
    double bpm = 120.0, startSeconds = 0.0;
    std::vector<double> beatTimes, guideBeatTimes;
    std::vector<int> beatNumbers, guideBeatNumbers;
    int tsNumerator = 4, tsDenominator = 4;
    bool hasTimeSignature = false;

    std::atomic<bool> metronomePending { false };   // the prepared beat map has not been taken yet
    std::atomic<bool> guidePending { false };       // the guide's copy has not been taken yet
    std::atomic<int> handoff { 0 };
};
