#pragma once

// The loader's own thread class, shared by the load (SongLoader.cpp) and the body and fill
// phases (FillPhases.cpp). Not for use outside the loader.

#include "engine/loading/FillPhases.h"
#include "engine/loading/SongLoader.h"

#include <atomic>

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
            signalThreadShouldExit();
            while (! waitForThreadToExit (1000))
                juce::Logger::writeToLog ("TrackLoader: esperando a que termine el hilo anterior");
        }

        void run() override;
        bool runsPhases() const noexcept { return isPhaseRun; }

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
        void fail (int index, const juce::String& id, const juce::String& name, const juce::String& url, const juce::String& diag);
        void progress();
        std::unique_ptr<juce::AudioFormatReader> createReader (const juce::String& url);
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
