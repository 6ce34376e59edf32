// Exporting a 16-stem, 300-second song to MP3 (CBR 320, quality 2): the program's offline render
// through its own graph and LAME, beside sox mixing the same stems into a pipe that the lame tool
// encodes, in interleaved rounds.
#include "engine/AudioEngine.h"
#include "tests/support/EngineParts.h"
#include "engine/export/MixExport.h"
#include "engine/song/Song.h"
#include "../../tests/engine/loading/SongFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int kStems = 16;
constexpr double kSeconds = 300.0;

juce::File folder() { return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-bench-export"); }
juce::File stem (int k) { return folder().getChildFile ("stem" + juce::String (k) + ".flac"); }

void makeStems()
{
    folder().createDirectory();
    for (int k = 0; k < kStems; ++k)
        if (! stem (k).existsAsFile())
            fixture::writeFlac (stem (k), k, (juce::int64) (kSeconds * 44100));
}

juce::var loadRequest()
{
    juce::Array<juce::var> tracks;
    for (int k = 0; k < kStems; ++k)
    {
        juce::DynamicObject::Ptr t = new juce::DynamicObject();
        t->setProperty ("id", "t" + juce::String (k));
        t->setProperty ("url", stem (k).getFullPathName());
        t->setProperty ("instrumentType", "KEYS");
        tracks.add (juce::var (t.get()));
    }
    juce::DynamicObject::Ptr m = new juce::DynamicObject();
    m->setProperty ("action", "LOAD_SONG");
    m->setProperty ("songId", "bench");
    m->setProperty ("tracks", tracks);
    m->setProperty ("duration", kSeconds);
    return juce::var (m.get());
}
} // namespace

/** The peer's command: sox mixing the stems into a pipe that the lame tool encodes, both at
    once, as a user would run them (320 kbit/s, quality 2, the program's own settings). */
static juce::String soxMixIntoLame()
{
    juce::String inputs;
    for (int k = 0; k < kStems; ++k)
        inputs << " '" << stem (k).getFullPathName() << "'";
    const auto mp3 = folder().getChildFile ("sox-mix.mp3").getFullPathName();
    return "bash -c \"set -o pipefail; sox -m" + inputs + " -b 16 -t wav - | lame --quiet -b 320 -q 2 - '" + mp3 + "'\"";
}

/** Rounds of the program's export and the peer's, turn by turn with the order swapped every
    round; each round's ratio ours / peer, and their median, smallest and largest. */
static void BM_ProgramExportMp3BesideSoxIntoLame (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    makeStems();
    AudioEngine engine { engineParts() };
    bool done = false, ok = false;
    engine.eventCallback = [&] (const juce::String&, const juce::var& m) {
        const auto action = m["action"].toString();
        if (action == "EXPORT_MIX_COMPLETE" || action == "EXPORT_MIX_ERROR" || action == "EXPORT_MIX_CANCELLED")
        {
            done = true;
            ok = action == "EXPORT_MIX_COMPLETE";
        }
    };
    engine.getSong().loadSession (loadRequest());
    if (! fixture::pumpUntil ([&] { return engine.getSong().isSessionReady(); }, 600000))
        state.SkipWithError ("song did not load");
    const auto peer = soxMixIntoLame();
    const auto ours = [&] {
        corvantix::mixexport::Job job;
        job.destinationPath = folder().getChildFile ("program.mp3").getFullPathName();
        job.format = "mp3";
        job.sourceStart = 0;
        job.sourceEnd = kSeconds;
        done = false;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        engine.getMixExport().start (std::move (job));
        fixture::pumpUntil ([&] { return done; }, 600000);
        if (! ok)
            state.SkipWithError ("export failed");
        return juce::Time::getMillisecondCounterHiRes() - start;
    };
    const auto theirs = [&] {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (std::system (peer.toRawUTF8()) != 0)
            state.SkipWithError ("sox or lame failed");
        return juce::Time::getMillisecondCounterHiRes() - start;
    };
    std::vector<double> ratios, oursMs, peerMs;
    for (auto _ : state)
    {
        const bool oursFirst = ratios.size() % 2 == 0;
        const double a = oursFirst ? ours() : theirs();
        const double b = oursFirst ? theirs() : ours();
        oursMs.push_back (oursFirst ? a : b);
        peerMs.push_back (oursFirst ? b : a);
        ratios.push_back (oursMs.back() / peerMs.back());
    }
    const auto median = [] (std::vector<double> v) { std::sort (v.begin(), v.end()); return v.empty() ? 0.0 : v[v.size() / 2]; };
    state.counters["ours_ms"] = median (oursMs);
    state.counters["peer_ms"] = median (peerMs);
    state.counters["ratio_median"] = median (ratios);
    state.counters["ratio_min"] = ratios.empty() ? 0.0 : *std::min_element (ratios.begin(), ratios.end());
    state.counters["ratio_max"] = ratios.empty() ? 0.0 : *std::max_element (ratios.begin(), ratios.end());
}
BENCHMARK (BM_ProgramExportMp3BesideSoxIntoLame)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

BENCHMARK_MAIN();
