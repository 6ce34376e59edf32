// A 5-minute song of 16 stereo FLAC stems: time from the load request to the installed tracks
// beside the flac tool's own decode of the same files at the same parallelism (with the CPUs
// each kept busy and its page faults), the audio callback's share of the real-time budget
// while streaming from disk at 128 frames, resident memory against the admission estimate,
// and the peak memory of an 8-minute song held decoded against its raw 16-bit size.
#include "engine/loading/SongLoader.h"
#include "engine/output/MixerSources.h"
#include "engine/stretch/StreamingPlanners.h"
#include "platform/linux/SystemServices.h"
#include "../../tests/engine/loading/SongFixture.h"
#include "../PeakMemory.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

using namespace corvantix::loading;

namespace
{
    // Stem files are only checked for existence, never for length, so after a change to the
    // duration the folder in the temp directory has to be deleted, or the old audio is measured
    // against the new figures.
    constexpr int kStems = 16;
    constexpr double kSeconds = 300.0;

    // A set of stems on disk plus the message that asks the loader for them. Building one writes
    // whatever stems are missing, so the first run pays for that and later runs reuse the files.
    struct Library
    {
        juce::File root;
        double seconds;
        // Each length needs a folder of its own, because stems found in the folder are kept as
        // they are. At 300 s a stem has 300 * 44100 = 13,230,000 frames.
        explicit Library (const juce::String& folder = "cx-bench-lib", double sec = kSeconds)
            : root (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (folder)), seconds (sec)
        {
            for (int k = 0; k < kStems; ++k)
                if (! stem (k).existsAsFile())
                    fixture::writeFlac (stem (k), k, (juce::int64) (seconds * 44100));
        }
        juce::File stem (int k) const { return root.getChildFile ("Songs/bench/stem" + juce::String (k) + ".flac"); }
        juce::var request (bool disk) const
        {
            juce::Array<juce::var> tracks;
            for (int k = 0; k < kStems; ++k)
            {
                // The Ptr holds the object only for this pass of the loop; the var added to the
                // array takes its own reference and keeps it alive.
                juce::DynamicObject::Ptr t = new juce::DynamicObject();
                t->setProperty ("id", "bench_t" + juce::String (k));
                t->setProperty ("url", stem (k).getFullPathName());
                tracks.add (juce::var (t.get()));
            }
            juce::DynamicObject::Ptr m = new juce::DynamicObject();
            m->setProperty ("songId", "bench");
            m->setProperty ("tracks", tracks);
            m->setProperty ("duration", seconds);
            // Set only for the disk mode. Without it, the loader's holdDecodedInMemory flag tells
            // the decoded runs from the compressed ones.
            if (disk) m->setProperty ("backingStore", "disk");
            return juce::var (m.get());
        }
    };

    // Built at the first call, so a benchmark calls this ahead of its loop to keep the writing of
    // stems out of the timed part.
    Library& library() { static Library l; return l; }
    Library& longLibrary() { static Library l ("cx-bench-lib-8min", 480.0); return l; }

    // Turns the asynchronous load into a blocking call: the finalizer stores the result while this
    // thread pumps. The result stays null if the wait runs out. The finalizer refers to this
    // call's local variable, so each load installs a new one, before the session is requested.
    std::shared_ptr<TrackLoadResult> load (SongLoader& loader, bool disk, const Library& lib = library())
    {
        std::shared_ptr<TrackLoadResult> result;
        loader.finalizer = [&] (std::shared_ptr<TrackLoadResult> r) { result = std::move (r); };
        loader.loadSession (SolicitudDeCarga::desdeMensaje (lib.request (disk)));
        fixture::pumpUntil ([&] { return result != nullptr; }, 600000);
        return result;
    }

    /** CPU seconds and minor page faults of this process, or of its waited-for children. */
    struct Usage
    {
        double cpuSec = 0, faults = 0;
        // Children enter the RUSAGE_CHILDREN totals only once they have been waited for, so a
        // reading belongs after the command has returned. User and system time are added together:
        // 2 s and 500000 us make 2.5 s.
        static Usage of (int who)
        {
            rusage u {};
            getrusage (who, &u);
            const auto sec = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; };
            return { sec (u.ru_utime) + sec (u.ru_stime), (double) u.ru_minflt };
        }
    };

    /** Adds the CPUs kept busy over the timed part (CPU time / wall time) and faults per run. */
    struct UsageCounters
    {
        int who;
        double cpuSec = 0, sysSec = 0, faults = 0, wallSec = 0;
        Usage at;
        std::chrono::steady_clock::time_point t0;
        explicit UsageCounters (int w) : who (w) {}
        void start() { at = Usage::of (who); t0 = std::chrono::steady_clock::now(); }
        // Adds the difference since the last start() to the totals, so start and stop must come in
        // pairs, one per iteration.
        void stop()
        {
            const auto now = Usage::of (who);
            cpuSec += now.cpuSec - at.cpuSec;
            faults += now.faults - at.faults;
            wallSec += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        }
        void report (benchmark::State& state) const
        {
            // Already a ratio over the whole run, so it isn't averaged: 48 CPU seconds over 8 s of
            // wall time give 6. The other two are totals that the library divides by the
            // iterations, so 48 s over two runs is shown as 24.
            state.counters["cpus"] = wallSec > 0 ? cpuSec / wallSec : 0.0;
            state.counters["cpuSec"] = benchmark::Counter (cpuSec, benchmark::Counter::kAvgIterations);
            state.counters["faults"] = benchmark::Counter (faults, benchmark::Counter::kAvgIterations);
        }
    };
}

// The first argument picks where the song is held: 0 decoded, 1 compressed in memory, 2 streamed
// from disk.
static void BM_LoadSongToSessionLoaded (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    library();
    SongLoader loader;
    loader.holdDecodedInMemory = state.range (0) == 0;
    loader.maxLoadWorkers = (int) state.range (1);
    UsageCounters usage (RUSAGE_SELF);
    for (auto _ : state)
    {
        usage.start();
        auto result = load (loader, state.range (0) == 2);
        benchmark::DoNotOptimize (result);
        // Stopped while the result is still alive, so the CPU time and faults leave out the
        // freeing too, as the paused clock does.
        usage.stop();
        // Freeing the song is the next load's teardown, not this load's work.
        state.PauseTiming();
        result.reset();
        state.ResumeTiming();
    }
    usage.report (state);
    state.SetLabel (state.range (0) == 0 ? "decoded" : state.range (0) == 1 ? "compressed-ram" : "disk");
}
// Second argument: at most this many workers, as the flac tool's parallelism below.
BENCHMARK (BM_LoadSongToSessionLoaded)
    ->Args ({ 0, 4 })->Args ({ 0, 7 })->Args ({ 0, 8 })->Args ({ 1, 8 })->Args ({ 2, 8 })
    ->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

static void BM_FlacToolDecodesTheSameFiles (benchmark::State& state)
{
    library();
    UsageCounters usage (RUSAGE_CHILDREN);
    for (auto _ : state)
    {
        usage.start();
        // xargs starts one flac process per file, at most the given number at once, and the output
        // is discarded so that no disk writes are timed.
        juce::String cmd ("sh -c 'ls " + library().root.getChildFile ("Songs/bench").getFullPathName() + "/*.flac | xargs -P "
                          + juce::String (state.range (0)) + " -I{} sh -c \"flac -d -s -c {} > /dev/null\"'");
        benchmark::DoNotOptimize (std::system (cmd.toRawUTF8()));
        usage.stop();
    }
    usage.report (state);
}
// As many at once as the loader's workers above.
BENCHMARK (BM_FlacToolDecodesTheSameFiles)->Arg (4)->Arg (7)->Arg (8)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

static void BM_CallbackShareStreamingFromDisk (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SongLoader loader;
    auto result = load (loader, true);
    PositionableMixerSource mixer;
    // The mixer gets plain pointers to taps that the result owns, so the result has to outlive
    // their use; they are removed again at the end.
    for (auto& t : result->loadedTracks) mixer.addInputSource (t.stream->tap.get());
    constexpr int block = 128;
    mixer.prepareToPlay (block, 44100.0);
    juce::AudioBuffer<float> buf (2, block);
    // 128 / 44100 s is about 2902 us, so a callback taking 290 us has a share of 0.1.
    const double budgetUs = block / 44100.0 * 1e6;
    double worstShare = 0, sumShare = 0;
    juce::int64 blocks = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        juce::AudioSourceChannelInfo info (&buf, 0, block);
        mixer.getNextAudioBlock (info);
        const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
        // The worst block is kept beside the mean, since one late block is audible yet vanishes in
        // an average over thousands.
        worstShare = juce::jmax (worstShare, us / budgetUs);
        sumShare += us / budgetUs;
        ++blocks;
        // Real-time pace, so the read-ahead thread meets the demand it would meet on a device.
        std::this_thread::sleep_until (t0 + std::chrono::microseconds ((int) budgetUs));
    }
    state.counters["meanShare"] = blocks > 0 ? sumShare / (double) blocks : 0.0;
    state.counters["worstShare"] = worstShare;
    state.counters["underruns"] = (double) loader.counters.faltas.load();
    for (auto& t : result->loadedTracks) mixer.removeInputSource (t.stream->tap.get());
}
// 20000 blocks of 128 frames play about 58 s, well inside the 300 s song.
BENCHMARK (BM_CallbackShareStreamingFromDisk)->Iterations (20000)->UseRealTime();

static void BM_ResidentMemoryAgainstEstimate (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    library();
    for (auto _ : state)
    {
        const auto before = corvantix::mac::memoriaDelProcesoBytes();
        SongLoader loader;
        loader.holdDecodedInMemory = state.range (0) == 0;
        auto result = load (loader, state.range (0) == 2);
        // Read while both the loader and the result are alive, so the growth covers all that the
        // loaded song keeps.
        const auto after = corvantix::mac::memoriaDelProcesoBytes();
        state.counters["residentMB"] = (double) (after - before) / 1048576.0;
        // Both estimates are reported in every mode, so each row can be set against either one.
        state.counters["estimatePcmMB"] = (double) corvantix::streaming::estimateSongResidentBytes (kStems, kSeconds, 44100, 2, false) / 1048576.0;
        state.counters["estimateCompressedMB"] = (double) loader.estimarResidenciaComprimida (library().request (false)["tracks"], {}, kStems, 0) / 1048576.0;
    }
    state.SetLabel (state.range (0) == 0 ? "decoded" : state.range (0) == 1 ? "compressed-ram" : "disk");
}
BENCHMARK (BM_ResidentMemoryAgainstEstimate)->Arg (0)->Arg (1)->Arg (2)->Iterations (1)->Unit (benchmark::kMillisecond);

static void BM_PeakMemoryOfLongSongDecoded (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto& lib = longLibrary();
    // Stems * seconds * rate * 2 channels * 2 bytes: 16 * 480 * 44100 * 4 = 1,354,752,000 bytes,
    // about 1292 MB.
    const double rawBytes = (double) kStems * lib.seconds * 44100.0 * 2 * 2;
    for (auto _ : state)
    {
        SongLoader loader;
        loader.holdDecodedInMemory = true;
        // Taken after the library exists and just before the load, so making the stems doesn't
        // count towards the growth.
        const auto before = benchmem::startPeak();
        auto result = load (loader, false, lib);
        state.counters["peakMB"] = benchmem::peakGrowthBytes (before) / 1048576.0;
        state.counters["peakOverRaw"] = benchmem::peakGrowthBytes (before) / rawBytes;
        // Zero when the load gave no result, which tells a failed load from one with a low peak.
        state.counters["tracks"] = result != nullptr ? (double) result->loadedTracks.size() : 0.0;
    }
    state.counters["rawMB"] = rawBytes / 1048576.0;
}
BENCHMARK (BM_PeakMemoryOfLongSongDecoded)->Iterations (1)->Unit (benchmark::kMillisecond);

// The generated main doesn't start JUCE, so each benchmark that loads a song opens its own
// initialiser.
BENCHMARK_MAIN();
