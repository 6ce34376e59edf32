// Practice mode on 16 stereo tracks at 128-frame blocks, paced in real time for 60 s: the
// share of the block's time budget the audio callback spends copying from the rings, and
// whether the three producer threads keep the rings ahead (underrun frames).
#include "engine/stretch/PracticeStretchSource.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
juce::File stemFile (int k)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-practice-bench");
    dir.createDirectory();
    const auto f = dir.getChildFile ("stem" + juce::String (k) + ".wav");
    if (f.existsAsFile())
        return f;
    const int frames = 70 * 44100;
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.2f * (float) std::sin (2 * M_PI * (100.0 + 37.0 * k + 50.0 * c) * i / 44100.0));
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), 44100, 2, 16, {}, 0));
    w->writeFromAudioSampleBuffer (b, 0, frames);
    return f;
}

void PracticeSixteenStereoTracks (benchmark::State& state)
{
    constexpr int block = 128, tracks = 16;
    const double seconds = (double) state.range (0);
    auto workers = std::make_shared<corvantix::stretch::PracticeStretchWorkers> (3);
    std::vector<std::unique_ptr<corvantix::stretch::PracticeStretchSource>> sources;
    for (int k = 0; k < tracks; ++k)
    {
        std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (stemFile (k).createInputStream().release(), true));
        sources.push_back (std::make_unique<corvantix::stretch::PracticeStretchSource> (std::move (r),
            corvantix::audio::ParametrosDeEstirado { 0.9, 2.0f, false, false }, workers));
        sources.back()->setNextReadPosition (0);
    }
    // The player starts once the rings have their first second, as after a seek.
    for (auto& s : sources)
        while (! s->isFilledAhead (44100))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

    juce::AudioBuffer<float> buffer (2, block);
    const double budget = block / 44100.0;
    double busy = 0, worst = 0;
    long blocks = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const long total = (long) (seconds * 44100 / block);
        for (blocks = 0; blocks < total; ++blocks)
        {
            const auto t0 = std::chrono::steady_clock::now();
            for (auto& s : sources)
                s->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, block));
            const double spent = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            busy += spent;
            worst = std::max (worst, spent);
            std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) (blocks + 1) * budget));
        }
    }
    juce::int64 underruns = 0;
    for (auto& s : sources)
        underruns += s->getUnderrunFrames();
    state.counters["callbackShare%"] = 100.0 * busy / ((double) blocks * budget);
    state.counters["worstBlock%"] = 100.0 * worst / budget;
    state.counters["underrunFrames"] = (double) underruns;
}
} // namespace

BENCHMARK (PracticeSixteenStereoTracks)->Arg (60)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
