// The next song: a 16-stem, one-minute FLAC song preloaded in the background beside the flac
// tool's own decode of the same files; the preloaded song's resident memory against the
// planners' estimate; and the time from an activation request to the swapped song's tracks
// being in the buses with its transport running (its first sample is the next block).
#include "engine/AudioEngine.h"
#include "tests/support/EngineParts.h"
#include "engine/song/Song.h"
#include "engine/nextsong/Activation.h"
#include "engine/nextsong/Preload.h"
#include "engine/loading/Preloader.h"
#include "engine/stretch/StreamingPlanners.h"
#include "platform/linux/SystemServices.h"
#include "../../tests/engine/loading/SongFixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace corvantix::loading;

namespace
{
    // Compares preloading a song with decoding the same stems by the flac command, then times the
    // activation of a song already preloaded. The three benchmarks share one Library, which writes
    // the stems to a temporary folder and builds requests that point at them. Preloading finishes
    // asynchronously, so the benchmarks pump until the session appears. Only the activation
    // benchmark keeps that wait off its clock.
    constexpr int kStems = 16;
    constexpr double kSeconds = 60.0;

    struct Library
    {
        juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-bench-preload");
        Library()
        {
            // A stem is written only when its file is absent, and nothing here deletes the folder,
            // so later runs reuse it. Existing files are not checked against kSeconds: after
            // changing the length, delete the folder to have them written again.
            for (int k = 0; k < kStems; ++k)
                if (! stem (k).existsAsFile())
                    fixture::writeFlac (stem (k), k, (juce::int64) (kSeconds * 44100));
        }
        juce::File stem (int k) const { return root.getChildFile ("Songs/next/stem" + juce::String (k) + ".flac"); }
        PreloadRequest request (const juce::String& songId) const
        {
            juce::Array<juce::var> tracks;
            for (int k = 0; k < kStems; ++k)
            {
                juce::DynamicObject::Ptr t = new juce::DynamicObject();
                t->setProperty ("id", songId + "_t" + juce::String (k));
                t->setProperty ("url", stem (k).getFullPathName());
                t->setProperty ("instrumentType", "DRUMS");
                // The var takes its own reference to the object, so the track outlives t at the
                // end of the pass.
                tracks.add (juce::var (t.get()));
            }
            PreloadRequest r;
            r.songId = songId;
            r.tracksVar = tracks;
            return r;
        }
    };

    Library& library() { static Library l; return l; }
}

static void BM_PreloadSixteenStems (benchmark::State& state)
{
    // Sets up JUCE's message handling for the pumping below. Declared first, it is destroyed last,
    // after the objects that may rely on it.
    juce::ScopedJuceInitialiser_GUI gui;
    library();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state)
    {
        const auto before = corvantix::mac::memoriaDelProcesoBytes();
        // Declared outside the inner block so that the session outlives the preloader. The second
        // memory reading is then taken with the preloader gone and the song still held.
        std::shared_ptr<PreloadedSession> session;
        {
            Preloader preloader (formats);
            // Set before the preload starts, so the completion cannot arrive with no one to
            // receive it.
            preloader.finished = [&] (std::shared_ptr<PreloadedSession> s) { session = std::move (s); };
            preloader.startPreloading (library().request ("next"));
            fixture::pumpUntil ([&] { return session != nullptr; }, 600000);
        }
        const auto after = corvantix::mac::memoriaDelProcesoBytes();
        // Each iteration overwrites these counters, so the report shows those of the last one.
        state.counters["residentMB"] = (double) (after - before) / 1048576.0;
        state.counters["estimateMB"] = (double) corvantix::streaming::estimateSongResidentBytes (kStems, kSeconds, 44100, 2, false) / 1048576.0;
        // Reads 0 if the wait ended without a session, which tells an empty run from a real one.
        state.counters["tracks"] = session != nullptr ? (double) session->tracks.size() : 0.0;
    }
}
BENCHMARK (BM_PreloadSixteenStems)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

static void BM_FlacToolDecodesTheSameFiles (benchmark::State& state)
{
    library();
    for (auto _ : state)
    {
        // The & starts one decoder per stem, so the 16 run at the same time, and wait holds the
        // shell until they have finished. The decoded audio goes to /dev/null, so no output files
        // are written.
        juce::String cmd ("sh -c 'for f in " + library().root.getChildFile ("Songs/next").getFullPathName() + "/*.flac; do "
                          "flac -d -s -c \"$f\" > /dev/null & done; wait'");
        benchmark::DoNotOptimize (std::system (cmd.toRawUTF8()));
    }
}
BENCHMARK (BM_FlacToolDecodesTheSameFiles)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

static void BM_ActivatePreloadedToTracksInTheBuses (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    library();
    AudioEngine engine { engineParts() };
    double total = 0;
    int n = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A new id per iteration (next0, next1, next2) keeps the wait below from accepting the
        // session of an earlier pass, although the stems are the same files.
        const juce::String id = "next" + juce::String (n);
        auto r = library().request (id);
        engine.getPreload().preloadSong (r, 0.0);
        fixture::pumpUntil ([&] { return engine.getPreload().getPreloadedSession() != nullptr && engine.getPreload().getPreloadedSession()->songId == id; }, 600000);
        corvantix::nextsong::ActivationArgs args;
        args.songId = id;
        state.ResumeTiming();
        // A second clock around the call alone: meanMs leaves out the cost of pausing and resuming
        // the benchmark's timer, and stops when activatePreloaded returns.
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        engine.getActivation().activatePreloaded (args);
        total += juce::Time::getMillisecondCounterHiRes() - t0;
        ++n;
        benchmark::DoNotOptimize (engine.getSong().getTracks().size());
    }
    state.counters["meanMs"] = n > 0 ? total / n : 0.0;
}
BENCHMARK (BM_ActivatePreloadedToTracksInTheBuses)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

BENCHMARK_MAIN();
