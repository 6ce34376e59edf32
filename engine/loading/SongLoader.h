#pragma once

#include "platform/linux/RealtimeThreads.h"

#include "engine/loading/CompressedTrackSource.h"
#include "engine/loading/FillPhases.h"
#include "engine/loading/TrackStream.h"
#include "engine/output/CallbackTimer.h"
#include "engine/stretch/StreamingPlanners.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace corvantix::loading
{
    /** The keys of one "LOAD_SONG" request that the loader needs. */
    struct SolicitudDeCarga
    {
        juce::var tracks, sections, beatmap, timeSignature, peakTracks;
        double bpm = 120.0;
        int numBars = 800;
        juce::String songId;
        bool skipPeaks = false;
        double startPositionSec = -1.0;
        double audioLeadPadSec = 0.0;
        double duration = 0.0;
        bool backingDisk = false;

        static SolicitudDeCarga desdeMensaje (const juce::var& message);
    };

    /** Everything one load's workers read, fixed when the load is admitted, so a late worker of
        an older load can never pick up the newer load's settings. */
    struct ParametrosDeCarga
    {
        int ticket = 0;
        juce::String songId;
        bool backingStoreIsDisk = false;
        double songDurationSec = 0.0;
        int stemCount = 1;
        juce::int64 diskBudgetBytes = 0;
        double audioLeadPadSec = 0.0;
        double reSiembraEstimada = 0.0;
        std::vector<double> residentStarts;
        double startPositionSec = 0.0;
        double fallbackSampleRate = 44100.0;

        std::mutex cushionMutex;
        int cushionSec = 0;
        bool cushionResolved = false;
    };

    struct LoadedTrack
    {
        juce::String id;
        juce::String instrumentType;
        std::unique_ptr<TrackStream> stream;
        bool skipTranspose = false;
        juce::String busOverride;
    };

    struct TrackLoadResult
    {
        std::vector<LoadedTrack> loadedTracks;
        double sampleRate = 44100.0;
        std::vector<std::pair<juce::String, juce::MemoryBlock>> downloadedBodies;
        juce::var tracks, peakTracks;
        juce::String songId;
        int failedTracks = 0;
        int ticket = 0;
    };

    /** Where a compressed body goes and how long its ring is; 0s mean "as this load decided". */
    struct OpcionesDeFuenteComprimida
    {
        int respaldo = 0;          // 0 as admitted, 1 memory, 2 disk
        double colchonSeg = 0.0;
        bool puedeMedirDisco = false;
    };

    /** Turns a song request into playable tracks: admission, the ticketed loader with its
        workers, compressed sources from files and the disk pre-flight. State changes happen on
        the message thread; workers post results there with a ticket and a weak reference. */
    class SongLoader
    {
    public:
        using EventSink = std::function<void (const juce::var& message)>;
        /** Message thread: a current load finished; the owner installs its tracks. */
        using Finalizer = std::function<void (std::shared_ptr<TrackLoadResult>)>;

        SongLoader();
        /** Waits for every thread of the loader: delete a loader whose threads may be stuck on a
            disk through release. */
        ~SongLoader();

        /** Message thread, teardown: every thread of the loader is asked to end and waited for at
            most waitMs in all. A thread still in a read of a disk that stopped answering is left to
            end on its own: the loader, with the formats, readers and tracks its threads touch,
            lives on a thread of its own that frees it once they have all ended. Nothing it posts
            reaches anyone any more. True when the loader was freed here. */
        static bool release (std::unique_ptr<SongLoader> loader, int waitMs);
        /** Any thread: held by a thread of another part while it builds sources with this loader
            (and until they are gone); the release waits for it as for the loader's own threads. */
        std::shared_ptr<void> lend();
        /** The current load's parameters, kept alive for a thread that builds sources with them. */
        std::shared_ptr<ParametrosDeCarga> shareCurrentParams() const { return current; }

        EventSink eventSink;
        Finalizer finalizer;
        /** Bytes of memory available now, -1 when unknown (defaults to /proc/meminfo). */
        std::function<juce::int64()> availableMemoryProbe;
        std::function<juce::int64()> totalMemoryProbe;
        /** Message thread: the admission's "LOAD-BEGIN" line for the memory events file (the
            framework log when not set). */
        std::function<void (const juce::String&)> memoryBreadcrumb;
        double outputSampleRate = 44100.0;
        double reSiembraEstimada = 0.0;
        /** Songs about to be stretched are held decoded in memory rather than streamed. */
        bool holdDecodedInMemory = false;
        /** At most this many workers decode a load's tracks at once (fewer on a smaller machine). */
        int maxLoadWorkers = 8;
        /** Where a track's relative path is served from: the development front end on this machine. */
        juce::String developmentBaseUrl { "http://127.0.0.1:5173" };

        /** Message thread: admits and starts a load; returns its ticket. The caller has torn the
            previous song down. */
        int loadSession (const SolicitudDeCarga& request);
        /** Message thread: makes every load in flight stale. */
        void cancel();
        /** Message thread: admits a song served from the stretch cache (never refused), choosing the
            memory or the disk for the bodies of its compressed sources from the files' size; the
            parameters its sources are then built with. */
        std::shared_ptr<ParametrosDeCarga> admitirCargaDesdeCache (const juce::String& songId, int numTracks, double durationSec,
                                                                  const juce::var& sections, juce::int64 knownBytes, double audioLeadPadSec);

        int getLoadTicket() const noexcept { return loadTicket; }
        juce::String getCurrentLoadingSongId() const { return currentLoadingSongId; }
        const ParametrosDeCarga* getCurrentParams() const noexcept { return current.get(); }
        ParametrosDeCarga* getCurrentParams() noexcept { return current.get(); }
        bool isLoading() const;

        std::unique_ptr<CompressedTrackSource> fuenteComprimidaDesdeArchivo (const juce::File& file, bool applyLeadPad, double razon,
                                                                             const std::vector<double>& iniciosSeg, double inicioCabecitaSeg,
                                                                             juce::String* resumen, OpcionesDeFuenteComprimida opciones,
                                                                             ParametrosDeCarga& params);
        int colchonDeDiscoResuelto (const juce::File& file, bool puedeMedir, ParametrosDeCarga& params);
        /** The loader's counters and wait rule, as every compressed source it makes reports to them. */
        CompressedTrackSource::Contadores contadoresDeFuente();
        /** Message thread: a source that plays a preloaded head at once, the rest of its resident
            regions pending for the body phase; with bytesEstimados only the memory it would hold
            is written there and nothing is built. Null when the track has no usable head. */
        std::unique_ptr<CompressedTrackSource> fuenteComprimidaDesdeCabecita (const struct PreloadedSession& sesion, const struct PreloadedTrack& pista,
                                                                             juce::int64* bytesEstimados, bool discoElegido);

        static std::vector<double> iniciosResidentesDe (const juce::var& secciones);
        juce::int64 estimarResidenciaComprimida (const juce::var& tracks, const juce::var& sections, int numTracks, juce::int64 knownBytes) const;
        /** heartbeat, when given, takes the time (ms) each chunk came back from the disk. */
        static bool readToInt16Chunked (juce::AudioFormatReader* reader, std::vector<Int16Channel>& channels, juce::Thread* thread, int chunkFrames,
                                        std::atomic<double>* heartbeat = nullptr);
        /** A whole 16-bit track into channels sized here (reader's channels and length, its lead pad
            included): a local FLAC straight from its decoder, anything else through the reader.
            False, with channels to be discarded, when it does not decode or the thread must exit. */
        static bool decodeWholeToInt16 (juce::AudioFormatReader& reader, const juce::String& url, std::vector<Int16Channel>& channels,
                                        juce::Thread* thread, int chunkFrames, std::atomic<double>* heartbeat = nullptr);

        juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }
        juce::TimeSliceThread& getReadAheadThread() noexcept { return readAhead; }
        EsperaPermitida& getEsperaPermitida() noexcept { return espera; }
        corvantix::streaming::MedicionDeDisco getDiskMeasurement() const;

        struct StreamCounters
        {
            CompressedTrackSource::Contador faltas { 0 }, reSiembras { 0 }, marcaDeAguaMs { std::numeric_limits<juce::int64>::max() },
                peorLatenciaDeSaltoUs { 0 }, saltosServidos { 0 }, audioDecodificadoUs { 0 }, tiempoDecodificandoUs { 0 },
                anilloDesbordado { 0 };
        };
        StreamCounters counters;

        /** Last admission, for logs and tests. */
        struct Admision { juce::String modo; juce::int64 estimado = 0, estimadoPcm = 0, disponible = -1; bool disco = false; };
        Admision getUltimaAdmision() const { return ultimaAdmision; }

        /** Sends a debug line to the sink from any thread. */
        void sendDebugMessage (const juce::String& text);

        //==== body and fill phases of a song that started from the preload ====
        /** Loader thread: a phase took this many seconds; the owner refines and persists its estimate. */
        std::function<void (double measuredSec)> fillMeasured;
        /** Loader thread: the body phase is over (song id, tracks promoted, body jobs, wall ms). */
        std::function<void (const juce::String& songId, int tracks, int requested, double wallMs)> bodyReady;
        /** The fill estimate (seconds) a new run starts from; the owner keeps it current. */
        double rellenoEstimadoSec = 0.0;

        /** Message thread: asks a running load or earlier phases to end, without waiting for them,
            and starts the body phase, then the fill phase, on a new low-priority thread. The jobs'
            tracks must outlive the run: free them through stopPhases and releaseTrack. */
        void startFillOnly (std::vector<FillJob> fills, std::vector<CuerpoJob> bodies, const juce::String& songId,
                            double audioLeadPadSec = 0.0);
        /** Message thread: asks every phase run to end and waits for them at most waitMs in all;
            true when none runs any more. */
        bool stopPhases (int waitMs);
        /** Message thread: frees the track now, or once no phase run that may point at it is left. */
        void releaseTrack (std::unique_ptr<TrackStream> track);
        bool arePhasesRunning() const;

    private:
        class TrackLoaderThread;
        void admitirCarga (ParametrosDeCarga& p, int numTracks, double durationSec, const juce::var& tracks, const juce::var& sections, bool forceDisk,
                           juce::int64 knownBytes = 0);
        const corvantix::streaming::MedicionDeDisco& medirDiscoUnaVez (const juce::File& file);
        void post (int ticket, std::function<void (SongLoader&)> fn);
        void emit (const juce::var& message) { if (eventSink) eventSink (message); }
        void reapRetiredLoaders();
        void retire (std::unique_ptr<TrackLoaderThread>& thread);
        /** The load, the phase run and every retired run still alive. */
        std::vector<TrackLoaderThread*> threadsAlive() const;
        /** Its threads, or a thread it is lent to, may still touch it. */
        bool inUse() const { return ! threadsAlive().empty() || lent->load() > 0; }
        std::shared_ptr<std::atomic<int>> lent = std::make_shared<std::atomic<int>> (0);

        juce::AudioFormatManager formatManager;
        corvantix::mac::PedidoDeTiempoReal readAheadPriority { "Master Read Ahead" };   // outlives the thread
        juce::TimeSliceThread readAhead { "Master Read Ahead" };
        // What the posted results hold stays here until their message runs: a message still queued
        // when the loader goes must not be the last owner of sources that use its read-ahead thread.
        std::mutex postedLock;
        std::map<juce::uint64, std::function<void (SongLoader&)>> posted;
        juce::uint64 lastPosted = 0;
        EsperaPermitida espera;
        int loadTicket = 0;
        juce::String currentLoadingSongId;
        std::shared_ptr<ParametrosDeCarga> current;
        std::unique_ptr<TrackLoaderThread> loader;
        std::unique_ptr<TrackLoaderThread> phaseRunner;
        std::vector<std::unique_ptr<TrackLoaderThread>> retiring;
        std::vector<std::unique_ptr<TrackStream>> parkedTracks;   // a phase run may still point at them
        CallbackTimer reaper;   // frees retired threads and parked tracks once they are done
        mutable std::mutex diskMutex;
        corvantix::streaming::MedicionDeDisco diskMeasurement;
        bool diskProbed = false;
        Admision ultimaAdmision;

        juce::WeakReference<SongLoader>::Master masterReference;
        friend class juce::WeakReference<SongLoader>;
        /** Made with the loader, before any worker starts: workers post with copies of it and
            never make one themselves (a weak reference's shared state is not created safely
            from two threads, nor while the destructor clears it). */
        const juce::WeakReference<SongLoader> self { this };
    };
}
