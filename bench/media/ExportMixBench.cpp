// Exporting a 16-stem, 300-second song to MP3 (CBR 320): the program's offline render through its
// own graph and LAME, beside sox mixing the same stems and the lame tool encoding the mix.
#include "engine/AudioEngine.h"
#include "tests/support/EngineParts.h"
#include "engine/export/MixExport.h"
#include "engine/song/Song.h"
#include "../../tests/engine/loading/SongFixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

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

static void BM_ProgramExportMp3 (benchmark::State& state)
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
    for (auto _ : state)
    {
        corvantix::mixexport::Job job;
        job.destinationPath = folder().getChildFile ("program.mp3").getFullPathName();
        job.format = "mp3";
        job.sourceStart = 0;
        job.sourceEnd = kSeconds;
        done = false;
        engine.getMixExport().start (std::move (job));
        fixture::pumpUntil ([&] { return done; }, 600000);
        if (! ok)
            state.SkipWithError ("export failed");
    }
}
BENCHMARK (BM_ProgramExportMp3)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

static void BM_SoxMixAndLame (benchmark::State& state)
{
    makeStems();
    juce::String inputs;
    for (int k = 0; k < kStems; ++k)
        inputs << " '" << stem (k).getFullPathName() << "'";
    const auto wav = folder().getChildFile ("sox-mix.wav").getFullPathName();
    const auto mp3 = folder().getChildFile ("sox-mix.mp3").getFullPathName();
    const juce::String cmd = "sox -m" + inputs + " -b 16 '" + wav + "' && lame --quiet -b 320 -q 2 '" + wav + "' '" + mp3 + "'";
    for (auto _ : state)
        if (std::system (cmd.toRawUTF8()) != 0)
            state.SkipWithError ("sox or lame failed");
}
BENCHMARK (BM_SoxMixAndLame)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

BENCHMARK_MAIN();
