// The audio callback with 64 stereo tracks held in memory as 16-bit samples, each through the
// chain the loader builds (source -> gain -> tap) onto the 16 group buses and the router, beside
// the floor: a plain loop mixing the same 64 tracks' samples, already float, into a stereo block.
// "rt_share" is the part of each block's real-time budget spent rendering it. Wall-clock figures
// on a shared machine swing with its load; the instruction counts per block do not:
//   valgrind --tool=callgrind --toggle-collect='MultiBusRouter::getNextAudioBlock*'
//            --toggle-collect='*mixFloorBlock*' <bench> --benchmark_filter='/32$'
// on one command line, and divide each function's inclusive count by its calls.
#include "RouterBlocks.h"
#include "engine/loading/TrackStream.h"

#include <benchmark/benchmark.h>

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
        std::vector<std::vector<float>> data ((size_t) kTracks * 2, std::vector<float> ((size_t) kFrames));
        for (int t = 0; t < kTracks; ++t)
            for (int ch = 0; ch < 2; ++ch)
                for (juce::int64 i = 0; i < kFrames; ++i)
                    data[(size_t) (2 * t + ch)][(size_t) i] = (float) sampleAt (t, ch, i) / 32768.0f;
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
BENCHMARK_MAIN();
