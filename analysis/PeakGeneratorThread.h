#pragma once

#include "analysis/PeakGeneration.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace corvantix::analysis
{
    /** The current song's waveform, one request at a time: a newer request stops the running
        one, waits in a single pending slot and starts when the stopped run has handed over.
        Requests and hand-overs happen on the message thread; the message thread never waits
        for a run. */
    class PeakGeneratorThread : private juce::Thread
    {
    public:
        struct Hooks
        {
            std::function<void (const juce::String&)> debug;            // any thread
            std::function<double()> leadPadSec;                        // read at the start of a run
            std::function<void (PeakArrays, int ticket)> finished;     // message thread
        };

        explicit PeakGeneratorThread (Hooks hooks);
        /** Asks the run to stop and waits for it (never killed). */
        ~PeakGeneratorThread() override;
        /** Asks the run to stop and waits up to ms for it; false when it still runs (a read of a
            disk that stopped answering): the owner then leaves this object to it, undestroyed.
            Nothing it reaches of its hooks is called from then on. */
        bool endWithin (int ms);

        void startGenerationFromCache (juce::var tracks, CachedBlocks cachedBlocks, int numPeaks, int ticket);
        bool isBusy() const { return isThreadRunning(); }

        juce::String developmentBaseUrl { "http://127.0.0.1:5173" };

    private:
        struct PendingRequest
        {
            juce::var tracks;
            CachedBlocks cachedBlocks;
            int numPeaks = 0, ticket = 0;
        };

        void run() override;
        PeakArrays generatePeaks();
        void handOver (std::unique_ptr<PeakArrays> result, int runTicket, int serial);

        /** Its own: a run left behind in a read outlives the engine's formats. */
        juce::AudioFormatManager formats;
        Hooks hooks;
        // The current request: written only while the thread does not run.
        juce::var tracks;
        CachedBlocks cachedBlocks;
        int numPeaks = 0, ticket = 0, runSerial = 0;
        PendingRequest pending;
        bool hasPending = false;
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    };
}
