// Exporting a 16-stem, 300-second song to MP3 (CBR 320, quality 2) on the road the page drives:
// the whole program (main component, headless web view, virtual device at 44.1 kHz and 512
// frames), the song loaded with the text the page posts for "LOAD_SONG", and each export entered
// as the text the page posts for "EXPORT_MIX" (read as the web view hands it over); the clock
// stops when "EXPORT_MIX_COMPLETE" reaches the page. Beside it, in interleaved rounds with the
// order turned every round, sox mixing the same stems into a pipe that the lame tool encodes at
// the same settings. Each round's ratio is ours / the peer's; the median, smallest and largest
// are printed, with each side's CPU time.
//
// Differences kept on purpose, each measured:
// - The program mixes its tracks at their own gain (0 dB here); "sox -m" scales each of n inputs
//   by 1/n unless told otherwise. The encoder's work depends on the level it is handed (the mix
//   24 dB down takes lame about twice as long), so the main row gives sox "-v 1" per input, the
//   program's mix, and the row "soxDefault" runs the plain "sox -m" as a user would type it.
// - Both sides decode the FLAC stems on every run: the program holds each stem's compressed
//   body and its read-ahead thread decodes it beside the render, which the encoder's thread
//   follows (three threads, where sox and lame are two processes; each side's CPU is printed).
//   Sox opens and reads the stems inside its clock, so each of our rounds loads the song first
//   ("LOAD_SONG", its waveform skipped: the page draws it apart from an export) and then
//   exports, both inside the clock.
// - Both sides write plain stereo: the program's encoder is set to it, and lame, which picks
//   joint stereo by itself at this rate, is given "-m s".
// - Lame alone on the program's mix already made: the encoder library's time through the tool's
//   own front end. Both sides encode with that library on one thread, so this is near the floor
//   of either side (each side's ratio to it is printed).
#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/engine/loading/SongFixture.h"
#include "tests/support/DesktopBeforeThreads.h"
#include "tests/support/TypedEventDecoder.h"
#include "../stretch/RoundRatios.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <functional>
#include <vector>

namespace
{
constexpr int kStems = 16;
constexpr double kSeconds = 300.0;

/** Kept between runs: its library holds the stems, made once. */
juce::File home() { return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-bench-export-home"); }

juce::File songFolder() { return corvantix::storage::getRoot().getChildFile ("Songs/bench"); }
juce::File stem (int k) { return songFolder().getChildFile ("stem" + juce::String (k) + ".flac"); }
juce::File exportFolder() { return corvantix::storage::getRoot().getChildFile ("exports"); }
juce::File peerFolder() { return home().getChildFile ("peer"); }

void makeStems()
{
    const auto done = songFolder().getChildFile ("complete");
    if (done.existsAsFile())
        return;
    for (int k = 0; k < kStems; ++k)
        fixture::writeFlac (stem (k), k, (juce::int64) (kSeconds * 44100));
    done.create();
}

/** The JSON text the page's bridge posts for one command. */
juce::String posted (const juce::var& payload)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("eventId", "toNative");
    o->setProperty ("payload", payload);
    return juce::JSON::toString (juce::var (o), true);
}

juce::String loadSongText()
{
    juce::Array<juce::var> tracks;
    for (int k = 0; k < kStems; ++k)
        tracks.add (maintest::message ("", { { "id", "t" + juce::String (k) }, { "url", stem (k).getFullPathName() }, { "instrumentType", "KEYS" } }));
    auto m = maintest::message ("LOAD_SONG", { { "songId", "bench" }, { "name", "Bench" }, { "tracks", tracks }, { "duration", kSeconds },
                                               { "skipPeaks", true } });
    return posted (m);
}

juce::String exportText (int round)
{
    return posted (maintest::message ("EXPORT_MIX", { { "songId", "bench" }, { "folder", exportFolder().getFullPathName() },
                                                      { "filename", "mix" + juce::String (round % 2) + ".mp3" }, { "format", "mp3" },
                                                      { "sourceStartTimeSec", 0.0 }, { "sourceEndTimeSec", kSeconds } }));
}

double cpuSeconds (const rusage& u)
{
    return (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec + 1e-6 * (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double ownCpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return cpuSeconds (u);
}

/** Runs a shell command line (a failing stage of a pipe fails it); its CPU seconds, those of
    the processes it waited for and no other child's, or -1 when it failed. */
double runTool (const juce::String& commandLine)
{
    const std::string command = commandLine.toStdString();
    const pid_t pid = fork();
    if (pid == 0)
    {
        execl ("/bin/bash", "bash", "-o", "pipefail", "-c", command.c_str(), (char*) nullptr);
        _exit (127);
    }
    int status = 0;
    rusage u {};
    if (pid < 0 || wait4 (pid, &status, 0, &u) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1;
    return cpuSeconds (u);
}

juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

/** The stems as sox's inputs, each at unity gain (the program's mix) or at sox's own 1/n. */
juce::String soxInputs (bool unity)
{
    juce::String inputs;
    for (int k = 0; k < kStems; ++k)
        inputs << (unity ? " -v 1 " : " ") << quoted (stem (k));
    return inputs;
}

/** The peer: sox mixing the stems into a pipe that lame encodes, both at once, as a user would
    run them (320 kbit/s, quality 2, plain stereo: the program's settings). */
juce::String soxMixIntoLame (bool unity)
{
    return "sox -m" + soxInputs (unity) + " -b 16 -t wav - | lame --quiet -m s -b 320 -q 2 - " + quoted (peerFolder().getChildFile ("sox-mix.mp3"));
}
juce::File premixed() { return peerFolder().getChildFile ("premixed-unity.wav"); }
juce::String lameAlone() { return "lame --quiet -m s -b 320 -q 2 " + quoted (premixed()) + " " + quoted (peerFolder().getChildFile ("lame-alone.mp3")); }

/** Reads the page's events as they arrive, each once (typed ones read back as the page
    would), until one that ends the wait: found() gives it. */
struct PageEvents
{
    using Ends = std::function<bool (const juce::String& action, const juce::var& event)>;
    explicit PageEvents (Ends endsTheWait) : ends (std::move (endsTheWait)) {}

    Ends ends;
    size_t seen = 0;
    juce::String action;

    bool found (const AppOnlyBrowser& browser)
    {
        const auto& events = browser.getEmittedEvents();
        for (; seen < events.size() && action.isEmpty(); ++seen)
        {
            const auto& e = events[seen];
            if (e.eventId != "fromNative")
                continue;
            auto event = e.payload;
            if (event.getProperty ("action", {}).toString() == "TYPED_BRIDGE_V1")
                event = typedtest::decodeEvent (e.payload.getProperty ("data", {}).toString());
            if (const auto name = event.getProperty ("action", {}).toString(); ends (name, event))
                action = name;
        }
        return action.isNotEmpty();
    }
};
} // namespace

static void BM_ProgramExportMp3BesideSoxIntoLame (benchmark::State& state)
{
    if (! maintest::saveVirtualSetup ("Virtual Stereo", "11", 44100, 512))
        return state.SkipWithError ("could not save the device setup");
    corvantix::modo_recordado::guardar ("player");
    makeStems();
    peerFolder().createDirectory();
    if (! premixed().existsAsFile() && runTool ("sox -m" + soxInputs (true) + " -b 16 " + quoted (premixed())) < 0)
        return state.SkipWithError ("sox failed");
    auto program = std::make_unique<MainComponent>();
    auto& browser = program->getWebBrowser();
    if (! pumpUntil ([&] { return program->getAudioEngine().isEngineReady() && program->getAudioEngine().getBackgroundLoader().isDone(); }, 60000))
        return state.SkipWithError ("engine did not start");
    const auto loadStart = juce::Time::getMillisecondCounterHiRes();
    browser.getHeadless()->injectPageMessage (loadSongText());
    if (! pumpUntil ([&] { return ! maintest::eventsOf (browser, "SESSION_LOADED").empty(); }, 600000))
        return state.SkipWithError ("song did not load");
    state.counters["song_load_ms"] = juce::Time::getMillisecondCounterHiRes() - loadStart;
    // The waveform the load starts (every stem read once more) is drawn before the first round.
    PageEvents peaks { [] (const juce::String& action, const juce::var& e) {
        return action == "DEBUG_LOG" && e.getProperty ("message", {}).toString().startsWith ("Async Peak Generation Complete");
    } };
    pumpUntil ([&] { return peaks.found (browser); }, 300000);

    int round = 0;
    std::vector<double> oursMs, peerMs, defaultMs, floorMs, oursCpu, peerCpu, defaultCpu;
    const auto ours = [&] {
        browser.clearEmittedEvents();
        PageEvents end { [] (const juce::String& action, const juce::var&) {
            return action == "EXPORT_MIX_COMPLETE" || action == "EXPORT_MIX_ERROR" || action == "EXPORT_MIX_CANCELLED";
        } };
        const auto text = exportText (round);
        PageEvents loaded { [] (const juce::String& action, const juce::var&) { return action == "SESSION_LOADED" || action == "TRACK_LOAD_ERROR"; } };
        const double cpu = ownCpuSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        browser.getHeadless()->injectPageMessage (loadSongText());
        pumpUntil ([&] { return loaded.found (browser); }, 600000);
        if (loaded.action != "SESSION_LOADED")
            state.SkipWithError ("song did not load");
        browser.getHeadless()->injectPageMessage (text);
        pumpUntil ([&] { return end.found (browser); }, 600000);
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        oursCpu.push_back (ownCpuSeconds() - cpu);
        if (end.action != "EXPORT_MIX_COMPLETE")
            state.SkipWithError ("export failed");
        oursMs.push_back (ms);
    };
    const auto tool = [&] (const juce::String& command, std::vector<double>& msOut, std::vector<double>* cpuOut) {
        return [&state, command, out = &msOut, cpuOut] {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const double cpu = runTool (command);
            out->push_back (juce::Time::getMillisecondCounterHiRes() - start);
            if (cpu < 0)
                state.SkipWithError ("sox or lame failed");
            if (cpuOut != nullptr)
                cpuOut->push_back (cpu);
        };
    };
    std::vector<std::function<void()>> sides { ours, tool (soxMixIntoLame (true), peerMs, &peerCpu), tool (soxMixIntoLame (false), defaultMs, &defaultCpu),
                                               tool (lameAlone(), floorMs, nullptr) };
    for (auto _ : state)
    {
        // Each side starts the round in turn.
        for (size_t k = 0; k < sides.size(); ++k)
            sides[(k + (size_t) round) % sides.size()]();
        std::printf ("round %d: ours %.0f ms (cpu %.0f), peer %.0f ms (cpu %.0f), soxDefault %.0f ms (cpu %.0f), lame alone %.0f ms | ratio %.3f, "
                     "soxDefault ratio %.3f\n",
                     round + 1, oursMs.back(), 1000 * oursCpu.back(), peerMs.back(), 1000 * peerCpu.back(), defaultMs.back(), 1000 * defaultCpu.back(),
                     floorMs.back(), oursMs.back() / peerMs.back(), oursMs.back() / defaultMs.back());
        std::fflush (stdout);
        ++round;
    }
    const auto perRound = [&] (const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            r.push_back (a[i] / b[i]);
        return r;
    };
    state.counters["ours_ms"] = median (oursMs);
    state.counters["peer_ms"] = median (peerMs);
    state.counters["soxDefault_ms"] = median (defaultMs);
    state.counters["lame_alone_ms"] = median (floorMs);
    state.counters["ours_cpu_ms"] = 1000 * median (oursCpu);
    state.counters["peer_cpu_ms"] = 1000 * median (peerCpu);
    ratioCounters (state, perRound (oursMs, peerMs));
    ratioCounters (state, perRound (oursMs, defaultMs), "soxDefault_");
    state.counters["ours_to_lame_alone"] = median (perRound (oursMs, floorMs));
    state.counters["peer_to_lame_alone"] = median (perRound (peerMs, floorMs));
    program->joinEngineStart();
    program.reset();
}
BENCHMARK (BM_ProgramExportMp3BesideSoxIntoLame)->Unit (benchmark::kMillisecond)->Iterations (7)->UseRealTime();

int main (int argc, char** argv)
{
    // A home of the benchmark's own, set before the framework reads it.
    home().createDirectory();
    setenv ("HOME", home().getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_MUSIC_DIR", home().getChildFile ("Music").getFullPathName().toRawUTF8(), 1);
    setenv ("CORVANTIX_DISCOVERY_SEND", "0", 1);
    setenv ("CORVANTIX_UPDATE_FEED_URL", "http://127.0.0.1:9", 0);
    benchmark::Initialize (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI gui;
    makeTheDesktopBeforeAnyThread();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
