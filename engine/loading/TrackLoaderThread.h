#pragma once

// The loader's own thread class, shared by the load (SongLoader.cpp) and the body and fill
// phases (FillPhases.cpp). Not for use outside the loader.

#include "engine/loading/FillPhases.h"
#include "engine/loading/SongLoader.h"
#include "platform/ThreadEnd.h"

#include <atomic>
#include <thread>
#include <vector>

namespace corvantix::loading
{
    /** One run: either a load, where a plain thread per worker takes track indices by an atomic
        counter, or the body and fill phases of a song that started from the preload. */
    class SongLoader::TrackLoaderThread : public juce::Thread
    {
    public:
        TrackLoaderThread (SongLoader& o, std::shared_ptr<ParametrosDeCarga> p, juce::var t, juce::var peaks)
            : juce::Thread ("TrackLoader"), owner (o), params (std::move (p)), tracks (std::move (t)), peakTracks (std::move (peaks)) {}

        TrackLoaderThread (SongLoader& o, std::vector<FillJob> fills, std::vector<CuerpoJob> bodies, const juce::String& songId,
                           double leadPadSec, double fillEstimateSec)
            : juce::Thread ("TrackLoader"), owner (o), isPhaseRun (true), bodyPhasePending (true), fillJobs (std::move (fills)), bodyJobs (std::move (bodies)),
              phaseSongId (songId), phaseLeadPadSec (leadPadSec), rellenoEstimadoSec (fillEstimateSec) {}

        ~TrackLoaderThread() override
        {
            corvantix::threads::askToEnd (*this);
            while (! waitForThreadToExit (1000))
                juce::Logger::writeToLog ("TrackLoader: esperando a que termine el hilo anterior");
        }

        void run() override;
        bool runsPhases() const noexcept { return isPhaseRun; }
        /** A track whose file has not answered a read for this long is left behind (ms). */
        static constexpr double kUnansweredMs = 2000.0;

    private:
        struct Slot
        {
            std::unique_ptr<LoadedTrack> track;
            juce::MemoryBlock body;
            juce::String url;
            double openMs = 0, readMs = 0, decodedMb = 0, finishMs = 0;
        };

        void worker();
        void loadOne (int index);
        /** A track whose disk has not answered for the bound is reported failed and left to its
            worker, which stays in the read; another worker takes the tracks still to load. */
        void leaveBehindUnansweredTracks();
        /** The worker of index takes its end (its result or its failure); false when the load
            already went on without it. */
        bool claim (int index);
        void beat (int index) { watch[(size_t) index].beat.store (juce::Time::getMillisecondCounterHiRes()); }
        void startWorker();
        /** Waits for every thread the run started, those still in a read of a stuck disk too. */
        void joinAll();
        void fail (int index, const juce::String& id, const juce::String& name, const juce::String& url, const juce::String& diag);
        void progress();
        /** A local file's reader, or for an address on this machine the reader over its body,
            downloaded into `body` (kept for the waveform so it is not fetched again). */
        std::unique_ptr<juce::AudioFormatReader> createReader (const juce::String& url, juce::MemoryBlock& body, int index);
        bool cargarComprimido (TrackStream& stream, const juce::String& url);
        double rateOfFirstLocalTrack();

        //==== body and fill phases (FillPhases.cpp), loader thread and its workers ====
        void runBodyLoad();
        void runFillOnly();
        bool promoteOne (const CuerpoJob& job);
        void fillOne (const FillJob& job);
        /** A reader for a local file (a path or a "file://" URL), or null. */
        std::unique_ptr<juce::AudioFormatReader> openReaderForFill (const juce::String& url);
        std::unique_ptr<juce::AudioFormatReader> padded (std::unique_ptr<juce::AudioFormatReader> reader, bool applyLeadPad) const;
        /** The measured phase refines the fill estimate; the owner persists it. */
        void recordFillMeasurement (double wallMs);

        SongLoader& owner;
        std::shared_ptr<ParametrosDeCarga> params;
        juce::var tracks, peakTracks;
        std::vector<Slot> slots;
        /** Per track: its state (0 waiting, 1 loading, 2 ended, 3 left behind) and when its worker
            last came back from the disk (ms). */
        struct Watch { std::atomic<int> state { 0 }; std::atomic<double> beat { 0 }; };
        std::unique_ptr<Watch[]> watch;
        std::vector<std::thread> pool, helpers;
        std::atomic<int> workersLeft { 0 };
        int firstUnanswered = -1;   // the track the song's rate was asked of, when its disk did not answer
        std::atomic<int> nextIndex { 0 }, finished { 0 };
        std::atomic<bool> abort { false };
        double songRate = 44100.0;
        double startMs = 0;
        int n = 0;

        bool isPhaseRun = false;
        bool bodyPhasePending = false;
        std::vector<FillJob> fillJobs;
        std::vector<CuerpoJob> bodyJobs;
        juce::String phaseSongId;
        double phaseLeadPadSec = 0.0;
        double rellenoEstimadoSec = 0.0;
        std::atomic<int> bodiesInRam { 0 }, regionsDecoded { 0 }, tracksPromoted { 0 };
    };
}
