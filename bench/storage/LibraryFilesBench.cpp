// The library's slow file work beside the standard tools for the same job: SHA-256 of a
// 256 MiB file (HASH_LOCAL_FILES) against sha256sum, extracting a 128 MiB zip archive
// (EXTRACT_ZIP) against unzip, and moving 1 GiB of song folders to another volume
// (MIGRATE_SONGS_FOLDER with "Songs" on /dev/shm) against cp and rm. Figures in bytes per second.
#include "storage/FileHash.h"
#include "storage/SongFolderMigration.h"
#include "storage/ZipExtraction.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <unistd.h>

namespace
{
constexpr juce::int64 kHashBytes = 256 * 1048576;
constexpr int kZipFiles = 8;
constexpr juce::int64 kZipFileBytes = 16 * 1048576;

// The folder outlives the run: the hash input, the archive and the song sources stay on disk, so a
// later run finds them ready.
juce::File folder()
{
    // A static initialised by a lambda, so the directory is created on the first call alone and
    // later calls just copy the path.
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
    // Only the size is compared, so a change of seed or pattern does not rewrite a file that
    // already has the right length; delete the folder after such a change. Whole 1 MiB blocks are
    // written, so `bytes` must be a multiple of 1048576, or the finished file never matches and is
    // rewritten on every call.
    if (f.getSize() == bytes)
        return;
    f.getParentDirectory().createDirectory();
    juce::FileOutputStream out (f);
    // A JUCE output stream opens an existing file at its end; without the rewind and truncate, a
    // file left short by an interrupted run would keep its old bytes in front.
    out.setPosition (0);
    out.truncate();
    juce::Random r (seed);
    juce::HeapBlock<char> block (1 << 20);
    for (juce::int64 done = 0; done < bytes; done += 1 << 20)
    {
        // Half of each 1 MiB block is random and half repeats one byte, so deflate gets it down to
        // roughly 512 KiB. The generator carries on from block to block, so the noise differs
        // along the file.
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
        // Running zip from inside the folder stores relative names such as songs/stem0.wav. The
        // archive is built only when missing, so new sizes or counts need the old one deleted.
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
    // Counts the bytes that come out, 8 * 16 MiB = 128 MiB per iteration, not the smaller archive
    // read; BM_UnzipTool counts the same, so the two rates compare directly.
    state.SetBytesProcessed ((int64_t) state.iterations() * kZipFiles * kZipFileBytes);
}

void BM_UnzipTool (benchmark::State& state)
{
    const auto zip = archive();
    const auto out = folder().getChildFile ("unzip-tool");
    // -o overwrites without asking; files left by an interrupted run would otherwise make unzip
    // stop at a prompt.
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
constexpr int kSongs = 8;
constexpr juce::int64 kSongBytes = 128 * 1048576;

/** A root on the disk whose "Songs" is a link to a folder on /dev/shm, and the songs' sources. */
struct CrossVolume
{
    juce::File root = folder().getChildFile ("migrate/Corvantix");
    juce::File shm = juce::File ("/dev/shm/cx-bench-songs");
    juce::File sources = folder().getChildFile ("migrate-sources");

    CrossVolume()
    {
        root.createDirectory();
        shm.createDirectory();
        // The link stays on disk between runs while its target does not, so the target is made
        // first and the link only when absent.
        if (! root.getChildFile ("Songs").isSymbolicLink())
            shm.createSymbolicLink (root.getChildFile ("Songs"), true);
        for (int i = 0; i < kSongs; ++i)
            writeFile (sources.getChildFile ("s" + juce::String (i) + "/stem.wav"), kSongBytes, i + 20);
    }
    // /dev/shm is held in memory, so this gives back up to 1 GiB; the sources on disk stay for the
    // next run.
    ~CrossVolume() { shm.deleteRecursively(); }

    /** The old layout again: each song's folder directly in the root. */
    void reset()
    {
        // The target is recreated at the same path, so the "Songs" link remains valid.
        shm.deleteRecursively();
        shm.createDirectory();
        for (int i = 0; i < kSongs; ++i)
        {
            const auto id = "s" + juce::String (i);
            // Clears what an incomplete move left behind, since link() fails on an existing name.
            // Hard links put 1 GiB in place without copying, and removing them leaves the data
            // reachable through `sources`; both trees must therefore share one volume.
            root.getChildFile (id).deleteRecursively();
            root.getChildFile (id).createDirectory();
            ::link (sources.getChildFile (id + "/stem.wav").getFullPathName().toRawUTF8(), root.getChildFile (id + "/stem.wav").getFullPathName().toRawUTF8());
        }
    }
};

void BM_MigrateAcrossVolumes (benchmark::State& state)
{
    CrossVolume v;
    juce::StringArray ids;
    for (int i = 0; i < kSongs; ++i)
        ids.add ("s" + juce::String (i));
    const std::atomic<bool> stop { false };
    for (auto _ : state)
    {
        state.PauseTiming();
        v.reset();
        state.ResumeTiming();
        const auto r = corvantix::storage::migrarCarpetasDeCanciones (v.root, ids, {}, stop, {});
        if (r.moved.size() != kSongs || v.shm.getChildFile ("s0/stem.wav").getSize() != kSongBytes)
            state.SkipWithError ("not every song moved");
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * kSongs * kSongBytes);
}

void BM_CpAndRmTool (benchmark::State& state)
{
    CrossVolume v;
    for (auto _ : state)
    {
        state.PauseTiming();
        v.reset();
        state.ResumeTiming();
        for (int i = 0; i < kSongs; ++i)
        {
            const auto from = v.root.getChildFile ("s" + juce::String (i)).getFullPathName();
            // The && chain removes a song only after its copy and the sync have succeeded; the
            // sync is part of the measured time.
            std::system (("cp -r '" + from + "' '" + v.shm.getFullPathName() + "/' && sync && rm -r '" + from + "'").toRawUTF8());
        }
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * kSongs * kSongBytes);
}
} // namespace

// Wall-clock time is needed for the rates because the tools work in child processes, whose CPU
// time is not this process's. Two fixed iterations bound the run to 2 GiB moved.
BENCHMARK (BM_MigrateAcrossVolumes)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (BM_CpAndRmTool)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (BM_HashLocalFile)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_Sha256sumTool)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ExtractZip)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_UnzipTool)->Unit (benchmark::kMillisecond)->UseRealTime();
