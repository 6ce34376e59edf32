// Importing a 300-second stereo file into the library's FLAC (44.1 kHz, 16 bits, level 5), on
// the road the page drives: the text the page posts for "SAVE_AND_TRANSCODE_FROM_PATH" is read
// as the web view hands it over, goes through the dispatcher and the import commands to the
// engine's imports, and the clock stops when "TRANSCODE_COMPLETE" reaches the message thread.
// Beside it, in interleaved rounds with the order swapped every round, the tool a user would
// pick for the same work: flac -5 on a 44.1 kHz 16-bit file (no resampling; level 5's 4,096-frame
// blocks, as ours), sox on a 48 kHz 24-bit one (resampling). Each round's ratio is ours / the
// tool's; the median, smallest and largest are printed, with each side's CPU time.
// Both sides run as a whole process, started and waited for alike: the tool's, and this program
// run again to take the one import (its start, the imports' set-up and its exit inside the clock).
//
// Differences kept on purpose:
// - Ours decides mid-side stereo adaptively (the library's files have always been written so);
//   flac -5 tries it on every block. The row against "flac -5 -M" (the tool's adaptive mid-side)
//   measures the same choice on both sides.
// - Ours decodes the source on one thread while libFLAC encodes on another; flac 1.4 runs on
//   one thread. Its CPU time is printed beside the wall-clock figures for that reason.
// - Ours flushes the new file to disk before it renames it over the library's name and hashes
//   it for the page; the tools do neither.
#include "bridge/BridgeDispatcher.h"
#include "bridge/PageJson.h"
#include "bridge/commands/ImportCommands.h"
#include "engine/import/Imports.h"
#include "media/AppAudioFormats.h"
#include "tests/support/TestPump.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
const juce::File& folder()
{
    static const juce::File dir = [] {
        auto d = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-bench-transcode");
        d.createDirectory();
        return d;
    }();
    return dir;
}

/** A 300 s stereo noise file at the given rate and depth, made once. */
juce::File source (int rate, int bits)
{
    const auto f = folder().getChildFile ("src" + juce::String (rate) + "_" + juce::String (bits) + ".wav");
    if (! f.existsAsFile())
    {
        const auto cmd = "sox -n -r " + juce::String (rate) + " -c 2 -b " + juce::String (bits) + " '" + f.getFullPathName()
                         + "' synth 300 pinknoise vol 0.3";
        if (std::system (cmd.toRawUTF8()) != 0)
            std::abort();
    }
    return f;
}

/** The engine's imports behind the page's import commands, as the program wires them. */
struct ImportRoad : ImportCommandsHost, BridgeDispatcher::Host
{
    juce::AudioFormatManager formats;
    std::unique_ptr<corvantix::import::Imports> imports;
    BridgeDispatcher dispatcher { *this };
    bool complete = false, transcoded = false;
    juce::File written;   // the last library file an import wrote

    ImportRoad()
    {
        corvantix::registerAppAudioFormats (formats);
        imports = std::make_unique<corvantix::import::Imports> (corvantix::import::Imports::Needs {
            formats, [this] (const juce::var& m) {
                juce::MessageManager::callAsync ([this, m] {
                    if (m["action"].toString() == "TRANSCODE_COMPLETE")
                    {
                        complete = true;
                        transcoded = (bool) m["transcoded"];
                        written = juce::File (m["path"].toString());
                    }
                });
            } });
        registerImportCommandHandlers (dispatcher.actions(), *this);
    }
    ~ImportRoad() override { imports->shutDown(); }

    /** Posts the page's text and runs the message loop until the job's answer arrives. */
    bool post (const std::string& text)
    {
        complete = transcoded = false;
        const auto decoded = corvantix::bridge::decodePageMessageJson (text);
        dispatcher.dispatch (decoded.value.getProperty ("payload", {}), BridgeDispatcher::Entry::fresh);
        pumpUntil ([this] { return complete; }, 600000);
        return transcoded;
    }

    void enqueueTranscodeBase64 (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                 const juce::String& filename, juce::String&& data) override
    {
        imports->enqueueTranscodeBase64 (id, trackId, subfolder, filename, std::move (data));
    }
    void enqueueTranscodeFromPath (const juce::String& id, const juce::String& trackId, const juce::String& subfolder,
                                   const juce::String& filename, const juce::String& sourcePath, bool deleteSource, double trimStart,
                                   double trimEnd, double fadeMs) override
    {
        imports->enqueueTranscodeFromPath (id, trackId, subfolder, filename, sourcePath, deleteSource, trimStart, trimEnd, fadeMs);
    }
    bool cancelTranscodes() override { return false; }
    void sendEvent (const juce::var& m) override
    {
        if (m["action"].toString() == "TRANSCODE_COMPLETE")
            complete = true;
    }

    bool isEngineReady() const override { return true; }
    bool isEngineLaunched() const override { return true; }
    void sendDebugMessage (const juce::String&) override {}
    void sendAcknowledgement (const juce::var&) override {}
    void deferMessage (const juce::var&, int) override {}
    void handleTypedEnvelope (const std::string&) override {}
    void reportHandlerFailure (const juce::String&, const juce::String&) override {}
};

/** The text the page posts to import a file from its path. */
std::string postedImport (const juce::File& file, int round)
{
    const auto path = file.getFullPathName();
    const auto pathB64 = juce::Base64::toBase64 (path.toRawUTF8(), path.getNumBytesAsUTF8());
    return (R"({"eventId":"toNative","payload":{"action":"SAVE_AND_TRANSCODE_FROM_PATH","messageId":)" + juce::String (round + 1)
            + R"(,"id":"imp-)" + juce::String (round) + R"(","trackId":"t","subfolder":"Songs/bench","filename":")"
            + file.getFileName() + R"(","pathB64":")" + pathB64 + R"("}})")
        .toStdString();
}

/** Before each timed run, untimed: both sides' last outputs are removed, so that each run
    writes a new file (as an import of a new track does) and neither waits, when it flushes its
    own file, on the other's file still on its way to the disk (a removed file is not written). */
void removeOutputs (const juce::File& ours, const juce::File& peer)
{
    ours.deleteFile();
    peer.deleteFile();
}

/** Runs a shell command line and waits for it; its wall milliseconds, and its CPU seconds (those
    of the processes it waited for), or a negative CPU figure when it failed. */
std::pair<double, double> runProcess (const juce::String& commandLine)
{
    const std::string command = commandLine.toStdString();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const pid_t pid = fork();
    if (pid == 0)
    {
        execl ("/bin/sh", "sh", "-c", command.c_str(), (char*) nullptr);
        _exit (127);
    }
    int status = 0;
    rusage u {};
    const bool ok = pid > 0 && wait4 (pid, &status, 0, &u) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    const double ms = juce::Time::getMillisecondCounterHiRes() - start;
    const double cpu = (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec + 1e-6 * (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    return { ms, ok ? cpu : -1.0 };
}

juce::File importText() { return folder().getChildFile ("import.json"); }
juce::File ourOutputNote() { return folder().getChildFile ("ours-output.txt"); }

/** This program, run again for one import of the posted text in importText(). */
juce::String ourProcess()
{
    return "'" + juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() + "' --one-import '"
           + importText().getFullPathName() + "'";
}

/** In the process ourProcess() starts: the import, the file it wrote noted for the next round's clean-up. */
int runOneImport (const char* textFile)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    bool ok = false;
    {
        ImportRoad road;
        ok = road.post (juce::File (textFile).loadFileAsString().toStdString());
        ourOutputNote().replaceWithText (road.written.getFullPathName());
    }
    return ok ? 0 : 1;
}

void rounds (benchmark::State& state, const juce::File& src, const juce::String& peer, const juce::File& peerOutput)
{
    int round = 0;
    std::vector<double> ratios, oursMs, peerMs, oursCpu, peerCpu;
    const auto clean = [&] {
        const auto note = ourOutputNote().loadFileAsString();
        removeOutputs (note.isNotEmpty() ? juce::File (note) : juce::File(), peerOutput);
    };
    const auto ours = [&] {
        clean();
        importText().replaceWithText (postedImport (src, round));
        const auto [ms, cpu] = runProcess (ourProcess());
        if (cpu < 0)
            state.SkipWithError ("transcode failed");
        oursCpu.push_back (cpu);
        return ms;
    };
    const auto theirs = [&] {
        clean();
        const auto [ms, cpu] = runProcess (peer);
        if (cpu < 0)
            state.SkipWithError ("tool failed");
        peerCpu.push_back (cpu);
        return ms;
    };
    for (auto _ : state)
    {
        const bool oursFirst = round % 2 == 0;
        const double a = oursFirst ? ours() : theirs();
        const double b = oursFirst ? theirs() : ours();
        ++round;
        oursMs.push_back (oursFirst ? a : b);
        peerMs.push_back (oursFirst ? b : a);
        ratios.push_back (oursMs.back() / peerMs.back());
    }
    const auto median = [] (std::vector<double> v) {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
    state.counters["ours_ms"] = median (oursMs);
    state.counters["peer_ms"] = median (peerMs);
    state.counters["ours_cpu_ms"] = 1000.0 * median (oursCpu);
    state.counters["peer_cpu_ms"] = 1000.0 * median (peerCpu);
    state.counters["ratio_median"] = median (ratios);
    state.counters["ratio_min"] = ratios.empty() ? 0.0 : *std::min_element (ratios.begin(), ratios.end());
    state.counters["ratio_max"] = ratios.empty() ? 0.0 : *std::max_element (ratios.begin(), ratios.end());
    for (size_t i = 0; i < ratios.size(); ++i)
        std::printf ("round %zu: ours %.0f ms, peer %.0f ms, ratio %.3f\n", i + 1, oursMs[i], peerMs[i], ratios[i]);
}

juce::String flacCommand (const juce::String& options)
{
    return "flac -s -f " + options + " -o '" + folder().getChildFile ("flac.flac").getFullPathName() + "' '"
           + source (44100, 16).getFullPathName() + "'";
}

void BM_ImportBesideFlac5_44k16 (benchmark::State& state)
{
    rounds (state, source (44100, 16), flacCommand ("-5"), folder().getChildFile ("flac.flac"));
}
void BM_ImportBesideFlac5AdaptiveMidSide_44k16 (benchmark::State& state)
{
    rounds (state, source (44100, 16), flacCommand ("-5 -M"), folder().getChildFile ("flac.flac"));
}
void BM_ImportBesideSoxFlac5_48k24 (benchmark::State& state)
{
    const auto out = folder().getChildFile ("sox.flac");
    rounds (state, source (48000, 24), "sox '" + source (48000, 24).getFullPathName() + "' -r 44100 -b 16 -C 5 '" + out.getFullPathName() + "'", out);
}
} // namespace

BENCHMARK (BM_ImportBesideFlac5_44k16)->Unit (benchmark::kMillisecond)->Iterations (9)->UseRealTime();
BENCHMARK (BM_ImportBesideFlac5AdaptiveMidSide_44k16)->Unit (benchmark::kMillisecond)->Iterations (9)->UseRealTime();
BENCHMARK (BM_ImportBesideSoxFlac5_48k24)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

int main (int argc, char** argv)
{
    // The imports write under the storage root, found through the home folder: a scratch one.
    const auto home = folder().getChildFile ("home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    if (argc == 3 && std::string (argv[1]) == "--one-import")
        return runOneImport (argv[2]);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    folder().getChildFile ("home").deleteRecursively();
    ourOutputNote().deleteFile();
    return 0;
}
