/*
 * Passes a running click section's calls on to the spoken guide it was built with. tryHold takes
 * the guide's lock, and the trigger and schedule calls use the guide's Locked variants, which take
 * no lock themselves, so they belong between a successful tryHold and release. prepareSectionNames
 * and clearClickCountVoices lock on their own and must stay outside that span, because the spin
 * lock is not re-entrant.
 */
#include "engine/click/CueClickSectionGuide.h"

#include "engine/click/CueAudioSource.h"

void CueClickSectionGuide::prepareSectionNames (const juce::StringArray& names) { cue.prepareClickSectionNames (names); }
void CueClickSectionGuide::clearClickCountVoices() { cue.clearClickCountVoices(); }

bool CueClickSectionGuide::tryHold() noexcept { return cue.tryEnterForClickSection(); }
void CueClickSectionGuide::release() noexcept { cue.exitForClickSection(); }

bool CueClickSectionGuide::triggerIndicationImmediate (const juce::String& id, const juce::String& markerId) noexcept
{
    return cue.triggerIndicationImmediateLocked (id, markerId);
}

bool CueClickSectionGuide::triggerCueByName (const juce::String& name) noexcept
{
    return cue.triggerCueByNameLocked (name);
}

void CueClickSectionGuide::scheduleClickBarCount (int numerator, int denominator, double beatSeconds, bool count,
                                                  const corvantix::state::FormaDeClick* rampShape, int offsetBeats) noexcept
{
    cue.scheduleClickBarCountLocked (numerator, denominator, beatSeconds, count, rampShape, (double) offsetBeats);
}
