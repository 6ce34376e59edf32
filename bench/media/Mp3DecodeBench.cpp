// A 60-second stereo 320 kbit/s MP3: the program's reader decoding it in 4096-frame blocks
// beside the mpg123 tool decoding the same file to raw PCM, and the cost of a seek.
#include "media/DecodificadorMp3.h"

#include <benchmark/benchmark.h>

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

std::vector<uint8_t> bytes()
{
    std::ifstream in (archivo(), std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

void BM_ProgramReader (benchmark::State& state)
{
    const auto datos = bytes();
    std::vector<int16_t> buf (4096 * 2);
    for (auto _ : state)
    {
        FuenteEnMemoria fuente (datos.data(), datos.size());
        DecodificadorMp3 d;
        if (! d.abrir (fuente))
            state.SkipWithError ("open failed");
        for (uint64_t pos = 0; pos < d.largo();)
            pos += d.leer (pos, buf.data(), 4096);
        benchmark::DoNotOptimize (buf.data());
    }
}
BENCHMARK (BM_ProgramReader)->Unit (benchmark::kMillisecond);

void BM_Mpg123Tool (benchmark::State& state)
{
    const std::string cmd = "mpg123 -q -s '" + archivo().string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system (cmd.c_str()) != 0)
            state.SkipWithError ("mpg123 failed");
}
BENCHMARK (BM_Mpg123Tool)->Unit (benchmark::kMillisecond);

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
