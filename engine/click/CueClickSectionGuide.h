#pragma once

#include "engine/click/ClickSectionGuide.h"

class CueAudioSource;

/** The spoken guide as a running click section uses it: indications, the following section's
    name and the count of the last bar go to the guide's own voices, under its lock. */
class CueClickSectionGuide final : public ClickSectionGuide
{
public:
    explicit CueClickSectionGuide (CueAudioSource& guide) noexcept : cue (guide) {}

    void prepareSectionNames (const juce::StringArray& names) override;
    void clearClickCountVoices() override;

    bool tryHold() noexcept override;
    void release() noexcept override;
    bool triggerIndicationImmediate (const juce::String& indicationId, const juce::String& markerId) noexcept override;
    bool triggerCueByName (const juce::String& sectionName) noexcept override;
    void scheduleClickBarCount (int numerator, int denominator, double beatSeconds, bool count,
                                const corvantix::state::FormaDeClick* rampShape, int offsetBeats) noexcept override;

private:
    CueAudioSource& cue;
};
