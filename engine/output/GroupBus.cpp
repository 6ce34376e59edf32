/*
 * Builds the fixed chain of one bus, from its two mixers to the tap, and bypasses both stretch
 * stages on request. init() has to run first, since stagesOutOfThePath() uses the stages without a
 * null check.
 */
#include "engine/output/GroupBus.h"

#include <cmath>

const juce::StringArray GroupBus::GROUP_IDS { "click", "guide", "drums", "percussion", "loops", "bass", "piano", "keys",
                                              "electric_gtr", "acoustic_gtr", "strings", "brass", "pad", "vocals", "fx", "aux" };

void GroupBus::stagesOutOfThePath (bool unity, bool keyToZero)
{
    for (auto* stage : { stretch.get(), keyKeepingStretch.get() })
    {
        stage->setBypass (true);
        if (unity)
            stage->setTempoRatio (1.0f);
        if (keyToZero)
            stage->setSemitones (0.0f);
    }
}

void GroupBus::init (const juce::String& id, bool pitchFollows)
{
    name = id;
    followsPitch = pitchFollows;
    stretch = std::make_unique<StretchAudioSource> (&mixer);
    keyKeepingStretch = std::make_unique<StretchAudioSource> (&keyKeepingMixer);
    // Both stretches must exist by now: sum keeps these raw pointers and treats a null as an
    // absent input.
    sum.setInputs (stretch.get(), keyKeepingStretch.get());
    gainStage = std::make_unique<SmoothedGainAudioSource> (&sum);
    gainStage->setGain (1.0f, 0.0f);
    tap = std::make_unique<TapAudioSource> (gainStage.get());
}
