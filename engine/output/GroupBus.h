#pragma once

#include "engine/output/MixerSources.h"
#include "engine/output/SmoothedGainAudioSource.h"
#include "engine/output/StretchAudioSource.h"
#include "engine/output/TapSources.h"
#include "core/song/TrackClasses.h"

#include <memory>

/** One of the sixteen instrument-group buses. Tracks that follow the song's key go through
    mixer -> stretch, tracks that keep theirs (percussive, not asked to transpose) through
    keyKeepingMixer -> keyKeepingStretch, which takes the tempo alone; both meet in sum ->
    gain -> tap. */
struct GroupBus
{
    /** The sixteen group ids, in the order the engine builds the buses. */
    static const juce::StringArray GROUP_IDS;

    juce::String name;
    bool followsPitch = true;
    PositionableMixerSource mixer;
    std::unique_ptr<StretchAudioSource> stretch;
    PositionableMixerSource keyKeepingMixer;
    std::unique_ptr<StretchAudioSource> keyKeepingStretch;
    PairSumSource sum;
    std::unique_ptr<SmoothedGainAudioSource> gainStage;
    std::unique_ptr<TapAudioSource> tap;
    int outputChannel = 0;
    bool stereo = true;
    juce::SpinLock routingLock;

    /** Message thread: builds the chain. */
    void init (const juce::String& id, bool pitchFollows);

    /** The mixer a track belongs in: the key-keeping one for a track that keeps its key. */
    PositionableMixerSource& mixerFor (bool keepsKey) noexcept { return keepsKey ? keyKeepingMixer : mixer; }
    int numTracks() const { return mixer.getNumInputs() + keyKeepingMixer.getNumInputs(); }
    /** Message thread: both stages out of the path; with `unity` also back to ratio 1 and key 0. */
    void stagesOutOfThePath (bool unity, bool keyToZero);


    ~GroupBus() { tap.reset(); gainStage.reset(); keyKeepingStretch.reset(); stretch.reset(); }   // outer stage first
};
