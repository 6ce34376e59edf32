// Offline tempo renders against `rubberband -3` (the stretch library's own command-line tool)
// on the same files and machine: one 300 s stereo file at ratio 1.1, and a 16-stem song
// rendered on the workers against the tool run 16 times in parallel.
#include "engine/stretch/OfflineStretchJobs.h"
#include "engine/stretch/OfflineStretchProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>
#include <vector>

using corvantix::stretch::OfflineStretchProcessor;

namespace
{
const juce::File& folder()
{
    static const juce::File f = [] {
        auto d = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-stretch-bench");
        d.createDirectory();
        return d;
    }();
    return f;
}

/** Music-like stereo: chords, a beat of noise bursts and different channels, so that neither
    the identical-channel shortcut nor the silence skip makes the work smaller. */
juce::File stem (const juce::String& name, double seconds, int seed)
{
    const auto f = folder().getChildFile (name);
    if (f.existsAsFile())
        return f;
    const int frames = (int) (seconds * 44100);
    juce::AudioBuffer<float> b (2, frames);
    juce::Random random (seed);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / 44100.0;
        const double beat = std::fmod (t, 0.5);
        const float hit = beat < 0.03 ? (float) (random.nextFloat() * 2 - 1) * (float) (1.0 - beat / 0.03) : 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            const double base = 110.0 * (1 + seed % 5) * (c == 0 ? 1.0 : 1.5);
            b.setSample (c, i, 0.2f * (float) (std::sin (2 * M_PI * base * t) + 0.5 * std::sin (2 * M_PI * base * 1.25 * t)) + 0.3f * hit);
        }
    }
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), 44100, 2, 16, {}, 0));
    w->writeFromAudioSampleBuffer (b, 0, frames);
    return f;
}

bool renderOurs (const juce::File& source, const juce::File& out)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (source.createInputStream().release(), true));
    out.deleteFile();
    return OfflineStretchProcessor::renderStretchedToFile (*reader, out, 1.1, 0.0f, 44100, corvantix::audio::perfilPorOmisionPara (44100),
                                                            nullptr, {}, {}, nullptr)
        == OfflineStretchProcessor::rendered;
}

bool runTool (const juce::File& source, const juce::File& out)
{
    juce::ChildProcess p;
    // -t is the time ratio: output duration over input duration.
    if (! p.start (juce::StringArray { "rubberband", "-3", "-q", "-t", "0.9090909090909091", source.getFullPathName(), out.getFullPathName() },
                   0))
        return false;
    return p.waitForProcessToFinish (600000) && p.getExitCode() == 0;
}

void RenderOneFile (benchmark::State& state)
{
    const auto source = stem ("long.wav", 300, 1);
    const auto out = folder().getChildFile ("ours.flac");
    for (auto _ : state)
        if (! renderOurs (source, out))
            state.SkipWithError ("render failed");
    state.counters["xRealTime"] = benchmark::Counter (300.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void ToolOneFile (benchmark::State& state)
{
    const auto source = stem ("long.wav", 300, 1);
    const auto out = folder().getChildFile ("tool.wav");
    for (auto _ : state)
        if (! runTool (source, out))
            state.SkipWithError ("rubberband command failed (is rubberband-cli installed?)");
    state.counters["xRealTime"] = benchmark::Counter (300.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

std::vector<juce::File> sixteenStems()
{
    std::vector<juce::File> stems;
    for (int k = 0; k < 16; ++k)
        stems.push_back (stem ("stem" + juce::String (k) + ".wav", 60, 10 + k));
    return stems;
}

/** Runs work (k) for k in 0..15 on threads, as many at a time as threads. */
void inParallel (int threads, const std::function<void (int)>& work)
{
    std::atomic<int> next { 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([&] { for (int k; (k = next.fetch_add (1)) < 16;) work (k); });
    for (auto& t : pool)
        t.join();
}

void SixteenStemsOnTheWorkers (benchmark::State& state)
{
    const auto stems = sixteenStems();
    const int workers = corvantix::stretch::OfflineStretchJobs::workersFor (16);
    for (auto _ : state)
        inParallel (workers, [&] (int k) { renderOurs (stems[(size_t) k], folder().getChildFile ("o" + juce::String (k) + ".flac")); });
    state.counters["workers"] = workers;
}

void SixteenToolRunsInParallel (benchmark::State& state)
{
    const auto stems = sixteenStems();
    for (auto _ : state)
        inParallel (16, [&] (int k) { runTool (stems[(size_t) k], folder().getChildFile ("t" + juce::String (k) + ".wav")); });
}
} // namespace

BENCHMARK (RenderOneFile)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
BENCHMARK (ToolOneFile)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
BENCHMARK (SixteenStemsOnTheWorkers)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
BENCHMARK (SixteenToolRunsInParallel)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
