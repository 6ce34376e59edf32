#pragma once

#include "core/song/ClickShape.h"

#include <juce_core/juce_core.h>

/** What a click section asks of the spoken guide.

    The audio step holds the guide once per block (`tryHold`, never waiting) and makes its calls
    while it holds it; a block that finds the guide busy asks again in the next block, so a
    warning or an indication is late by one block rather than lost. Nothing here allocates, logs
    or frees on the audio thread: section names are resolved to voices beforehand, on the message
    thread (`prepareSectionNames`). */
struct ClickSectionGuide
{
    virtual ~ClickSectionGuide() = default;

    //==== message thread ====
    /** The section names a section may speak (its two warnings), resolved to voices now. */
    virtual void prepareSectionNames (const juce::StringArray& names) = 0;
    /** Drops the spoken count that is still pending (a cancelled section). */
    virtual void clearClickCountVoices() = 0;

    //==== audio thread ====
    virtual bool tryHold() noexcept = 0;
    virtual void release() noexcept = 0;
    // only between a successful tryHold() and its release()
    virtual bool triggerIndicationImmediate (const juce::String& indicationId, const juce::String& markerId) noexcept = 0;
    virtual bool triggerCueByName (const juce::String& sectionName) noexcept = 0;
    virtual void scheduleClickBarCount (int numerator, int denominator, double beatSeconds, bool count,
                                        const corvantix::state::FormaDeClick* rampShape, int offsetBeats) noexcept = 0;
};
