#pragma once

#include "analysis/PeakGeneration.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>

namespace corvantix::analysis
{
    /** Waveforms of songs not loaded, from local files only, one job at a time in arrival
        order; each job taken is answered "WAVEFORM_PRECACHE_RESULT" ("ok", "failed" or
        "aborted"). A cancel empties the queue and stops the running job. */
    class WaveformPrecacheThread : private juce::Thread
    {
    public:
        struct Job
        {
            juce::String id, songId;
            juce::var tracks;
            int numBars = 0;
            double leadPadSec = 0;
        };

        struct Hooks
        {
            std::function<void (const juce::String&)> debug;  // any thread
            std::function<void (const juce::var&)> emit;      // any thread; unset: no answers
        };

        WaveformPrecacheThread (juce::AudioFormatManager& formats, Hooks hooks);
        ~WaveformPrecacheThread() override;

        /** The job of a "PRECACHE_WAVEFORM" message, or none (with the "pedido invalido" line). */
        std::optional<Job> jobFromMessage (const juce::var& message) const;
        void enqueue (Job job);
        void cancel();
        /** Shutdown: later jobs are dropped, waiting ones vanish, the running one stops. */
        void close();

    private:
        void run() override;
        void reply (const Job& job, const PeakArrays& result, bool superseded);

        juce::AudioFormatManager& formats;
        Hooks hooks;
        juce::CriticalSection lock;
        std::deque<Job> queue;
        bool closing = false;
        std::atomic<std::uint32_t> generation { 0 };
        juce::WaitableEvent wake;
    };
}
