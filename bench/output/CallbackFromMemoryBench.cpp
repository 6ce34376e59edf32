// The audio callback with 64 stereo tracks held in memory as 16-bit samples, each through the
// chain the loader builds (source -> gain -> tap) onto the 16 group buses and the router, beside
// the floor: a plain loop mixing the same 64 tracks' samples, already float, into a stereo block.
// "rt_share" is the part of each block's real-time budget spent rendering it; CallbackOverFloorRounds
// gives the ratio to the floor as the median of interleaved rounds' own ratios. Wall-clock figures
// on a shared machine swing with its load; the instruction counts per block do not. Run, as one
// command line,
//   valgrind --tool=callgrind --toggle-collect='MultiBusRouter::getNextAudioBlock*'
//            --toggle-collect='*mixFloorBlock*' <bench> --benchmark_filter='/32$'
// and divide each function's inclusive count by its calls.
#include "RouterBlocks.h"
#include "bench/stretch/CpuClocks.h"
#include "engine/loading/TrackStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
    constexpr int kTracks = 64;
    constexpr juce::int64 kFrames = 48000 * 4;

    int16_t sampleAt (int track, int ch, juce::int64 i)
    {
        // A cheap deterministic wave: setting up 64 tracks must not dominate the run.
        return (int16_t) ((((i + 97 * track) * (5 + ch)) % 6000) - 3000);
    }

    struct MemoryTracks
    {
        std::vector<std::unique_ptr<TrackStream>> streams;

        explicit MemoryTracks (RouterRig& rig)
        {
            for (int t = 0; t < kTracks; ++t)
            {
                auto s = std::make_unique<TrackStream>();
                s->int16Channels = std::make_unique<std::vector<Int16Channel>>();
                for (int ch = 0; ch < 2; ++ch)
                {
                    Int16Channel c (kFrames, Int16Channel::uninitialised);
                    for (juce::int64 i = 0; i < kFrames; ++i) c.datos[(size_t) i] = sampleAt (t, ch, i);
                    s->int16Channels->push_back (std::move (c));
                }
                auto src = std::make_unique<Int16MemoryAudioSource> (s->int16Channels.get());
                src->setLooping (true);
                s->source = std::move (src);
                s->gainStage = std::make_unique<SmoothedGainAudioSource> (s->source.get());
                corvantix::loading::armarLaSalidaDeLaPista (*s);
                rig.buses[(size_t) (t % 16)]->mixer.addInputSource (s->tap.get());
                streams.push_back (std::move (s));
            }
        }
    };

    /** One block of the floor, out of line so an instruction count finds it by name. */
    [[gnu::noinline]] void mixFloorBlock (const std::vector<std::vector<float>>& data, juce::int64 p, juce::AudioBuffer<float>& out)
    {
        const int block = out.getNumSamples();
        for (int ch = 0; ch < 2; ++ch)
        {
            float* dst = out.getWritePointer (ch);
            std::fill (dst, dst + block, 0.0f);
            for (int t = 0; t < kTracks; ++t)
            {
                const float* src = data[(size_t) (2 * t + ch)].data() + p;
                for (int i = 0; i < block; ++i) dst[i] += src[i];
            }
        }
    }

    std::vector<std::vector<float>> floorData()
    {
        std::vector<std::vector<float>> data ((size_t) kTracks * 2, std::vector<float> ((size_t) kFrames));
        for (int t = 0; t < kTracks; ++t)
            for (int ch = 0; ch < 2; ++ch)
                for (juce::int64 i = 0; i < kFrames; ++i)
                    data[(size_t) (2 * t + ch)][(size_t) i] = (float) sampleAt (t, ch, i) / 32768.0f;
        return data;
    }

    /** Rounds of the callback and the floor turn by turn, the order swapped every round, each
        a second's worth of blocks; each round's ratio callback / floor, and their median,
        smallest and largest. A busy machine slows both sides of a round alike. The same ratios
        of the thread's CPU time ("cpu_ratio_...") leave out the time it was not running at all,
        which on a machine with more work than cores can fall on either side of a round. */
    void CallbackOverFloorRounds (benchmark::State& state)
    {
        const int block = (int) state.range (0);
        RouterRig rig (0);
        MemoryTracks tracks (rig);
        rig.prepare (block);
        rig.transport.start();
        const auto data = floorData();
        juce::AudioBuffer<float> routerOut (2, block), floorOut (2, block);
        juce::int64 p = 0;
        const int blocksPerRound = 48000 / block;
        const auto router = [&] {
            for (int i = 0; i < blocksPerRound; ++i)
            {
                routerOut.clear();
                rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&routerOut, 0, block));
                benchmark::DoNotOptimize (routerOut.getReadPointer (0));
            }
        };
        const auto floor = [&] {
            for (int i = 0; i < blocksPerRound; ++i)
            {
                if (p + block > kFrames) p = 0;
                mixFloorBlock (data, p, floorOut);
                p += block;
                benchmark::DoNotOptimize (floorOut.getReadPointer (0));
            }
        };
        double cpu = 0;
        const auto timed = [&cpu] (const auto& f) {
            const double cpu0 = threadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            f();
            cpu = threadCpuSeconds() - cpu0;
            return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        };
        std::vector<double> ratios, cpuRatios;
        for (auto _ : state)
        {
            const bool routerFirst = ratios.size() % 2 == 0;
            const double a = routerFirst ? timed (router) : timed (floor);
            const double cpuA = cpu;
            const double b = routerFirst ? timed (floor) : timed (router);
            const double cpuB = cpu;
            ratios.push_back (routerFirst ? a / b : b / a);
            cpuRatios.push_back (routerFirst ? cpuA / cpuB : cpuB / cpuA);
            std::printf ("%d frames round %zu (%s first): callback %.3f ms, floor %.3f ms, ratio %.3f, of CPU time %.3f\n", block, ratios.size(),
                         routerFirst ? "callback" : "floor", 1000 * (routerFirst ? a : b), 1000 * (routerFirst ? b : a), ratios.back(), cpuRatios.back());
        }
        for (auto* r : { &ratios, &cpuRatios })
            std::sort (r->begin(), r->end());
        state.counters["ratio_median"] = ratios[ratios.size() / 2];
        state.counters["ratio_min"] = ratios.front();
        state.counters["ratio_max"] = ratios.back();
        state.counters["cpu_ratio_median"] = cpuRatios[cpuRatios.size() / 2];
        state.counters["cpu_ratio_min"] = cpuRatios.front();
        state.counters["cpu_ratio_max"] = cpuRatios.back();
    }

    void CallbackFromMemory (benchmark::State& state)
    {
        const int block = (int) state.range (0);
        RouterRig rig (0);
        MemoryTracks tracks (rig);
        renderRouterBlocks (state, rig, block);
        countRealTimeShare (state, block);
    }

    void FloorLoop (benchmark::State& state)
    {
        const int block = (int) state.range (0);
        const auto data = floorData();
        juce::AudioBuffer<float> out (2, block);
        juce::int64 p = 0;
        for (auto _ : state)
        {
            if (p + block > kFrames) p = 0;
            mixFloorBlock (data, p, out);
            p += block;
            benchmark::DoNotOptimize (out.getReadPointer (0));
        }
        countRealTimeShare (state, block);
    }
}

BENCHMARK (FloorLoop)->Arg (32)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (CallbackFromMemory)->Arg (32)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (CallbackOverFloorRounds)->Arg (32)->Arg (128)->Iterations (21)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
