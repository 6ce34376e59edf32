#pragma once

#include "engine/click/CountInAudioSource.h"
#include "engine/click/CueAudioSource.h"
#include "engine/click/CueClickSectionGuide.h"
#include "engine/click/CueVoiceLibrary.h"
#include "engine/output/SmoothedGainAudioSource.h"
#include "engine/output/TapSources.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

/** The spoken guide: its source, its strip and bus levels and the "cueTap" the router plays,
    the voice library loader, the recorded indications and the song handed to it.

    Offers the source and its chain to the graph's wiring, and the guide's actions to the bridge.
    Needs the audio formats, the asset lookup and the engine's lifetime token for the voice loader,
    a line sink, and where the counts take their copies of the voices.

    Message thread, except what the chain's sources do on the audio thread. */
class SpokenGuide
{
public:
    struct Needs
    {
        juce::AudioFormatManager& formats;
        CueVoiceLibraryLoader::AssetLookup findAsset;
        std::shared_ptr<std::atomic<bool>> enginePresent;
        std::function<void (const juce::String&)> debugLine;
        /** The voices the counts speak, copied from the guide's library. */
        std::function<void (CountVoiceTable)> giveCountVoices;
    };

    explicit SpokenGuide (Needs);

    CueAudioSource& source() noexcept { return cueGuide; }
    CueClickSectionGuide& forClickSections() noexcept { return clickSectionGuide; }
    SmoothedGainAudioSource& stripGain() noexcept { return cueStripGain; }
    SimpleTapAudioSource& tap() noexcept { return cueTap; }
    CueVoiceLibraryLoader& voices() noexcept { return *cueVoices; }

    /** "SET_CUE_LANGUAGE": the voice set of a language ("es" when empty). */
    void setCueLanguage (const juce::String& language);
    /** Starts a voice library pass unless one is running (the first song load starts the first). */
    void lanzarCargadorDeVoces();
    void loadIndicationToRam (const juce::String& indicationId, const juce::String& path, const juce::File& fallback);
    void unloadIndicationFromRam (const juce::String& indicationId);
    /** The tick: one indication read again from its file after a rate change. */
    void releerIndicacionesDelDisco();
    void setGuideState (bool looping, bool repeating, const juce::String& queuedName, bool nothingFollows);
    /** The song's sections, tempo and metre; its beats come with the click's. */
    void setUpForSong (const juce::var& sections, double bpm, int numerator, int denominator);
    /** The engine's tick: the count region as the audio thread must see it, retired buffers, rereads. */
    void tick (double countRegionStartSec, double countRegionEndSec);

private:
    Needs needs;
    // source -> its level -> the guide bus level -> "cueTap"
    CueAudioSource cueGuide;
    CueClickSectionGuide clickSectionGuide { cueGuide };   // what a running click section asks of the guide
    SmoothedGainAudioSource cueStripGain { &cueGuide };
    SmoothedGainAudioSource cueBusGain { &cueStripGain };
    SimpleTapAudioSource cueTap { &cueBusGain };
    std::unique_ptr<CueVoiceLibraryLoader> cueVoices;
    std::vector<std::pair<juce::String, juce::File>> indicacionesPorReleer;
    double countVoicesRate = 0.0;
};
