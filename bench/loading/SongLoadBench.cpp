// A 5-minute song of 16 stereo FLAC stems: time from the load request to the installed tracks
// beside the flac tool's own decode of the same files, the audio callback's share of the
// real-time budget while streaming from disk at 128 frames, and resident memory against the
// admission estimate.
#include "engine/loading/SongLoader.h"
#include "engine/output/MixerSources.h"
#include "engine/stretch/StreamingPlanners.h"
#include "platform/linux/SystemServices.h"
#include "../../tests/engine/loading/SongFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

using namespace corvantix::loading;

namespace
{
    constexpr int kStems = 16;
    constexpr double kSeconds = 300.0;

    struct Library
    {
        juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-bench-lib");
        Library()
        {
            for (int k = 0; k < kStems; ++k)
                if (! stem (k).existsAsFile())
                    fixture::writeFlac (stem (k), k, (juce::int64) (kSeconds * 44100));
        }
        juce::File stem (int k) const { return root.getChildFile ("Songs/bench/stem" + juce::String (k) + ".flac"); }
        juce::var request (bool disk) const
        {
            juce::Array<juce::var> tracks;
            for (int k = 0; k < kStems; ++k)
            {
                juce::DynamicObject::Ptr t = new juce::DynamicObject();
                t->setProperty ("id", "bench_t" + juce::String (k));
                t->setProperty ("url", stem (k).getFullPathName());
                tracks.add (juce::var (t.get()));
            }
            juce::DynamicObject::Ptr m = new juce::DynamicObject();
            m->setProperty ("songId", "bench");
            m->setProperty ("tracks", tracks);
            m->setProperty ("duration", kSeconds);
            if (disk) m->setProperty ("backingStore", "disk");
            return juce::var (m.get());
        }
    };

    Library& library() { static Library l; return l; }

    std::shared_ptr<TrackLoadResult> load (SongLoader& loader, bool disk)
    {
        std::shared_ptr<TrackLoadResult> result;
        loader.finalizer = [&] (std::shared_ptr<TrackLoadResult> r) { result = std::move (r); };
        loader.loadSession (SolicitudDeCarga::desdeMensaje (library().request (disk)));
        fixture::pumpUntil ([&] { return result != nullptr; }, 600000);
        return result;
    }
}

static void BM_LoadSongToSessionLoaded (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    library();
    SongLoader loader;
    loader.holdDecodedInMemory = state.range (0) == 0;
    for (auto _ : state)
    {
        auto result = load (loader, state.range (0) == 2);
        benchmark::DoNotOptimize (result);
        // Freeing the song is the next load's teardown, not this load's work.
        state.PauseTiming();
        result.reset();
        state.ResumeTiming();
    }
    state.SetLabel (state.range (0) == 0 ? "decoded" : state.range (0) == 1 ? "compressed-ram" : "disk");
}
BENCHMARK (BM_LoadSongToSessionLoaded)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

static void BM_FlacToolDecodesTheSameFiles (benchmark::State& state)
{
    library();
    for (auto _ : state)
    {
        // As many at once as the loader has workers (up to 8), so both use the same cores.
        const int parallel = juce::jmin (juce::SystemStats::getNumCpus(), kStems, 8);
        juce::String cmd ("sh -c 'ls " + library().root.getChildFile ("Songs/bench").getFullPathName() + "/*.flac | xargs -P "
                          + juce::String (parallel) + " -I{} sh -c \"flac -d -s -c {} > /dev/null\"'");
        benchmark::DoNotOptimize (std::system (cmd.toRawUTF8()));
    }
}
BENCHMARK (BM_FlacToolDecodesTheSameFiles)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

static void BM_CallbackShareStreamingFromDisk (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SongLoader loader;
    auto result = load (loader, true);
    PositionableMixerSource mixer;
    for (auto& t : result->loadedTracks) mixer.addInputSource (t.stream->tap.get());
    constexpr int block = 128;
    mixer.prepareToPlay (block, 44100.0);
    juce::AudioBuffer<float> buf (2, block);
    const double budgetUs = block / 44100.0 * 1e6;
    double worstShare = 0, sumShare = 0;
    juce::int64 blocks = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        juce::AudioSourceChannelInfo info (&buf, 0, block);
        mixer.getNextAudioBlock (info);
        const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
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
        const auto after = corvantix::mac::memoriaDelProcesoBytes();
        state.counters["residentMB"] = (double) (after - before) / 1048576.0;
        state.counters["estimatePcmMB"] = (double) corvantix::streaming::estimateSongResidentBytes (kStems, kSeconds, 44100, 2, false) / 1048576.0;
        state.counters["estimateCompressedMB"] = (double) loader.estimarResidenciaComprimida (library().request (false)["tracks"], {}, kStems, 0) / 1048576.0;
    }
    state.SetLabel (state.range (0) == 0 ? "decoded" : state.range (0) == 1 ? "compressed-ram" : "disk");
}
BENCHMARK (BM_ResidentMemoryAgainstEstimate)->Arg (0)->Arg (1)->Arg (2)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
