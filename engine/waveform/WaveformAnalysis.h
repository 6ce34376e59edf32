#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace corvantix::waveform
{
/** A waveform as the page draws it: a level, a lowest and a highest value per bar. */
struct WaveformPeaks
{
    std::vector<float> peaks, peaksMin, peaksMax;
};

/** The waveform and grid work the engine asks for, as it sees it: the current song's peaks (one
    request at a time, a newer one stopping the running one), the waveforms of songs not loaded
    and the grid phase measurements, each on threads of its own. The app hands the concrete
    threads over when the engine is built. Message thread. */
class WaveformAnalysis
{
public:
    /** Copies of track files fetched earlier, by the URL they were fetched from. */
    using CachedBlocks = std::vector<std::pair<juce::String, juce::MemoryBlock>>;

    struct Hooks
    {
        std::function<void (const juce::String&)> debug;                 // any thread
        std::function<void (const juce::var&)> emit;                     // the precache and grid events
        std::function<double()> leadPadSec;                              // read at the start of a peak run
        std::function<void (WaveformPeaks, int ticket)> peaksFinished;   // message thread
    };

    virtual ~WaveformAnalysis() = default;

    virtual void startPeaksFromCache (juce::var tracks, CachedBlocks cachedBlocks, int numPeaks, int ticket) = 0;
    /** "PRECACHE_WAVEFORM" / "CANCEL_WAVEFORM_PRECACHE". */
    virtual void requestWaveformPrecache (const juce::var& message) = 0;
    virtual void cancelWaveformPrecache() = 0;
    /** "MEASURE_GRID_PHASE" / "MEASURE_HEAD_PULSE" / "CANCEL_GRID_PHASE". */
    virtual void requestGridPhaseMeasurement (const juce::var& message) = 0;
    virtual void requestHeadPulseMeasurement (const juce::var& message) = 0;
    virtual void cancelGridPhase() = 0;
    /** For the state dump: a peak run is under way on its thread. */
    virtual bool isPeakGeneratorRunning() const { return false; }
};

/** Builds the waveform work over the engine's audio formats. */
using WaveformAnalysisFactory = std::function<std::unique_ptr<WaveformAnalysis> (juce::AudioFormatManager& formats, WaveformAnalysis::Hooks hooks)>;
} // namespace corvantix::waveform
