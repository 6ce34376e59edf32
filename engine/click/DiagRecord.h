#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

/** A diagnostic report made on the audio thread: numbers, static texts and at most two shared
    strings, plus the function that turns it into its log line later, on the message thread.
    Building and copying one allocates nothing (the two strings are only shared). */
struct EventoDeDiag
{
    using Formatter = juce::String (*) (const EventoDeDiag&);

    EventoDeDiag() noexcept = default;

    Formatter formatter = nullptr;   // null: the line is `text` itself
    bool logOnly = false;            // true: native log only, never the front end
    std::array<double, 16> real {};
    std::array<std::int64_t, 6> integer {};
    std::array<const char*, 4> label {};   // texts that last the whole run (literals); never freed
    juce::String text, text2;

    /** The record's log line: the formatter's, or `text` when there is none. */
    juce::String line() const { return formatter != nullptr ? formatter (*this) : text; }
};

/** One formatter per kind of report. Each reads only the record, so a record formatted long
    after it was posted still says what happened when it was posted. */
namespace textosDeDiag
{
    // click generator and its fixed grid
    juce::String literal (const EventoDeDiag&);
    juce::String metroSilent (const EventoDeDiag&);
    juce::String metroRatio (const EventoDeDiag&);
    juce::String metroFirstBlock (const EventoDeDiag&);
    juce::String metroFirstBeat (const EventoDeDiag&);
    juce::String clickFireAllBoundary (const EventoDeDiag&);
    juce::String clickFireAll (const EventoDeDiag&);
    juce::String clickAuditFire (const EventoDeDiag&);
    juce::String metroSetPos (const EventoDeDiag&);
    juce::String cdBpmSet (const EventoDeDiag&);
    juce::String clickSetBeatmap (const EventoDeDiag&);
    juce::String clickClearBeatmap (const EventoDeDiag&);
    juce::String clickSetTimeSignature (const EventoDeDiag&);
    // click sections
    juce::String clickWarn (const EventoDeDiag&);
    juce::String clickBarCount (const EventoDeDiag&);
    // count-in
    juce::String countVoiceSkip (const EventoDeDiag&);
    juce::String countVoice (const EventoDeDiag&);
    // spoken guide
    juce::String triggerCueByName (const EventoDeDiag&);
    juce::String countMixSalidaCallado (const EventoDeDiag&);
    juce::String countMixSeccionCallada (const EventoDeDiag&);
    juce::String guideSalidaMudo (const EventoDeDiag&);
    juce::String guideSinProxima (const EventoDeDiag&);
    juce::String loopAuditSuprimido (const EventoDeDiag&);
    juce::String loopAuditCueTrigger (const EventoDeDiag&);
    juce::String cueTriggerJump (const EventoDeDiag&);
    juce::String cueTriggerLoopRepeat (const EventoDeDiag&);
    juce::String cueTriggerNormal (const EventoDeDiag&);
    juce::String cueTriggerAt (const EventoDeDiag&);
    juce::String playingCue (const EventoDeDiag&);
    juce::String cueSkipped (const EventoDeDiag&);
    juce::String cueFileNotFound (const EventoDeDiag&);
    juce::String cueOverrideHit (const EventoDeDiag&);
    juce::String cueOverrideMiss (const EventoDeDiag&);
    juce::String cueOverrideSkip (const EventoDeDiag&);
    juce::String fullBarCompas (const EventoDeDiag&);
    juce::String fullBarBeatmapSync (const EventoDeDiag&);
    juce::String fullBarWalkInsuficiente (const EventoDeDiag&);
    juce::String fullBarScheduled (const EventoDeDiag&);
    juce::String cueSetBeatmap (const EventoDeDiag&);
    // router and engine
    juce::String handoff (const EventoDeDiag&);
    juce::String transitionDeferred (const EventoDeDiag&);
}

/** "0" to "32" from a table built once, so the audio thread can name numbers without allocating;
    any other number gives an empty text. */
const juce::String& claveDeNumero (int n);
