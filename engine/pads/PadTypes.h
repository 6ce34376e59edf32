#pragma once

#include "engine/loading/CompressedTrackSource.h"
#include "engine/pads/ResamplerQueConservaElBufer.h"
#include "engine/output/SmoothedGainAudioSource.h"
#include "engine/output/TapSources.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class FuenteDeBytesDePad;

namespace corvantix::pads
{
/** A pad cache entry: what the probe learnt of the file. The audio streams from the file. */
struct LoadedPad
{
    juce::String file;
    double sampleRate = 44100.0;
    int numChannels = 2;
    juce::int64 lengthInSamples = 0;
    std::atomic<int> uses { 0 };
};

/** The pads' shared settings, and a request's delta of them (a field at its "not given" value
    leaves the setting alone). */
struct AjustesDePad
{
    float masterVolume = -1000.0f;   // dB; not above -999 means not given
    float highpassHz = 0.0f;         // not above 0 means not given
    float lowpassHz = 0.0f;          // not above 0 means not given

    static AjustesDePad porDefecto() noexcept { return { 0.0f, 20.0f, 20000.0f }; }
    /** The keys "masterVolume", "highpassHz" and "lowpassHz" of a bridge message; no range check. */
    static AjustesDePad desdeJson (const juce::var& message);
};

/** One opened pad: its cushioned looping stream, resampled to the output, filtered and levelled.
    Members go in reverse order, the chain's top first and the cache entry last. */
struct PadStream
{
    std::shared_ptr<LoadedPad> pad;
    juce::String id;
    std::unique_ptr<CompressedTrackSource> source;
    FuenteDeBytesDePad* bytes = nullptr;   // owned by source's reader
    std::unique_ptr<ResamplerQueConservaElBufer> resampler;
    std::unique_ptr<FilteredAudioSource> filter;
    std::unique_ptr<SimpleSmoothedGainAudioSource> level;
};

/** The dB rule of the pads: silent at or below -60 dB. */
inline float gananciaDePad (float db) noexcept { return db <= -60.0f ? 0.0f : std::pow (10.0f, db / 20.0f); }
} // namespace corvantix::pads
