// Importing a 300-second stereo file into the library's FLAC (44.1 kHz, 16 bits): the program's
// transcoder beside sox (resampling) and flac (no resampling) doing the same work on the same file.
#include "media/AppAudioFormats.h"
#include "media/Transcoder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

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

void runTranscoder (benchmark::State& state, int rate, int bits)
{
    const auto src = source (rate, bits);
    juce::AudioFormatManager formats;
    corvantix::registerAppAudioFormats (formats);
    juce::WaitableEvent done;
    bool ok = false;
    corvantix::media::Transcoder transcoder (
        formats,
        [&] (const juce::var& m) {
            if (m["action"].toString() == "TRANSCODE_COMPLETE")
            {
                ok = (bool) m["transcoded"];
                done.signal();
            }
        },
        [] { return folder().getChildFile ("root"); });
    int n = 0;
    for (auto _ : state)
    {
        corvantix::media::TranscodeJob job;
        job.id = juce::String (n);
        job.trackId = "t" + juce::String (n++);
        job.filename = src.getFileName();
        job.sourcePath = src.getFullPathName();
        transcoder.enqueue (std::move (job));
        done.wait (-1);
        if (! ok)
            state.SkipWithError ("transcode failed");
    }
    folder().getChildFile ("root").deleteRecursively();
}

void runTool (benchmark::State& state, const juce::String& command)
{
    for (auto _ : state)
        if (std::system (command.toRawUTF8()) != 0)
            state.SkipWithError ("tool failed");
}

void BM_Transcoder_48k24 (benchmark::State& state) { runTranscoder (state, 48000, 24); }
void BM_SoxFlac_48k24 (benchmark::State& state)
{
    runTool (state, "sox '" + source (48000, 24).getFullPathName() + "' -r 44100 -b 16 -C 5 '" + folder().getChildFile ("sox.flac").getFullPathName() + "'");
}
void BM_Transcoder_44k16 (benchmark::State& state) { runTranscoder (state, 44100, 16); }
void BM_Flac_44k16 (benchmark::State& state)
{
    runTool (state, "flac -s -f -5 -o '" + folder().getChildFile ("flac.flac").getFullPathName() + "' '" + source (44100, 16).getFullPathName() + "'");
}
} // namespace

BENCHMARK (BM_Transcoder_48k24)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_SoxFlac_48k24)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_Transcoder_44k16)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_Flac_44k16)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
