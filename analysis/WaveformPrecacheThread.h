#pragma once

#include "analysis/PeakGeneration.h"
#include "analysis/QueuedJobThread.h"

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
    struct PrecacheJob
    {
        juce::String id, songId;
        juce::var tracks;
        int numBars = 0;
        double leadPadSec = 0;
    };

    class WaveformPrecacheThread : private QueuedJobThread<PrecacheJob>
    {
    public:
        using Job = PrecacheJob;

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
        using QueuedJobThread<PrecacheJob>::close;

    private:
        void atender (Job& job, const std::function<bool()>& stop, const std::function<bool()>& outdated) override;
        void reply (const Job& job, const PeakArrays& result, bool superseded);

        juce::AudioFormatManager& formats;
        Hooks hooks;
    };
}
