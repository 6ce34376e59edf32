// Upload and download throughput against the loopback stand-in of the backend over https,
// beside curl doing the same transfer to the same server.
#include "storage/StorageRoot.h"
#include "cloud/DownloadWorker.h"
#include "cloud/UploadWorker.h"
#include "tests/cloud/CloudStandIn.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

namespace
{
// Times four transfers of one 32 MiB payload: the program's uploader, its download worker, and a
// curl process for each direction. The benchmarks share a single Rig, built by the first rig()
// call ahead of that benchmark's timed loop, which holds the scratch directory, the payload file
// and the server. The Rig's constructor also stores the payload on the server as f-bench, which
// the two download benchmarks fetch. Throughput is iterations times this size, so a change here
// moves the payload and the reported rates together.
constexpr size_t fileSize = 32 << 20;

struct Rig
{
    Rig()
    {
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("cx-bench-cloud", {}, false);
        home.createDirectory();
        ::setenv ("XDG_MUSIC_DIR", home.getChildFile ("Music").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        root = corvantix::storage::getRoot();
        root.createDirectory();
        standIn = std::make_unique<CloudStandIn> (home.getChildFile ("backend"));
        file = root.getChildFile ("bench.bin");
        juce::MemoryBlock bytes (fileSize);
        // The fixed seed gives the same payload in each run, so results can be compared between
        // runs.
        juce::Random r (3);
        for (size_t i = 0; i < fileSize; ++i)
            static_cast<uint8_t*> (bytes.getData())[i] = (uint8_t) r.nextInt (256);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        // A group size of 0 puts no spaces between the hex digits, so the 33,554,432 bytes travel
        // as 67,108,864 characters.
        standIn->control ("POST", "/__object", CloudStandIn::obj ({ { "id", "f-bench" }, { "hex", juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0) } }));
        home.getChildFile ("keep").create();
        // The local home hides the member up to here. Without this copy the destructor would not
        // know which directory to delete.
        this->home = home;
    }
    ~Rig()
    {
        // The server goes first, because its backend directory lies inside the tree deleted next.
        standIn.reset();
        home.deleteRecursively();
    }

    juce::String curl (const juce::String& args) const
    {
        return "curl -s -o /dev/null --cacert '" + standIn->caFile().getFullPathName() + "' " + args;
    }

    juce::File home, root, file;
    std::unique_ptr<CloudStandIn> standIn;
};

Rig& rig()
{
    static Rig r;
    return r;
}

void BM_UploadSingleRequest (benchmark::State& state)
{
    auto& r = rig();
    for (auto _ : state)
    {
        const auto result = UploadWorker::enviarArchivoAAudioUpload (r.standIn->base() + "/functions/v1", "anon-1", "tok-1", "f-up", r.file, {});
        if (! result.ok)
            state.SkipWithError (result.detalle.toRawUTF8());
    }
    // The operands are widened before multiplying: 100 iterations already make 3,355,443,200
    // bytes, more than a 32-bit int holds.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) fileSize);
}
BENCHMARK (BM_UploadSingleRequest)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_CurlUpload (benchmark::State& state)
{
    auto& r = rig();
    // The command is built once, outside the timing, but starting a shell and curl is part of each
    // iteration. --data-binary sends the file's bytes unaltered.
    const auto cmd = r.curl ("-X POST -H 'Authorization: Bearer tok-1' -H 'apikey: anon-1' -H 'X-Audio-File-Id: f-curl' -H 'Content-Type: application/octet-stream' "
                             "--data-binary @'" + r.file.getFullPathName() + "' " + r.standIn->base() + "/functions/v1/audio-upload");
    for (auto _ : state)
        if (std::system (cmd.toRawUTF8()) != 0)
            state.SkipWithError ("curl failed");
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) fileSize);
}
BENCHMARK (BM_CurlUpload)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_DownloadThroughTheWorker (benchmark::State& state)
{
    auto& r = rig();
    DownloadWorker worker;
    std::mutex m;
    int completed = 0;
    worker.setEventSink ([&] (const juce::String&, const juce::var& e)
    {
        if (e["action"] == "DOWNLOAD_COMPLETE")
        {
            const std::lock_guard<std::mutex> l (m);
            ++completed;
        }
    });
    worker.setCloudConfig (r.standIn->base(), "anon-1", "tok-1");
    int n = 0;
    for (auto _ : state)
    {
        DownloadWorker::Job j;
        j.audioFileId = "f-bench";
        j.songId = "bench";
        j.trackId = "t" + juce::String (n);
        worker.enqueue (j);
        ++n;
        for (;;)
        {
            {
                // The inner braces release the lock before the sleep, so the sink can take it to
                // count a completion. Polling can add about a millisecond to an iteration.
                const std::lock_guard<std::mutex> l (m);
                if (completed >= n)
                    break;
            }
            juce::Thread::sleep (1);
        }
        // Removing the downloaded song is kept off the clock and stops the files from piling up
        // over the iterations.
        state.PauseTiming();
        r.root.getChildFile ("Songs/bench").deleteRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) fileSize);
}
BENCHMARK (BM_DownloadThroughTheWorker)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_CurlDownload (benchmark::State& state)
{
    auto& r = rig();
    // The body goes to /dev/null, so this figure includes no file write.
    const auto cmd = r.curl (r.standIn->base() + "/objects/f-bench");
    for (auto _ : state)
        if (std::system (cmd.toRawUTF8()) != 0)
            state.SkipWithError ("curl failed");
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) fileSize);
}
BENCHMARK (BM_CurlDownload)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
