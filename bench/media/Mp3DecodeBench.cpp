// A 60-second stereo 320 kbit/s MP3: the program's reader decoding it in 4096-frame blocks
// beside the mpg123 tool decoding the same file to raw PCM, and the cost of a seek.
// ReaderOverMpg123Rounds runs both in interleaved rounds, the order turned every round, ours
// reading the file from disk inside its clock as the tool does, and prints each round's figures
// and the median, min and max of the per-round ratios (ours / the tool's).
#include "media/DecodificadorMp3.h"
#include "../stretch/RoundRatios.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace corvantix::audio;

namespace
{
const fs::path& archivo()
{
    static const fs::path p = [] {
        const auto dir = fs::temp_directory_path() / "cx-bench-mp3";
        fs::create_directories (dir);
        const auto mp3 = dir / "stem.mp3";
        if (! fs::exists (mp3))
        {
            const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + (dir / "stem.wav").string()
                                    + "' synth 60 pinknoise vol 0.3 && lame --quiet -b 320 '" + (dir / "stem.wav").string()
                                    + "' '" + mp3.string() + "'";
            if (std::system (cmd.c_str()) != 0)
                std::abort();
        }
        return mp3;
    }();
    return p;
}

/** The file's bytes, read in one go as the program reads a stem it holds compressed. */
std::vector<uint8_t> bytes()
{
    std::ifstream in (archivo(), std::ios::binary);
    std::vector<uint8_t> b ((size_t) fs::file_size (archivo()));
    in.read (reinterpret_cast<char*> (b.data()), (std::streamsize) b.size());
    return b;
}

/** The whole file through the program's reader in 4096-frame blocks; false when it does not open. */
bool decodeAll (const std::vector<uint8_t>& datos, std::vector<int16_t>& buf)
{
    FuenteEnMemoria fuente (datos.data(), datos.size());
    DecodificadorMp3 d;
    if (! d.abrir (fuente))
        return false;
    for (uint64_t pos = 0; pos < d.largo();)
        pos += d.leer (pos, buf.data(), 4096);
    benchmark::DoNotOptimize (buf.data());
    return true;
}

const std::string& mpg123Command()
{
    static const std::string cmd = "mpg123 -q -s '" + archivo().string() + "' > /dev/null";
    return cmd;
}

void BM_ProgramReader (benchmark::State& state)
{
    const auto datos = bytes();
    std::vector<int16_t> buf (4096 * 2);
    for (auto _ : state)
        if (! decodeAll (datos, buf))
            state.SkipWithError ("open failed");
}
BENCHMARK (BM_ProgramReader)->Unit (benchmark::kMillisecond);

void BM_Mpg123Tool (benchmark::State& state)
{
    for (auto _ : state)
        if (std::system (mpg123Command().c_str()) != 0)
            state.SkipWithError ("mpg123 failed");
}
BENCHMARK (BM_Mpg123Tool)->Unit (benchmark::kMillisecond);

void ReaderOverMpg123Rounds (benchmark::State& state)
{
    std::vector<int16_t> buf (4096 * 2);
    bool ok = decodeAll (bytes(), buf);   // the file made and in the page cache before the first round
    const auto timed = [] (const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state)
        interleavedRounds (state, "mp3 decode", 11,
                           [&] { return timed ([&] { ok = decodeAll (bytes(), buf) && ok; }); },
                           [&] { return timed ([&] { ok = std::system (mpg123Command().c_str()) == 0 && ok; }); });
    if (! ok)
        state.SkipWithError ("a decode failed");
}
BENCHMARK (ReaderOverMpg123Rounds)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_SeekAndRead (benchmark::State& state)
{
    const auto datos = bytes();
    FuenteEnMemoria fuente (datos.data(), datos.size());
    DecodificadorMp3 d;
    d.abrir (fuente);
    std::vector<int16_t> buf (1024 * 2);
    uint64_t pos = 12345;
    for (auto _ : state)
    {
        pos = (pos * 7919 + 104729) % (d.largo() - 1024);
        benchmark::DoNotOptimize (d.leer (pos, buf.data(), 1024));
    }
}
BENCHMARK (BM_SeekAndRead)->Unit (benchmark::kMicrosecond);
} // namespace
