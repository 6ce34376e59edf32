// The library's slow file work beside the standard tools for the same job: SHA-256 of a
// 256 MiB file (HASH_LOCAL_FILES) against sha256sum, and extracting a 128 MiB zip archive
// (EXTRACT_ZIP) against unzip. Figures in bytes per second of the file's size.
#include "app/storage/FileHash.h"
#include "app/storage/ZipExtraction.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
constexpr juce::int64 kHashBytes = 256 * 1048576;
constexpr int kZipFiles = 8;
constexpr juce::int64 kZipFileBytes = 16 * 1048576;

juce::File folder()
{
    static const auto f = [] {
        auto d = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-bench-library");
        d.createDirectory();
        return d;
    }();
    return f;
}

/** Noise with some runs, so deflate has work and something to gain. */
void writeFile (const juce::File& f, juce::int64 bytes, int seed)
{
    if (f.getSize() == bytes)
        return;
    juce::FileOutputStream out (f);
    out.setPosition (0);
    out.truncate();
    juce::Random r (seed);
    juce::HeapBlock<char> block (1 << 20);
    for (juce::int64 done = 0; done < bytes; done += 1 << 20)
    {
        r.fillBitsRandomly (block.get(), 1 << 19);
        std::memset (block.get() + (1 << 19), seed, 1 << 19);
        out.write (block.get(), 1 << 20);
    }
}

juce::File hashInput()
{
    const auto f = folder().getChildFile ("hash.bin");
    writeFile (f, kHashBytes, 1);
    return f;
}

juce::File archive()
{
    const auto zip = folder().getChildFile ("songs.zip");
    if (! zip.existsAsFile())
    {
        const auto src = folder().getChildFile ("songs");
        src.createDirectory();
        for (int i = 0; i < kZipFiles; ++i)
            writeFile (src.getChildFile ("stem" + juce::String (i) + ".wav"), kZipFileBytes, i + 2);
        std::system (("cd '" + folder().getFullPathName() + "' && zip -q -r songs.zip songs").toRawUTF8());
    }
    return zip;
}

void BM_HashLocalFile (benchmark::State& state)
{
    const auto f = hashInput();
    for (auto _ : state)
        benchmark::DoNotOptimize (corvantix::storage::huellaDelArchivo (f));
    state.SetBytesProcessed ((int64_t) state.iterations() * kHashBytes);
}

void BM_Sha256sumTool (benchmark::State& state)
{
    const auto command = "sha256sum '" + hashInput().getFullPathName() + "' > /dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize (std::system (command.toRawUTF8()));
    state.SetBytesProcessed ((int64_t) state.iterations() * kHashBytes);
}

void BM_ExtractZip (benchmark::State& state)
{
    const auto zip = archive();
    const auto tmp = folder().getChildFile ("tmp");
    const std::atomic<bool> stop { false };
    for (auto _ : state)
    {
        const auto r = corvantix::storage::extraerZip (zip, zip.getFullPathName(), tmp, stop);
        state.PauseTiming();
        if (! r.ok)
            state.SkipWithError (r.error.toRawUTF8());
        tmp.deleteRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * kZipFiles * kZipFileBytes);
}

void BM_UnzipTool (benchmark::State& state)
{
    const auto zip = archive();
    const auto out = folder().getChildFile ("unzip-tool");
    const auto command = "unzip -q -o '" + zip.getFullPathName() + "' -d '" + out.getFullPathName() + "'";
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (std::system (command.toRawUTF8()));
        state.PauseTiming();
        out.deleteRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * kZipFiles * kZipFileBytes);
}
} // namespace

BENCHMARK (BM_HashLocalFile)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_Sha256sumTool)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ExtractZip)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_UnzipTool)->Unit (benchmark::kMillisecond)->UseRealTime();
