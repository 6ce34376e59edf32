// Time-map queries and the click-section machine's per-block advance on a 10-minute song
// with 1,000 tempo changes.
#include "core/song/ClickSectionStateMachine.h"
#include "core/song/ClickShape.h"
#include "core/song/TimeMaps.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace corvantix;

namespace
{
    // Measures the building of a beat map, single lookups in the tempo, beat and metre maps, and
    // the block-by-block advance of the click-section machine. The maps live in one constant Song,
    // built on the first song() call and shared by the benchmarks. Most lookups go through
    // runQuery, which feeds a small lambda from a precomputed list of times so that generating
    // them is not measured. The machine benchmark instead prepares its start arguments up front
    // and carries its state from one iteration to the next.
    constexpr double songSeconds = 600.0;
    constexpr int tempoChanges = 1000;
    constexpr double sampleRate = 48000.0;
    constexpr std::int64_t blockSamples = 256;

    /** 1,000 tempo points between 90 and 150 bpm, a step every other point and ramps between. */
    timing::TempoMap tenMinuteTempoMap()
    {
        timing::TempoMap map;
        for (int i = 0; i < tempoChanges; ++i)
        {
            // The sine keeps the tempo between 90 and 150 bpm, and being computed from i it gives
            // the same map in each run.
            const double bpm = 120.0 + 30.0 * std::sin (i * 0.37);
            map.push_back ({ 1.25 * i, bpm });
            // Even points add a second entry at the same time, so the map has 1,500 entries and an
            // entry's index is not its point number: point 2 sits at index 3.
            if (i % 2 == 0)
                map.push_back ({ 1.25 * i, bpm + 0.2 });   // under half a bpm: a held segment
        }
        return map;
    }

    timing::TimeSignatureMap metreChanges()
    {
        // A metre entry falls every 6 seconds, the last at 594. Two 4/4 entries follow each 3/4
        // one until the list ends, so some neighbours repeat the same metre.
        timing::TimeSignatureMap map;
        for (int i = 0; i < 100; ++i)
            map.push_back ({ 6.0 * i, { i % 3 == 0 ? 3 : 4, 4 } });
        return map;
    }

    struct Song
    {
        timing::TempoMap tempo = tenMinuteTempoMap();
        timing::TimeSignatureMap metres = metreChanges();
        // Reads tempo and metres, so it must stay declared after them: members are initialised in
        // declaration order.
        timing::Beatmap beats = timing::tempoMapToBeatmap (tempo, songSeconds, { 4, 4 }, metres, 0.0);
    };

    const Song& song()
    {
        static const Song s;
        return s;
    }

    /** Query times spread over the song, visited in a scrambled order. */
    std::vector<double> queryTimes()
    {
        // The count must stay a power of two, because runQuery wraps its index with a mask.
        std::vector<double> times;
        for (int i = 0; i < 4096; ++i)
            times.push_back (std::fmod (i * 97.31, songSeconds));
        return times;
    }
}

static void TempoMapToBeatmap (benchmark::State& state)
{
    const auto& s = song();
    for (auto _ : state)
        benchmark::DoNotOptimize (timing::tempoMapToBeatmap (s.tempo, songSeconds, { 4, 4 }, s.metres, 0.0));
    state.counters["beats"] = static_cast<double> (s.beats.size());
}
BENCHMARK (TempoMapToBeatmap)->Unit (benchmark::kMillisecond);

static void CalculatePreciseTime (benchmark::State& state)
{
    const auto& s = song();
    double position = 0.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (timing::calculatePreciseTime (position, s.tempo));
        // The points are 1.25 seconds apart, so 1,000 of them span 1,250 seconds and the position
        // wraps there: 1,167.6 + 97.3 = 1,264.9 becomes 14.9.
        position = std::fmod (position + 97.3, 1250.0);
    }
}
BENCHMARK (CalculatePreciseTime);

template <typename Query>
static void runQuery (benchmark::State& state, Query query)
{
    const auto times = queryTimes();
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (query (times[i]));
        // Wraps without a division: after index 4095, 4096 & 4095 gives 0.
        i = (i + 1) & (times.size() - 1);
    }
    state.SetItemsProcessed (state.iterations());
}

static void FindBeatIndexAtTime (benchmark::State& state)
{
    runQuery (state, [] (double t) { return timing::findBeatIndexAtTime (song().beats, t); });
}
BENCHMARK (FindBeatIndexAtTime);

static void FractionalBeatAtTime (benchmark::State& state)
{
    runQuery (state, [] (double t) { return timing::fractionalBeatAtTime (song().beats, t); });
}
BENCHMARK (FractionalBeatAtTime);

static void FractionalBeatToTime (benchmark::State& state)
{
    // This query takes a beat position, not seconds. At the map's central 120 bpm there are two
    // beats a second, so doubling the time spreads the positions over 0 to 1,200.
    runQuery (state, [] (double t) { return timing::fractionalBeatToTime (song().beats, t * 2.0); });
}
BENCHMARK (FractionalBeatToTime);

static void SnapToNearestBeat (benchmark::State& state)
{
    runQuery (state, [] (double t) { return timing::snapToNearestBeat (t, song().beats); });
}
BENCHMARK (SnapToNearestBeat);

static void GetTimeSignatureAt (benchmark::State& state)
{
    runQuery (state, [] (double t) { return timing::getTimeSignatureAt (t, song().metres, { 4, 4 }).numerator; });
}
BENCHMARK (GetTimeSignatureAt);

static void IsBarLineAt (benchmark::State& state)
{
    runQuery (state, [] (double t) {
        const auto& s = song();
        // The bar-line test wants a beat index, so the time reported here includes the search for
        // it.
        return timing::isBarLineAt (s.beats, timing::findBeatIndexAtTime (s.beats, t), s.metres, { 4, 4 });
    });
}
BENCHMARK (IsBarLineAt);

/** The click section restarted at every tempo change, advanced one 256-sample block at a
    time through the whole song; one benchmark iteration is one block. */
static void ClickSectionAdvancePerBlock (benchmark::State& state)
{
    const auto& s = song();
    // Filled before the loop, so building the ids and computing the sample counts stay out of the
    // measurement.
    std::vector<state::ClickSectionStartArgs> starts;
    for (int i = 0; i < tempoChanges; ++i)
    {
        const state::FormaDeClick shape { s.tempo[static_cast<std::size_t> (i)].bpm, 4, 4, 2, i % 2 == 0, i % 5 == 0, 90.0, 150.0 };
        starts.push_back ({ "entry-" + std::to_string (i), shape.enBucle, state::muestrasPorIteracion (shape, sampleRate),
                            state::muestrasDelUltimoCompas (shape, sampleRate), state::muestrasPorIteracion (shape, sampleRate),
                            false, 3, 0, true });
    }

    // 600 s x 48,000 / 256 gives 112,500 blocks. Divided by 1,000 changes, the integer result is
    // 112 blocks per section.
    const auto blocksPerSong = static_cast<std::int64_t> (songSeconds * sampleRate) / blockSamples;
    const auto blocksPerChange = blocksPerSong / tempoChanges;

    state::ClickSectionStateMachine machine;
    std::int64_t block = 0;
    std::size_t change = 0;
    machine.start (starts[0]);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (machine.advance (blockSamples));
        // The change of section is timed too, its cost spread over the 112 blocks that lead to it.
        if (++block == blocksPerChange)
        {
            block = 0;
            // Returns to the first section after the last, so the benchmark can run for any number
            // of iterations.
            change = (change + 1) % starts.size();
            if (change % 2 == 0)
                machine.deactivateLoop();
            benchmark::DoNotOptimize (machine.drainSnapshot());
            machine.start (starts[change]);
        }
    }
    state.SetItemsProcessed (state.iterations());
    // Multiplying the time per block by this count gives the cost of a whole song: 100 ns a block
    // would make 11.25 ms.
    state.counters["blocksPerSong"] = static_cast<double> (blocksPerSong);
}
BENCHMARK (ClickSectionAdvancePerBlock);
