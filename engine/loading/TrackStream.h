#pragma once

#include "engine/loading/Int16MemoryAudioSource.h"
#include "engine/output/SmoothedGainAudioSource.h"
#include "engine/output/TapSources.h"
#include "engine/output/TrackFilterSources.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

/** One track of the current song: its audio, its chain (source -> gain -> [filters -> reverb]
    -> tap) and its mix settings. The tap is what a group bus mixes. Message-thread state; the
    audio thread reaches the track only through the chain. */
struct TrackStream
{
    TrackStream() = default;
    ~TrackStream();
    TrackStream (const TrackStream&) = delete;
    TrackStream& operator= (const TrackStream&) = delete;

    /** Owner of audio this track's chain reads but no longer owns (a song kept as the next
        song); declared first so it is released last. */
    std::shared_ptr<const void> keepAlive;

    std::unique_ptr<juce::AudioBuffer<float>> floatBuffer;
    std::unique_ptr<juce::AudioBuffer<float>> originalBuffer;
    std::unique_ptr<juce::AudioBuffer<float>> stretchedBuffer;
    std::unique_ptr<std::vector<Int16Channel>> stretchedInt16;
    std::unique_ptr<std::vector<Int16Channel>> int16Channels;
    std::atomic<bool> int16Complete { false };   // written: fill worker, read: message thread
    FilledRegionBitmap filledRegions;
    std::unique_ptr<juce::PositionableAudioSource> source;
    std::unique_ptr<SmoothedGainAudioSource> gainStage;
    std::unique_ptr<FiltrosDePistaAudioSource> filters;
    std::unique_ptr<ReverbDePistaAudioSource> reverb;
    std::unique_ptr<TapAudioSource> tap;
    bool conFiltros = false;
    float hpfHz = 20.0f;
    float lpfHz = 20000.0f;
    float reverbAmount = 0.0f;
    float reverbSpace = 0.5f;
    float gain = 1.0f;
    float nivelacion = 1.0f;
    bool mute = false;
    bool solo = false;
    juce::String instrumentType { "MELODIC" };
    juce::File stretchCacheFile;
    bool stretchInCache = false;
    bool skipTranspose = false;
    bool isPercussive = false;
    juce::String busOverride;
    juce::String group;
    juce::String url;
    float lastLoggedGain = -999.0f;
    float lastLoggedVolumeDb = -999.0f;
};

namespace corvantix::loading
{
    /** Builds or rebuilds the chain above the gain stage. The caller has taken the old tap out of
        its mixer and adds the new one afterwards. */
    void armarLaSalidaDeLaPista (TrackStream& track);

    /** The engine's dB rule: 0 at or below -60 dB or for NaN, else 10^(dB/20). */
    float gananciaDesdeDb (float db) noexcept;
}
