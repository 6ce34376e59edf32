#include "engine/output/GroupBus.h"

#include <cmath>

const juce::StringArray GroupBus::GROUP_IDS { "click", "guide", "drums", "percussion", "loops", "bass", "piano", "keys",
                                              "electric_gtr", "acoustic_gtr", "strings", "brass", "pad", "vocals", "fx", "aux" };

bool GroupBus::setLiveTempoAndKey (float ratio, float semitones, bool allowed)
{
    const float key = followsPitch ? semitones : 0.0f;
    const bool wasOn = ! stretch->isBypassed();
    const bool changed = std::abs (stretch->getTempoRatio() - ratio) > 1.0e-6f || std::abs (stretch->getSemitones() - key) > 0.001f;
    stretch->setTempoRatio (ratio);
    stretch->setSemitones (key);
    const bool on = allowed && mixer.getNumInputs() > 0 && (std::abs (ratio - 1.0f) > 1.0e-6f || std::abs (key) > 0.001f);
    stretch->setBypass (! on);
    return on != wasOn || (on && changed);
}

void GroupBus::init (const juce::String& id, bool pitchFollows)
{
    name = id;
    followsPitch = pitchFollows;
    stretch = std::make_unique<StretchAudioSource> (&mixer);
    gainStage = std::make_unique<SmoothedGainAudioSource> (stretch.get());
    gainStage->setGain (1.0f, 0.0f);
    tap = std::make_unique<TapAudioSource> (gainStage.get());
}
