// What one block of a ramped click-section grid costs the audio thread: the tick lookups of a
// block (two inverse lookups and a forward one) on the shape itself, which sums the beats before
// the time, and on the prepared shape, which searches the summed starts. The argument is the
// number of beats of the ramp (up to the 2^20 cap); the time looked up lies near its end.
#include "core/song/ClickShape.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace corvantix;

namespace
{
    state::FormaDeClick rampOf (std::int64_t beats)
    {
        return { 120.0, 4, 4, static_cast<std::int32_t> (beats / 4), false, true, 90.0, 150.0 };
    }

    template <typename Shape>
    void blockLookups (benchmark::State& st, const Shape& shape, double length)
    {
        const double t = length * 0.97;
        for (auto _ : st)
        {
            const double a = state::ticksEnElSegundo (shape, t);
            const double b = state::ticksEnElSegundo (shape, t + 256.0 / 48000.0);
            benchmark::DoNotOptimize (a + b + state::segundosDelTick (shape, a + 1.0));
        }
    }

    void BM_BlockOnTheShape (benchmark::State& st)
    {
        const auto shape = rampOf (st.range (0));
        blockLookups (st, shape, state::segundosDeLaIteracion (shape));
    }

    void BM_BlockOnThePreparedShape (benchmark::State& st)
    {
        const auto prepared = state::prepararFormaDeClick (rampOf (st.range (0)));
        blockLookups (st, prepared, state::segundosDeLaIteracion (prepared));
    }

    /** Done once per click section start, on the message thread. */
    void BM_PrepareTheShape (benchmark::State& st)
    {
        const auto shape = rampOf (st.range (0));
        for (auto _ : st)
            benchmark::DoNotOptimize (state::prepararFormaDeClick (shape));
    }
}

BENCHMARK (BM_BlockOnTheShape)->RangeMultiplier (32)->Range (32, 1 << 20);
BENCHMARK (BM_BlockOnThePreparedShape)->RangeMultiplier (32)->Range (32, 1 << 20);
BENCHMARK (BM_PrepareTheShape)->RangeMultiplier (32)->Range (32, 1 << 20);
