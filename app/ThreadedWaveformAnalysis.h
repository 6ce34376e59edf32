#pragma once

#include "analysis/GridPhaseThread.h"
#include "analysis/PeakGeneratorThread.h"
#include "analysis/WaveformPrecacheThread.h"
#include "engine/waveform/WaveformAnalysis.h"

#include <atomic>

/** The engine's waveform work on the analysis threads: the peak thread, the waveform precache
    and the grid phase measurements, built in that order and stopped in the reverse one. */
class ThreadedWaveformAnalysis : public corvantix::waveform::WaveformAnalysis
{
public:
    ThreadedWaveformAnalysis (juce::AudioFormatManager& formats, Hooks hooks)
    {
        corvantix::analysis::PeakGeneratorThread::Hooks peakHooks;
        peakHooks.debug = hooks.debug;
        peakHooks.leadPadSec = std::move (hooks.leadPadSec);
        peakHooks.finished = [finished = std::move (hooks.peaksFinished)] (corvantix::analysis::PeakArrays r, int ticket)
        {
            finished (corvantix::waveform::WaveformPeaks { std::move (r.peaks), std::move (r.peaksMin), std::move (r.peaksMax) }, ticket);
        };
        peakGenerator = std::make_unique<corvantix::analysis::PeakGeneratorThread> (std::move (peakHooks));
        waveformPrecache = std::make_unique<corvantix::analysis::WaveformPrecacheThread> (
            formats, corvantix::analysis::WaveformPrecacheThread::Hooks { hooks.debug, hooks.emit });
        gridPhase = std::make_unique<corvantix::analysis::GridPhaseThread> (formats,
                                                                           corvantix::analysis::GridPhaseThread::Hooks { hooks.debug, hooks.emit });
    }

    bool isPeakGeneratorRunning() const override { return peakGenerator != nullptr && peakGenerator->isBusy(); }

    ~ThreadedWaveformAnalysis() override
    {
        gridPhase.reset();
        waveformPrecache.reset();
        // A peak run stuck in a read of a disk that stopped answering is never waited for at quit:
        // it keeps its thread object and ends on its own.
        if (! peakGenerator->endWithin (40))
        {
            juce::Logger::writeToLog ("PeakGenerator: la lectura sigue en el disco al cerrar; termina sola, nunca se espera ni se mata");
            (void) peakGenerator.release();
        }
    }

    void startPeaksFromCache (juce::var tracks, CachedBlocks cachedBlocks, int numPeaks, int ticket) override
    {
        peakGenerator->startGenerationFromCache (std::move (tracks), std::move (cachedBlocks), numPeaks, ticket);
    }
    void requestWaveformPrecache (const juce::var& message) override
    {
        if (auto job = waveformPrecache->jobFromMessage (message))
            waveformPrecache->enqueue (std::move (*job));
    }
    void cancelWaveformPrecache() override { waveformPrecache->cancel(); }
    void requestGridPhaseMeasurement (const juce::var& message) override
    {
        if (auto job = gridPhase->gridJobFromMessage (message))
            gridPhase->enqueue (std::move (*job));
    }
    void requestHeadPulseMeasurement (const juce::var& message) override
    {
        if (auto job = gridPhase->pulseJobFromMessage (message))
            gridPhase->enqueue (std::move (*job));
    }
    void cancelGridPhase() override { gridPhase->cancelAll(); }

    corvantix::analysis::GridPhaseThread& getGridPhaseThread() noexcept { return *gridPhase; }

    /** A factory that builds the threads and leaves their owner's address in *hecho (they are
        built on the engine-start thread, read on the message thread). */
    static corvantix::waveform::WaveformAnalysisFactory factory (std::atomic<ThreadedWaveformAnalysis*>* hecho = nullptr)
    {
        return [hecho] (juce::AudioFormatManager& formats, Hooks hooks) -> std::unique_ptr<corvantix::waveform::WaveformAnalysis>
        {
            auto a = std::make_unique<ThreadedWaveformAnalysis> (formats, std::move (hooks));
            if (hecho != nullptr)
                hecho->store (a.get(), std::memory_order_release);
            return a;
        };
    }

private:
    std::unique_ptr<corvantix::analysis::PeakGeneratorThread> peakGenerator;
    std::unique_ptr<corvantix::analysis::WaveformPrecacheThread> waveformPrecache;
    std::unique_ptr<corvantix::analysis::GridPhaseThread> gridPhase;
};
