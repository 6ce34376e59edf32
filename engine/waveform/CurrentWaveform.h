#pragma once

#include "engine/loading/SongLoader.h"
#include "engine/waveform/WaveformAnalysis.h"

#include <atomic>
#include <functional>
#include <memory>

namespace corvantix::waveform
{
/** The current song's waveform as a part of the engine: requested by the load, computed on the
    peak thread and handed to the page as "WAVEFORM_UPDATE" while its ticket is current; also the
    waveforms of songs not loaded and the grid phase measurements. Needs the audio formats, the
    log, the event sink, the current song's id and the waveform work the app builds. Message thread, but getCurrentLeadPadSec (the
    peak thread). */
class CurrentWaveform
{
public:
    struct Needs
    {
        juce::AudioFormatManager& formats;
        std::function<void (const juce::String&)> debug;
        std::function<void (const juce::var&)> emit;
        std::function<bool()> pageListens;             // an event would reach the page now
        std::function<juce::String()> activeSongId;
        WaveformAnalysisFactory analysis;
    };
    explicit CurrentWaveform (Needs);

    /** Seconds of silence before the current song's audio; read by the peak thread. */
    double getCurrentLeadPadSec() const noexcept { return currentLeadPadSec.load (std::memory_order_acquire); }
    void setCurrentLeadPadSec (double seconds) noexcept { currentLeadPadSec.store (seconds, std::memory_order_release); }
    bool frontendHoldsCurrentPeaks() const noexcept { return frontendHoldsPeaks; }
    int getPeakTicket() const noexcept { return peakTicket; }
    /** Peaks of the current load were asked for and have not come back. */
    bool arePeaksBeingMade() const noexcept { return peaksPending; }
    /** Unless the load skipped them: the peaks of the load's peak tracks (else its tracks). */
    void requestPeaksForLoad (corvantix::loading::TrackLoadResult& result, int ticket, bool skipped, int numBars);
    /** "PRECACHE_WAVEFORM" / "CANCEL_WAVEFORM_PRECACHE": waveforms of songs not loaded. */
    void requestWaveformPrecache (const juce::var& message);
    void cancelWaveformPrecache();
    /** "MEASURE_GRID_PHASE" / "MEASURE_HEAD_PULSE"; "CANCEL_GRID_PHASE" goes to the thread. */
    void requestGridPhaseMeasurement (const juce::var& message);
    void requestHeadPulseMeasurement (const juce::var& message);
    void cancelGridPhase() { analysis->cancelGridPhase(); }
    bool isPeakGeneratorRunning() const { return analysis != nullptr && analysis->isPeakGeneratorRunning(); }

private:
    void finalizePeakGeneration (WaveformPeaks result, int ticket);
    Needs needs;
    std::atomic<double> currentLeadPadSec { 0.0 };
    int peakTicket = 0;
    // The song the ticket's peaks belong to: one whose load the engine has since reset (or
    // another song's) is stale, and its peaks go to no song.
    juce::String peakSongId;
    bool frontendHoldsPeaks = false, peaksPending = false;
    std::unique_ptr<WaveformAnalysis> analysis;
};
} // namespace corvantix::waveform
