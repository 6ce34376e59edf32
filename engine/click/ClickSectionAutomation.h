#pragma once

#include "core/song/Automation.h"
#include "core/song/ClickMuteWindows.h"

#include <juce_core/juce_core.h>

#include <vector>

/** What a click section asks of the engine's automation. The section reads its automation cues,
    places them in its box and arms the box's mute windows on the click; the engine's automation
    owns the rest: the base values, the asserted states, the gains restored when a mute window
    ends and applying the cues on the tick. */
struct ClickSectionAutomation
{
    virtual ~ClickSectionAutomation() = default;

    /** A section's automation as its start built it. */
    struct Start
    {
        juce::String entryId;
        std::vector<corvantix::automation::Cue> cues;   // times in seconds from the iteration start
        juce::int64 iterationSamples = 0;
        juce::int64 startSamples = 0;                   // where in the box the section starts
        double sampleRate = 0;
        double bpm = 0;                                 // the section's own tempo and metre: its cues'
        int denominator = 4;                            // transitions are beats of that metre
        bool replacing = false;                         // a section was already active
    };

    //==== message thread ====
    virtual bool coreAutomationOn() const = 0;
    virtual bool clickSoloed() const = 0;
    virtual std::vector<corvantix::automation::Override> overrides() const = 0;
    /** The section starts: base values for its controls, asserted states at its start (0 s when
        it starts at the top), and restore gains refreshed from them when it replaces another. */
    virtual void sectionStarted (const Start& start) = 0;
    /** Every tick while the section runs with automation cues: applies them at its position. */
    virtual void sectionTick (double secondsInIteration, juce::int64 iterationCounter) = 0;
    /** Completion or cancel: the section's automation state goes. */
    virtual void sectionEnded() = 0;

    //==== audio thread ====
    /** A mute window ended: the click's bus jumps and the guide's bus ramps back to the gains the
        automation keeps for that. False when it keeps none. */
    virtual bool restoreGains() noexcept = 0;
};
