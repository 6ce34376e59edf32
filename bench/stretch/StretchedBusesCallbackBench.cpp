// The audio callback's own CPU time per 128-frame block at 48 kHz with N buses at a live tempo
// (+8 %), beside the floor: a plain loop mixing the same N stereo tracks, already float, into a
// block. The live tempo is stretched ahead on the worker threads into rings, and the callback
// (the router over the sixteen group buses, each track through its gain and tap) only reads
// them; it is paced in real time so the workers keep up as they do on stage. Each round plays
// two seconds; the figure is the median of the per-round ratios callback / floor, with their
// min and max, the blocks whose callback CPU time went past the block's own duration, and the
// cores the workers and the callback took together.
// For comparison, the road this replaces: the same buses stretched by their own stage inside
// the callback (a few hundred blocks, unpaced).
//   corvantix-stretched-buses-callback-bench [rounds]
#include "CpuClocks.h"
#include "RoundRatios.h"
#include "ToneStems.h"
#include "RouterRig.h"
#include "engine/loading/TrackStream.h"
#include "engine/stretch/PracticeStretchSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000;
constexpr int kBlock = 128, kStemSeconds = 30;
constexpr double kSpeed = 1.08;

double threadCpuMicros() { return 1e6 * threadCpuSeconds(); }

float toneAt (int k, int ch, juce::int64 i)
{
    return 0.05f * (float) std::sin (2 * M_PI * (110.0 + 31.0 * k + 47.0 * ch) * (double) i / kRate);
}

juce::File stemFile (int k)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-stretched-buses-bench");
    return toneStem (folder, k, kStemSeconds, kRate, [k] (int ch, juce::int64 i) { return toneAt (k, ch, i); });
}

[[gnu::noinline]] void mixFloorBlock (const std::vector<std::vector<float>>& data, int tracks, juce::int64 p, juce::AudioBuffer<float>& out)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        float* dst = out.getWritePointer (ch);
        std::fill (dst, dst + kBlock, 0.0f);
        for (int t = 0; t < tracks; ++t)
        {
            const float* src = data[(size_t) (2 * t + ch)].data() + p;
            for (int i = 0; i < kBlock; ++i)
                dst[i] += src[i];
        }
    }
}

struct Round { double callback = 0, floor = 0; int over = 0; };

void liveBuses (int n, int rounds, int blocksPerRound)
{
    RouterRig rig (0, kRate, kRate);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto workers = std::make_shared<corvantix::stretch::PracticeStretchWorkers> (3);
    std::vector<std::unique_ptr<TrackStream>> tracks;
    std::vector<corvantix::stretch::PracticeStretchSource*> live;
    for (int k = 0; k < n; ++k)
    {
        auto t = std::make_unique<TrackStream>();
        auto s = std::make_unique<corvantix::stretch::PracticeStretchSource> (
            std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (stemFile (k))), corvantix::audio::ParametrosDeEstirado { kSpeed, 0.0f, false, false, true }, workers);
        live.push_back (s.get());
        t->source = std::move (s);
        t->gainStage = std::make_unique<SmoothedGainAudioSource> (t->source.get());
        corvantix::loading::armarLaSalidaDeLaPista (*t);
        rig.buses[(size_t) (2 + k % 14)]->mixer.addInputSource (t->tap.get());
        tracks.push_back (std::move (t));
    }
    rig.prepare (kBlock);
    rig.transport.setNextReadPosition (0);
    for (auto* s : live)
        while (! s->isReadyAt (0, (juce::int64) kRate / 2))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    rig.transport.start();

    std::vector<std::vector<float>> data ((size_t) n * 2, std::vector<float> ((size_t) (kRate * 4)));
    for (int k = 0; k < n; ++k)
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < data[0].size(); ++i)
                data[(size_t) (2 * k + ch)][i] = toneAt (k, ch, (juce::int64) i);

    juce::AudioBuffer<float> out (2, kBlock);
    const double budget = 1e6 * kBlock / kRate;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (kBlock / kRate));
    std::vector<double> ratios, perBlock;
    int over = 0;
    juce::int64 p = 0;
    double cores = 0;
    for (int r = 0; r < rounds; ++r)
    {
        Round round;
        auto next = std::chrono::steady_clock::now();
        const auto wall0 = next;
        const double process0 = processCpuSeconds();
        for (int b = 0; b < blocksPerRound; ++b)
        {
            std::this_thread::sleep_until (next);
            next += period;
            out.clear();
            const double t0 = threadCpuMicros();
            rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, kBlock));
            const double spent = threadCpuMicros() - t0;
            round.callback += spent;
            round.over += spent > budget ? 1 : 0;
        }
        // The workers and the callback together, in cores, while the round played.
        cores += (processCpuSeconds() - process0) / std::chrono::duration<double> (std::chrono::steady_clock::now() - wall0).count() / rounds;
        const double f0 = threadCpuMicros();
        for (int b = 0; b < blocksPerRound; ++b)
        {
            if (p + kBlock > (juce::int64) data[0].size())
                p = 0;
            mixFloorBlock (data, n, p, out);
            p += kBlock;
        }
        round.floor = threadCpuMicros() - f0;
        ratios.push_back (round.floor > 0 ? round.callback / round.floor : 0.0);
        perBlock.push_back (round.callback / blocksPerRound);
        over += round.over;
    }
    juce::int64 underruns = 0;
    for (auto* s : live)
        underruns += s->getUnderrunFrames();
    std::printf ("%-26s buses=%2d  callback CPU/block median %7.1f us (%4.1f%% of %.0f us)  callback/floor median %6.2f min %6.2f max %6.2f  "
                 "blocks over their block %d  underrun frames %lld  workers %d using %.2f cores\n",
                 "stretched ahead (rings)", n, median (perBlock), 100.0 * median (perBlock) / budget, budget, median (ratios),
                 *std::min_element (ratios.begin(), ratios.end()), *std::max_element (ratios.begin(), ratios.end()), over, (long long) underruns,
                 workers->getNumThreads(), cores);
    rig.transport.stop();
    for (size_t k = 0; k < tracks.size(); ++k)
        rig.buses[2 + k % 14]->mixer.removeInputSource (tracks[k]->tap.get());
}

void busStagesInTheCallback (int n, int blocks)
{
    RouterRig rig (1, kRate, kRate);
    for (int b = 0; b < 16; ++b)
        if (b >= 2 && b < 2 + n)
        {
            rig.buses[(size_t) b]->stretch->setTempoRatio ((float) kSpeed);
            rig.buses[(size_t) b]->stretch->setBypass (false);
        }
    rig.prepare (kBlock);
    rig.transport.start();
    juce::AudioBuffer<float> out (2, kBlock);
    const double budget = 1e6 * kBlock / kRate;
    std::vector<double> perBlock;
    for (int b = 0; b < blocks; ++b)
    {
        out.clear();
        const double t0 = threadCpuMicros();
        rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, kBlock));
        perBlock.push_back (threadCpuMicros() - t0);
    }
    double sum = 0;
    for (double v : perBlock)
        sum += v;
    std::printf ("%-26s buses=%2d  callback CPU/block mean   %7.1f us (%4.0f%% of %.0f us)\n", "bus stage in the callback", n, sum / blocks,
                 100.0 * sum / blocks / budget, budget);
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (3, std::atoi (argv[1])) : 7;
    std::printf ("48 kHz, %d-frame blocks, tempo x%.2f; %d rounds of 2 s each\n", kBlock, kSpeed, rounds);
    for (const int n : { 4, 8, 16 })
        liveBuses (n, rounds, (int) (2.0 * kRate / kBlock));
    for (const int n : { 4, 8, 14 })
        busStagesInTheCallback (n, 300);
    return 0;
}
