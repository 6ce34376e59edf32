#pragma once

#include "media/WaveformTracks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace corvantix::analysis
{
    /** One waveform computation: a level, a lowest and a highest value per bar. */
    struct PeakArrays
    {
        std::vector<float> peaks, peaksMin, peaksMax;
        int readersOk = 0, readersFailed = 0, skippedClickCues = 0;
        juce::int64 minLength = 0, maxLength = 0;
        bool aborted = false;
    };

    /** Copies of track files fetched earlier, by the URL they were fetched from. */
    using CachedBlocks = std::vector<std::pair<juce::String, juce::MemoryBlock>>;

    using ReaderSource = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::String& url)>;

    // Which entries go into the waveform, the pad mark and the page's lists: shared with the engine.
    using corvantix::media::kPadIncluido;
    using corvantix::media::listaDeNumeros;
    using corvantix::media::pistaEntraEnLaOnda;

    /** The waveform of the tracks mixed with their volumes, shifted by the lead-in pad. Bars
        are read in chunks, so a bar of any length costs a fixed buffer. */
    PeakArrays computePeaksFromTracks (const juce::var& tracks, int numPeaks, double leadPadSec, const ReaderSource& readerSource,
                                       const std::function<bool()>& stop, const std::function<void (const juce::String&)>& log);

    /** A track's reader for the waveform: an in-memory copy with the exact URL, a local file,
        a relative path on the development server, or a loopback http(s) URL fetched whole.
        Any other URL is refused. */
    std::unique_ptr<juce::AudioFormatReader> createReaderSafe (const juce::String& url, const CachedBlocks& cached,
                                                               juce::AudioFormatManager& formats, const juce::String& developmentBaseUrl);

    /** The disk-only reader of the precache and grid-phase threads: paths and "file://" only. */
    std::unique_ptr<juce::AudioFormatReader> openReaderFromDisk (const juce::String& url, juce::AudioFormatManager& formats);
}
