#pragma once

#include "RouterRig.h"

#include <benchmark/benchmark.h>

/** Starts the rig's transport and renders one device block of `block` frames per iteration;
    "rt_share" is the part of each block's real-time budget at 48 kHz spent rendering it. */
inline void renderRouterBlocks (benchmark::State& state, RouterRig& rig, int block)
{
    rig.prepare (block);
    rig.transport.start();
    juce::AudioBuffer<float> out (2, block);
    for (auto _ : state)
    {
        out.clear();
        rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, block));
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
}

inline void countRealTimeShare (benchmark::State& state, int block)
{
    const double blockSeconds = block / 48000.0;
    state.counters["rt_share"] = benchmark::Counter ((double) state.iterations() * blockSeconds,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
