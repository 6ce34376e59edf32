// Reading and transposing a whole chart: about 100 KB of chord rows over lyric rows,
// read row by row and then rewritten in every notation.
#include "core/chords/ChordSymbols.h"
#include "core/chords/lector/LeerFila.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
    // Builds a chart by cycling through nine sample rows, which two benchmarks then read row by
    // row or rewrite in four notations. Each benchmark makes its chart before its timed loop and
    // passes the results to DoNotOptimize so the calls are not optimised away.
    std::vector<std::string> makeChart (std::size_t bytes)
    {
        static const char* const kRows[] = {
            "[Verso 1]",
            "Am          F           C        G",
            "Cuando la noche cae sobre la ciudad",
            "Dm7    G7(b9)   Cmaj7   |  A7sus4  A7  |",
            "y las luces se apagan una a una *suave",
            "Sol   Re/Fa#   Mim7   Do   x2",
            "(Am G) F  C/E  //  m\xC3\xA1s lento",
            "Bb - F - Gm7 - Eb(add9)",
            "",
        };
        std::vector<std::string> rows;
        std::size_t total = 0;
        // Stops at the first row that reaches the target, so the overshoot is less than one row.
        // The added 1 stands for a line end: "[Verso 1]" counts as 10, and the empty row still
        // advances the total.
        for (std::size_t i = 0; total < bytes; ++i)
        {
            rows.emplace_back (kRows[i % std::size (kRows)]);
            total += rows.back().size() + 1;
        }
        return rows;
    }

    void readChartRows (benchmark::State& state)
    {
        const auto chart = makeChart (100 * 1024);
        for (auto _ : state)
            for (const auto& row : chart)
                benchmark::DoNotOptimize (corvantix::acordes::lector::leerFila (row));
        // Counts the nominal 102,400 bytes per pass, leaving out the overshoot of the last row.
        state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * 100 * 1024);
    }

    void transposeChartAllNotations (benchmark::State& state)
    {
        using corvantix::music::NotationSystem;
        const auto chart = makeChart (100 * 1024);
        for (auto _ : state)
            for (const auto notation : { NotationSystem::American, NotationSystem::Latin, NotationSystem::Roman, NotationSystem::Nashville })
                for (const auto& row : chart)
                    benchmark::DoNotOptimize (corvantix::music::transformChordLine (row, 3, notation, 9, true));
        // The chart is rewritten once per notation, so an iteration counts 4 x 102,400 = 409,600
        // bytes. Keep the 4 in step with the list above.
        state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * 4 * 100 * 1024);
    }
}

BENCHMARK (readChartRows)->Unit (benchmark::kMillisecond);
BENCHMARK (transposeChartAllNotations)->Unit (benchmark::kMillisecond);
