#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

/** Whether a song asked for at another tempo or key can be served whole from the stretch cache,
    and from which files. */
namespace corvantix::stretch
{
    struct CacheEntry
    {
        juce::String id, instrumentType, url, busOverride;
        juce::File file;   // the render, or the original of a track that needs no stretch
        float volumeDb = 0.0f, nivelacion = 1.0f;
        bool skipTranspose = false, isPercussive = false, noOp = false, conFiltros = false;
    };

    struct CachePlan
    {
        std::vector<CacheEntry> entries;
        double sampleRate = 0.0;   // the rate the renders were found at; 0 on a miss
    };

    /** The device's rate (44100 when unknown), then 44100, then 48000: the first rate at which
        every track has a valid render (or needs none) wins. Misses at the first rate are logged. */
    CachePlan planFromStretchCache (const juce::String& songId, const juce::var& tracks, double ratio, double semitones,
                                    double deviceRate, const std::function<void (const juce::String&)>& log);
}
