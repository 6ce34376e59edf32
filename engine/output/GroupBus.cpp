#include "engine/output/GroupBus.h"

const juce::StringArray GroupBus::GROUP_IDS { "click", "guide", "drums", "percussion", "loops", "bass", "piano", "keys",
                                              "electric_gtr", "acoustic_gtr", "strings", "brass", "pad", "vocals", "fx", "aux" };

void GroupBus::init (const juce::String& id, bool pitchFollows)
{
    name = id;
    followsPitch = pitchFollows;
    stretch = std::make_unique<StretchAudioSource> (&mixer);
    gainStage = std::make_unique<SmoothedGainAudioSource> (stretch.get());
    gainStage->setGain (1.0f, 0.0f);
    tap = std::make_unique<TapAudioSource> (gainStage.get());
}
