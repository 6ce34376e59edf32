#pragma once

#include "engine/output/MixerSources.h"
#include "engine/output/SmoothedGainAudioSource.h"
#include "engine/output/StretchAudioSource.h"
#include "engine/output/TapSources.h"
#include "core/song/TrackClasses.h"

#include <memory>

/** One of the sixteen instrument-group buses: tracks -> mixer -> stretch -> gain -> tap. */
struct GroupBus
{
    /** The sixteen group ids, in the order the engine builds the buses. */
    static const juce::StringArray GROUP_IDS;

    juce::String name;
    bool followsPitch = true;
    PositionableMixerSource mixer;
    std::unique_ptr<StretchAudioSource> stretch;
    std::unique_ptr<SmoothedGainAudioSource> gainStage;
    std::unique_ptr<TapAudioSource> tap;
    int outputChannel = 0;
    bool stereo = true;
    juce::SpinLock routingLock;

    /** Message thread: builds the chain. */
    void init (const juce::String& id, bool pitchFollows);

    /** Message thread, transport stopped: the stretch stage at this tempo ratio and key (0 for a
        bus that does not follow the key). The stage is in the path only where it changes
        something and allowed is set. True when the bus now sounds otherwise than before, so the
        caller puts the stages back on the song's moment. */
    bool setLiveTempoAndKey (float ratio, float semitones, bool allowed);

    ~GroupBus() { tap.reset(); gainStage.reset(); stretch.reset(); }   // outer stage first
};
