#pragma once

#include "engine/KeepAliveOutputCallback.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/output/CountInHandoff.h"
#include "engine/output/GroupBus.h"
#include "engine/output/MixerSources.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/output/MusicCrossfadeSource.h"
#include "engine/output/MusicTransport.h"
#include "engine/output/SmoothedGainAudioSource.h"
#include "engine/output/TapSources.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <map>
#include <memory>

// Built where the engine wires the graph (AudioEngine.cpp includes them).
class CosineSmoothedGainAudioSource;
class SplitRouterSource;
class ZeroLatencyResamplingSource;

/** The engine's audio graph: buses -> music chain -> transport -> router -> player. The engine
    holds it by value and wires it; its members are built in this order and destroyed in the
    reverse one, each source before the ones that read it. */
struct AudioGraph
{
    std::map<juce::String, std::unique_ptr<GroupBus>> groupBuses;
    PositionableMixerSource busMixer;
    std::unique_ptr<MusicCrossfadeSource> musicCrossfade;
    corvantix::audio::EstadisticasDelCruce crossfadeStats; // written: audio (crossfade), read: audio (boundary detector), tick
    std::unique_ptr<CosineSmoothedGainAudioSource> musicFader;
    PositionableMixerSource songMixer;
    std::unique_ptr<SplitRouterSource> splitRouter;
    std::unique_ptr<ZeroLatencyResamplingSource> masterResampler;
    MusicTransport masterTransport;
    MetronomeAudioSource metronome;
    // The click's own level (volume, mute, solo), then its bus level, then its meter.
    SmoothedGainAudioSource clickStripGain { &metronome };
    SmoothedGainAudioSource clickBusGain { &clickStripGain };
    SimpleTapAudioSource metronomeTap { &clickBusGain };
    float clickBusMirrorGain = 1.0f;
    CountInHandoff countInHandoff;
    RouterEngineFlags routerFlags;
    MultiBusRouter router;
    juce::AudioSourcePlayer sourcePlayer;
    KeepAliveOutputCallback outputCallback { sourcePlayer };
    // The graph's rates and whether a song feeds it; after the sources, as nothing above reads them when built.
    std::atomic<bool> songLoaded { false };
    std::atomic<double> deviceSampleRate { 44100.0 }, sessionSampleRate { 44100.0 };
};
