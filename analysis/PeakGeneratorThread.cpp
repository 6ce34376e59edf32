/*
 * Runs one waveform computation at a time on a background thread and keeps the newest further
 * request in a single slot. A request fills the members and starts run(), which computes the
 * arrays and posts handOver() to the message thread. handOver() delivers them and starts the
 * waiting request through startGenerationFromCache(), so the cycle repeats until the slot is
 * empty. The shared flag alive ties the posted work to the object's life, and runSerial tells a
 * late hand-over from the current one.
 */
#include "analysis/PeakGeneratorThread.h"

#include "media/AppAudioFormats.h"

#include <juce_events/juce_events.h>

namespace corvantix::analysis
{
    PeakGeneratorThread::PeakGeneratorThread (Hooks h)
        : juce::Thread ("PeakGenerator"), hooks (std::move (h))
    {
        corvantix::registerAppAudioFormats (formats);
        // A run left behind by its owner says nothing once the owner has gone.
        if (hooks.debug)
            hooks.debug = [a = alive, d = std::move (hooks.debug)] (const juce::String& text) { if (a->load (std::memory_order_acquire)) d (text); };
    }

    bool PeakGeneratorThread::endWithin (int ms)
    {
        // Cleared before the exit signal: from here the debug wrapper stays quiet, and a hand-over
        // already posted finds the flag false and does nothing, so no result is delivered after
        // this call.
        alive->store (false, std::memory_order_release);
        signalThreadShouldExit();
        return waitForThreadToExit (ms);
    }

    PeakGeneratorThread::~PeakGeneratorThread()
    {
        alive->store (false, std::memory_order_release);
        signalThreadShouldExit();
        // A juce::Thread must not be destroyed while it runs, so this has no upper limit: a run
        // held up for 7 seconds logs the line three times and then lets the destructor go on.
        while (! waitForThreadToExit (2000))
            juce::Logger::writeToLog ("PeakGenerator: still waiting for the run to stop");
    }

    void PeakGeneratorThread::startGenerationFromCache (juce::var t, CachedBlocks blocks, int peaks, int tk)
    {
        const auto* list = t.getArray();
        hooks.debug ("[TRANSITION] peakGen::startFromCache ENTER | ticket=" + juce::String (tk) + " | tracksSize="
                     + juce::String (list != nullptr ? list->size() : 0) + " | cacheSize=" + juce::String ((int) blocks.size())
                     + " | numPeaks=" + juce::String (peaks) + " | threadRunning=" + (isThreadRunning() ? "YES" : "NO"));
        if (isThreadRunning())
        {
            // The run stops at its next check and hands over; the newest request waits for it.
            signalThreadShouldExit();
            hooks.debug ("[TRANSITION] peakGen QUEUED (thread still busy) | ticket=" + juce::String (tk));
            juce::Logger::writeToLog ("PeakGenerator: Thread busy, queuing request (ticket " + juce::String (tk) + ")");
            // Overwrites what was waiting: with ticket 4 running, requests 5, 6 and 7 leave 7 in
            // the slot, and 5 and 6 never get a finished call.
            pending = { std::move (t), std::move (blocks), peaks, tk };
            hasPending = true;
            return;
        }
        tracks = std::move (t);
        cachedBlocks = std::move (blocks);
        numPeaks = peaks;
        ticket = tk;
        // A stopped run may have ended while its hand-over is still queued; a request arriving
        // then starts directly. Clearing the flag drops the older one in the slot, which would
        // otherwise run after the newer.
        hasPending = false;
        ++runSerial;
        hooks.debug ("[TRANSITION] peakGen STARTED thread | ticket=" + juce::String (tk));
        startThread (juce::Thread::Priority::normal);
    }

    PeakArrays PeakGeneratorThread::generatePeaks()
    {
        const auto* list = tracks.getArray();
        hooks.debug ("[TRANSITION] generatePeaks START | tracksData.size=" + juce::String (list != nullptr ? list->size() : 0)
                     + " | cachedBlocks=" + juce::String ((int) cachedBlocks.size()) + " | numPeaks=" + juce::String (numPeaks)
                     + " | ticket=" + juce::String (ticket));
        return computePeaksFromTracks (
            tracks, numPeaks, hooks.leadPadSec ? hooks.leadPadSec() : 0.0,
            [this] (const juce::String& url) { return createReaderSafe (url, cachedBlocks, formats, developmentBaseUrl); },
            [this] { return threadShouldExit(); }, [this] (const juce::String& text) { hooks.debug ("[TRANSITION] " + text); });
    }

    void PeakGeneratorThread::run()
    {
        // Copied before the work: by the time the posted lambda runs, the message thread may have
        // set both members for another run.
        const int runTicket = ticket, serial = runSerial;
        std::unique_ptr<PeakArrays> result;
        if (threadShouldExit())
            hooks.debug ("[TRANSITION] peakGen::run ABORTED (shouldExit before generate) | ticket=" + juce::String (runTicket));
        else
        {
            auto peaks = generatePeaks();
            CachedBlocks().swap (cachedBlocks);  // whole track files: released at once
            // A stop during the computation can leave the arrays incomplete, so result stays null:
            // handOver() then skips finished and only sees to the waiting request.
            if (threadShouldExit())
                hooks.debug ("[TRANSITION] peakGen::run ABORTED (shouldExit after generate) | ticket=" + juce::String (runTicket)
                             + " | peaksGenerated=" + juce::String ((int) peaks.peaks.size()));
            else
            {
                hooks.debug ("[TRANSITION] peakGen::run DONE | ticket=" + juce::String (runTicket) + " | peaks="
                             + juce::String ((int) peaks.peaks.size()));
                result = std::make_unique<PeakArrays> (std::move (peaks));
            }
        }
        // A stopped run hands over too, so a request waiting in the slot always starts.
        juce::MessageManager::callAsync ([this, a = alive, r = std::shared_ptr<PeakArrays> (std::move (result)), runTicket, serial]() mutable {
            // The lambda holds its own share of the flag, so this test is valid even when the
            // object is gone. The result travels in a shared_ptr because the posted function must
            // be copyable.
            if (a->load (std::memory_order_acquire))
                handOver (r != nullptr ? std::make_unique<PeakArrays> (std::move (*r)) : nullptr, runTicket, serial);
        });
    }

    void PeakGeneratorThread::handOver (std::unique_ptr<PeakArrays> result, int runTicket, int serial)
    {
        // Comes before the serial check because the callback may itself ask for a new waveform:
        // that request either lands in the slot and is started below, or starts at once and
        // changes runSerial.
        if (result != nullptr && hooks.finished)
            hooks.finished (std::move (*result), runTicket);
        // If run 3 hands over after run 4 has started, 3 differs from 4 and this returns; the
        // unlimited wait below would otherwise hold the message thread for the whole of run 4.
        if (serial != runSerial)
            return;  // a newer run was started meanwhile; its own hand-over follows
        // This run posted the hand-over as its last act: its end is a matter of moments.
        waitForThreadToExit (-1);
        if (hasPending && ! isThreadRunning())
        {
            hasPending = false;
            auto p = std::move (pending);
            pending = {};
            startGenerationFromCache (std::move (p.tracks), std::move (p.cachedBlocks), p.numPeaks, p.ticket);
        }
    }
}
