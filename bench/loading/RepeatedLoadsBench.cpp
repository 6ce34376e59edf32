// Resident memory over many loads of the same three songs of 8 stereo FLAC stems (40, 60 and
// 90 seconds), as a set played for hours loads them: the process's RSS after each round of three,
// once the last song is let go, against the first round's. A set that holds steady memory ends
// where its first round ended; the allocator keeping freed song buffers shows as growth.
#include "engine/loading/SongLoader.h"
#include "../../tests/engine/loading/SongFixture.h"
#include "../PeakMemory.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace corvantix::loading;

namespace
{
    constexpr int kStems = 8;
    constexpr double kSeconds[] = { 40.0, 60.0, 90.0 };

    struct Set
    {
        juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-bench-set");
        Set()
        {
            for (int s = 0; s < 3; ++s)
                for (int k = 0; k < kStems; ++k)
                    if (! stem (s, k).existsAsFile())
                        fixture::writeFlac (stem (s, k), k + s, (juce::int64) (kSeconds[s] * 44100));
        }
        juce::File stem (int song, int k) const { return root.getChildFile ("Songs/song" + juce::String (song) + "/stem" + juce::String (k) + ".flac"); }
        juce::var request (int song) const
        {
            juce::Array<juce::var> tracks;
            for (int k = 0; k < kStems; ++k)
            {
                juce::DynamicObject::Ptr t = new juce::DynamicObject();
                t->setProperty ("id", "s" + juce::String (song) + "_t" + juce::String (k));
                t->setProperty ("url", stem (song, k).getFullPathName());
                tracks.add (juce::var (t.get()));
            }
            juce::DynamicObject::Ptr m = new juce::DynamicObject();
            m->setProperty ("songId", "song" + juce::String (song));
            m->setProperty ("tracks", tracks);
            m->setProperty ("duration", kSeconds[song]);
            return juce::var (m.get());
        }
    };

    double residentMb() { return (double) benchmem::statusKilobytes ("VmRSS:") / 1024.0; }
}

static void BM_RssOverRepeatedLoadsOfThreeSongs (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    static Set set;
    const int rounds = (int) state.range (1);
    for (auto _ : state)
    {
        SongLoader loader;
        loader.holdDecodedInMemory = state.range (0) == 0;
        std::vector<double> afterRound;
        double peak = 0;
        for (int r = 0; r < rounds; ++r)
        {
            for (int s = 0; s < 3; ++s)
            {
                std::shared_ptr<TrackLoadResult> result;
                loader.finalizer = [&] (std::shared_ptr<TrackLoadResult> got) { result = std::move (got); };
                loader.loadSession (SolicitudDeCarga::desdeMensaje (set.request (s)));
                fixture::pumpUntil ([&] { return result != nullptr; }, 600000);
                peak = std::max (peak, residentMb());
                result.reset();   // the next song's load lets this one go
                fixture::pumpUntil ([] { return false; }, 20);
            }
            afterRound.push_back (residentMb());
        }
        state.counters["rssFirstRoundMB"] = afterRound.front();
        state.counters["rssLastRoundMB"] = afterRound.back();
        state.counters["rssGrowthMB"] = afterRound.back() - afterRound.front();
        state.counters["rssPeakMB"] = peak;
    }
    state.SetLabel (state.range (0) == 0 ? "decoded" : "compressed-ram");
}
BENCHMARK (BM_RssOverRepeatedLoadsOfThreeSongs)->Args ({ 0, 50 })->Args ({ 1, 50 })->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK_MAIN();
