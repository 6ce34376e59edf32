// "parseChordChart" on pasted sheets of 5 KB to 4 MiB: a web-style sheet with headings, key
// and capo lines, chord lines over lyrics and repeated choruses; and one whose lines all differ.
#include "bench/PeakMemory.h"
#include "core/calls/Gateway.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace
{
    std::string makeSheet (std::size_t bytes)
    {
        static const char* const kLines[] = {
            "[Verse 1]",
            "Am          F           C        G",
            "Cuando la noche cae sobre la ciudad",
            "Dm7    G7(b9)   Cmaj7      A7sus4  A7",
            "y las luces se apagan una a una",
            "",
            "[Coro]",
            "Sol   Re/Fa#   Mim7   Do",
            "Canta conmigo esta cancion",
            "Sol   Re/Fa#   Do",
            "Que nunca se acaba",
            "",
            "{soc}",
            "[C]Sing a[G]long with [Am]me",
            "{eoc}",
            "Se repite el coro",
            "",
        };
        std::string sheet = "Tono: G\nCapo: 2\n\n";
        for (std::size_t i = 0; sheet.size() < bytes; ++i)
        {
            sheet += kLines[i % std::size (kLines)];
            sheet += '\n';
            if (i % std::size (kLines) == 2) sheet += "verso numero " + std::to_string (i) + "\n";   // keeps verses distinct
        }
        return nlohmann::json ({ { "rawText", sheet }, { "options", { { "songKey", "G" } } } }).dump();
    }

    // The same kind of sheet with no line written twice: every lyric and chord line carries
    // its verse's number, so nothing a repeated line would reuse is there to reuse.
    std::string makeDistinctSheet (std::size_t bytes)
    {
        static const char* const kChords[] = { "Am", "F", "C", "G", "Dm7", "G7(b9)", "Cmaj7", "A7sus4", "E7", "Bb" };
        static const char* const kWords[] = { "cuando", "la", "noche", "cae", "sobre", "ciudad", "canta", "conmigo", "esta", "cancion" };
        std::string sheet = "Tono: G\nCapo: 2\n\n";
        for (std::size_t verse = 0; sheet.size() < bytes; ++verse)
        {
            sheet += verse % 4 == 0 ? "[Coro]\n" : "[Verse " + std::to_string (verse % 9 + 1) + "]\n";
            for (std::size_t row = 0; row < 4; ++row)
            {
                const auto n = verse * 4 + row;
                for (std::size_t k = 0; k < 4; ++k)
                    sheet += std::string (kChords[(n + k * 3) % std::size (kChords)]) + std::string (2 + (n + k) % 7, ' ');
                sheet += "\n";
                for (std::size_t k = 0; k < 6; ++k)
                    sheet += std::string (kWords[(n * 7 + k) % std::size (kWords)]) + ' ';
                sheet += std::to_string (n) + "\n";
            }
            sheet += "\n";
        }
        return nlohmann::json ({ { "rawText", sheet }, { "options", { { "songKey", "G" } } } }).dump();
    }

    void parseChordChart (benchmark::State& state)
    {
        const auto payload = makeSheet (static_cast<std::size_t> (state.range (0)));
        // Memory per byte of the pasted sheet, at the peak of the first import of its size in
        // this process: a later run reuses the heap the first one left and would read low.
        static std::map<std::int64_t, double> firstPeaks;
        auto& peak = firstPeaks.try_emplace (state.range (0), -1.0).first->second;
        for (auto _ : state)
        {
            const auto resident = peak < 0 ? benchmem::startPeak() : 0;
            benchmark::DoNotOptimize (corvantix::cloud::coreInvokeResponse ("parseChordChart", payload));
            if (peak < 0)
                peak = benchmem::peakGrowthBytes (resident);
        }
        state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * state.range (0));
        state.counters["bytesPerInputByte"] = peak / (double) state.range (0);
    }

    void parseDistinctLines (benchmark::State& state)
    {
        const auto payload = makeDistinctSheet (static_cast<std::size_t> (state.range (0)));
        for (auto _ : state)
            benchmark::DoNotOptimize (corvantix::cloud::coreInvokeResponse ("parseChordChart", payload));
        state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * state.range (0));
    }

    // The adversarial pastes: one 1 MiB line, a 100 KB chord run, a refrain every third line.
    void parseAdversarial (benchmark::State& state)
    {
        std::string text;
        switch (state.range (0))
        {
            case 0: text.assign (1 << 20, 'x'); break;
            case 1: for (int i = 0; i < 20000; ++i) text += "Am-G-"; break;
            default:
                for (int i = 0; i < 1500; ++i) text += i % 3 == 0 ? "el coro vuelve\n" : "linea " + std::to_string (i) + "\n";
        }
        const auto payload = nlohmann::json ({ { "rawText", text } }).dump();
        for (auto _ : state)
            benchmark::DoNotOptimize (corvantix::cloud::coreInvokeResponse ("parseChordChart", payload));
    }
}

BENCHMARK (parseChordChart)->Arg (5 * 1024)->Arg (100 * 1024)->Arg (1024 * 1024)->Arg (4 * 1024 * 1024)->Unit (benchmark::kMillisecond);
BENCHMARK (parseDistinctLines)->Arg (1024 * 1024)->Arg (4 * 1024 * 1024)->Unit (benchmark::kMillisecond);
BENCHMARK (parseAdversarial)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
