// The work a loop turn costs a song's live tempo: N stereo tracks at 48 kHz stretched with the
// long window at speed 1.08, looping source seconds 20-28 (as the soak does), played in real time
// at 128-frame blocks the way the loop source plays them (a block split at the loop's end). The
// workers' CPU (the process's less the thread standing in for the callback) is taken every 50 ms:
//  - one track alone: a seed's CPU and the CPU per second of audio made, for scale, with the long
//    window and with practice's;
//  - per turn: the workers' CPU in the second after the turn beside a quiet second mid-loop, the
//    busiest 100 ms in cores, and per track the CPU the turn adds;
//  - silent frames, turns that found their audio ready, and the threads at the start and the end
//    (the engine's look at busy threads is taken every 50 ms, as its timer does).
//   corvantix-live-loop-turn-bench [tracks] [turns]
#include "CpuClocks.h"
#include "ToneStems.h"
#include "engine/stretch/PracticeStretchSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000, kSpeed = 1.08;
constexpr int kBlock = 128, kStemSeconds = 40;
constexpr double kLoopStart = 20.0, kLoopEnd = 28.0;

juce::File stemFile (int k)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-live-loop-turn-bench");
    return toneStem (folder, k, kStemSeconds, kRate, [k] (int ch, juce::int64 i) {
        const double t = (double) i / kRate;
        // A tone with a beat's burst on it, so the stretcher has transients to keep.
        const double burst = std::fmod (t, 0.5) < 0.01 ? 0.3 : 0.0;
        return (float) ((0.05 + burst) * std::sin (2 * M_PI * (110.0 + 31.0 * k + 47.0 * ch) * t));
    });
}

std::unique_ptr<juce::AudioFormatReader> open (int k)
{
    return std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (stemFile (k).createInputStream().release(), true));
}

const corvantix::audio::ParametrosDeEstirado kLive { kSpeed, 0.0f, false, false, true };

void oneTrackAlone (const corvantix::audio::ParametrosDeEstirado& params, const char* name)
{
    auto reader = open (0);
    corvantix::audio::ProductorDeEstirado producer (2, kRate, reader->lengthInSamples,
        [&reader] (float* const* dst, int64_t start, int n) { return reader->read (dst, 2, start, n) ? n : -1; });
    std::vector<std::vector<float>> out (2, std::vector<float> (1024));
    float* ptrs[2] = { out[0].data(), out[1].data() };
    double seedCpu = 0;
    const int seeds = 8;
    for (int k = 0; k < seeds; ++k)
    {
        const double t0 = threadCpuSeconds();
        producer.seed ((juce::int64) ((kLoopStart + k) * kRate / kSpeed), params);
        seedCpu += threadCpuSeconds() - t0;
    }
    const double t0 = threadCpuSeconds();
    const int chunks = (int) (4 * kRate / 1024);
    for (int k = 0; k < chunks; ++k)
        producer.produce (ptrs, 1024);
    const double perSecond = (threadCpuSeconds() - t0) / (chunks * 1024 / kRate);
    std::printf ("one track, %s: seed %.1f ms CPU (latency %d frames, preroll %d) | %.3f s CPU per second of audio | 2 s of ring %.0f ms\n", name,
                 1000.0 * seedCpu / seeds, producer.latency(), producer.prerollFrames(), perSecond, 2000.0 * perSecond);
}

void turns (int tracks, int turnsWanted)
{
    auto workers = std::make_shared<corvantix::stretch::PracticeStretchWorkers> (3);
    std::vector<std::unique_ptr<corvantix::stretch::PracticeStretchSource>> live;
    const auto loopStart = (juce::int64) std::llround (kLoopStart * kRate / kSpeed);
    const auto loopEnd = (juce::int64) std::llround (kLoopEnd * kRate / kSpeed);
    for (int k = 0; k < tracks; ++k)
    {
        live.push_back (std::make_unique<corvantix::stretch::PracticeStretchSource> (open (k), kLive, workers));
        live.back()->setNextReadPosition (loopStart);
        live.back()->setLoopStart (loopStart, true, loopEnd);
    }
    // Started where the loop starts, once every track is ready there.
    for (int spin = 0; spin < 20000 && ! std::all_of (live.begin(), live.end(), [] (auto& s) { return s->isFilledAhead (12000); }); ++spin)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const int threadsAtStart = workers->getNumThreads();
    juce::AudioBuffer<float> block (2, kBlock);
    const int perSlice = (int) (0.05 * kRate / kBlock);
    const auto loopBlocks = (double) (loopEnd - loopStart) / kBlock;
    const int total = (int) ((turnsWanted + 0.5) * loopBlocks);
    std::vector<double> cpu;   // the workers' CPU at the start of each slice
    std::vector<int> turnSlices;
    juce::int64 pos = loopStart;
    const auto started = std::chrono::steady_clock::now();
    const double own0 = threadCpuSeconds(), all0 = processCpuSeconds();
    for (int b = 0; b < total; ++b)
    {
        std::this_thread::sleep_until (started + std::chrono::microseconds ((juce::int64) (1e6 * kBlock * b / kRate)));
        if (b % perSlice == 0)
        {
            cpu.push_back ((processCpuSeconds() - all0) - (threadCpuSeconds() - own0));
            workers->growWhenBusy();   // as the engine's timer looks
        }
        const int first = (int) std::min<juce::int64> (kBlock, loopEnd - pos);
        for (auto& s : live)
        {
            s->getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, first));
            if (first < kBlock)
            {
                s->setNextReadPosition (loopStart);
                s->getNextAudioBlock (juce::AudioSourceChannelInfo (&block, first, kBlock - first));
            }
        }
        pos += kBlock;
        if (first < kBlock)
        {
            pos = loopStart + (kBlock - first);
            turnSlices.push_back ((int) cpu.size());
        }
    }
    const int second = (int) (1.0 / 0.05);
    auto between = [&] (int a, int z) { return cpu[(size_t) std::min (z, (int) cpu.size() - 1)] - cpu[(size_t) std::min (a, (int) cpu.size() - 1)]; };
    std::printf ("%d tracks, %d threads at the start, %d at the end\n", tracks, threadsAtStart, workers->getNumThreads());
    std::printf ("turn  cpu_1s_after  cpu_1s_mid  peak_100ms_cores  added_per_track_ms\n");
    for (size_t t = 0; t < turnSlices.size(); ++t)
    {
        const int at = turnSlices[t] - 1;
        const int mid = at + (int) (loopBlocks / perSlice / 2);
        double peak = 0;
        for (int s = at; s + 2 <= at + second; ++s)
            peak = std::max (peak, between (s, s + 2) / 0.1);
        const double after = between (at, at + second), quiet = between (mid, mid + second);
        std::printf ("%4zu  %10.3f s  %8.3f s  %16.2f  %18.1f\n", t + 1, after, quiet, peak, 1000.0 * (after - quiet) / tracks);
    }
    juce::int64 silent = 0, ready = 0, unready = 0, seeds = 0;
    for (auto& s : live)
    {
        silent += s->getUnderrunFrames();
        ready += s->getLoopTurnsReady();
        unready += s->getLoopTurnsUnready();
        seeds += s->getSeeds();
    }
    std::printf ("silent frames %lld | turns ready %lld, unready %lld | seeds %lld | whole run: workers %.2f cores\n", (long long) silent,
                 (long long) ready, (long long) unready, (long long) seeds, cpu.back() / (total * kBlock / kRate));
}
} // namespace

int main (int argc, char** argv)
{
    const int tracks = argc > 1 ? std::max (1, std::atoi (argv[1])) : 16;
    const int count = argc > 2 ? std::max (1, std::atoi (argv[2])) : 4;
    oneTrackAlone (kLive, "long window (a song's live tempo)");
    oneTrackAlone ({ kSpeed, 0.0f, false, false, false }, "practice's window");
    turns (tracks, count);
    return 0;
}
