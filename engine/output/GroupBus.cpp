#include "engine/output/GroupBus.h"

#include <cmath>

const juce::StringArray GroupBus::GROUP_IDS { "click", "guide", "drums", "percussion", "loops", "bass", "piano", "keys",
                                              "electric_gtr", "acoustic_gtr", "strings", "brass", "pad", "vocals", "fx", "aux" };

namespace
{
bool setStage (StretchAudioSource& stage, const PositionableMixerSource& tracks, float ratio, float key, bool allowed)
{
    const bool wasOn = ! stage.isBypassed();
    const bool changed = std::abs (stage.getTempoRatio() - ratio) > 1.0e-6f || std::abs (stage.getSemitones() - key) > 0.001f;
    stage.setTempoRatio (ratio);
    stage.setSemitones (key);
    const bool on = allowed && tracks.getNumInputs() > 0 && (std::abs (ratio - 1.0f) > 1.0e-6f || std::abs (key) > 0.001f);
    stage.setBypass (! on);
    return on != wasOn || (on && changed);
}
} // namespace

bool GroupBus::setLiveTempoAndKey (float ratio, float semitones, bool allowed)
{
    // Which tracks move with the key is each track's own rule, as the renders apply it.
    const bool moved = setStage (*stretch, mixer, ratio, semitones, allowed);
    return setStage (*keyKeepingStretch, keyKeepingMixer, ratio, 0.0f, allowed) || moved;
}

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
    sum.addInputSource (stretch.get());
    sum.addInputSource (keyKeepingStretch.get());
    gainStage = std::make_unique<SmoothedGainAudioSource> (&sum);
    gainStage->setGain (1.0f, 0.0f);
    tap = std::make_unique<TapAudioSource> (gainStage.get());
}
