// The analysis jobs beside the standard tools for the same work: waveform peaks of ten FLAC
// stems against "flac -d" of the same files, mix loudness against ffmpeg's ebur128 filter,
// a fingerprint of 20 minutes and the offset search over a 15 s window.
// The stem and loudness lengths are arguments in minutes (raise them to 60 for the hour-long
// figures; the fixtures are generated once in the temporary folder). The two loudness pairs
// also run as interleaved rounds, the order turned every round, each round's figures printed
// with the median, min and max of the per-round ratios (ours / ffmpeg's).
#include "analysis/Fingerprint.h"
#include "analysis/LoudnessJobs.h"
#include "analysis/PeakGeneration.h"
#include "analysis/ReaderWalk.h"
#include "analysis/TimelineOffset.h"
#include "media/AppAudioFormats.h"
#include "../stretch/RoundRatios.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Gives the path of one FLAC fixture and makes it with sox on first use. Index and length are both
// in the name, so stem (2, 5) is stem2-5min.flac, a 184 Hz sine (110 + 37 * 2) of 300 seconds, and
// a run at another length gets files of its own. The benchmarks call it before their timed loops,
// so making a fixture is not counted.
fs::path stem (int index, int minutes)
{
    const auto dir = fs::temp_directory_path() / "cx-bench-analysis";
    fs::create_directories (dir);
    const auto f = dir / ("stem" + std::to_string (index) + "-" + std::to_string (minutes) + "min.flac");
    if (! fs::exists (f))
    {
        const auto cmd = "sox -n -r 44100 -c 2 -b 16 '" + f.string() + "' synth " + std::to_string (minutes * 60) + " sine "
                         + std::to_string (110 + 37 * index) + " tremolo 3 60 synth " + std::to_string (minutes * 60)
                         + " brownnoise amod 0.5 30 gain -12";
        // No benchmark state is at hand here to carry an error, so a failing sox ends the whole
        // run.
        if (std::system (cmd.c_str()) != 0)
            std::abort();
    }
    return f;
}

// Times the waveform peaks of ten stems. The track list is built once, outside the loop, while the
// readers are opened through the callback handed to computePeaksFromTracks.
void BM_PeaksOfTenStems (benchmark::State& state)
{
    const int minutes = (int) state.range (0);
    juce::AudioFormatManager formats;
    corvantix::registerAppAudioFormats (formats);
    juce::Array<juce::var> tracks;
    for (int i = 0; i < 10; ++i)
    {
        // The juce::var made below holds the object by reference count, so it is freed with the
        // array and needs no delete.
        auto* o = new juce::DynamicObject();
        o->setProperty ("url", juce::String (stem (i, minutes).string()));
        o->setProperty ("instrumentType", "KEYS");
        tracks.add (juce::var (o));
    }
    for (auto _ : state)
    {
        const auto r = corvantix::analysis::computePeaksFromTracks (
            tracks, 800, 0.0, [&] (const juce::String& url) { return corvantix::analysis::openReaderFromDisk (url, formats); },
            [] { return false; }, [] (const juce::String&) {});
        benchmark::DoNotOptimize (r.peaks.data());
    }
}
BENCHMARK (BM_PeaksOfTenStems)->Arg (5)->Unit (benchmark::kMillisecond)->UseRealTime();

// The peer of the peaks job: a single flac process is given all ten files and its samples are
// thrown away. The time includes starting the shell and the process.
void BM_FlacDecodeOfTenStems (benchmark::State& state)
{
    std::string cmd = "flac -d -s -c";
    for (int i = 0; i < 10; ++i)
        cmd += " '" + stem (i, (int) state.range (0)).string() + "'";
    cmd += " > /dev/null";
    for (auto _ : state)
        if (std::system (cmd.c_str()) != 0)
            state.SkipWithError ("flac failed");
}
// Wall time is what counts here: the work is done in a child process, whose CPU time the
// benchmark's own CPU clock does not see.
BENCHMARK (BM_FlacDecodeOfTenStems)->Arg (5)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_MixLoudness (benchmark::State& state)
{
    const auto f = stem (0, (int) state.range (0));
    for (auto _ : state)
    {
        const auto r = corvantix::analysis::medirLaMezcla ("b", { { juce::String (f.string()), 1.0f } }, [] { return false; });
        benchmark::DoNotOptimize (r);
    }
}
BENCHMARK (BM_MixLoudness)->Arg (10)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegEbur128 (benchmark::State& state)
{
    // The null output makes ffmpeg decode and filter the whole file without encoding or writing a
    // result.
    const auto cmd = "ffmpeg -nostats -hide_banner -loglevel error -i '" + stem (0, (int) state.range (0)).string() + "' -af ebur128 -f null -";
    for (auto _ : state)
        if (std::system (cmd.c_str()) != 0)
            state.SkipWithError ("ffmpeg failed");
}
// The argument has to match the one of BM_MixLoudness, so that both read the same stem 0 fixture.
BENCHMARK (BM_FfmpegEbur128)->Arg (10)->Unit (benchmark::kMillisecond)->UseRealTime();

// The loudness of a 16-stem song mixed at its gains, beside ffmpeg mixing the same files and
// measuring the sum (amix without its level normalisation, so both measure the plain sum).
constexpr int kMixStems = 16;

void BM_MixLoudnessOf16Stems (benchmark::State& state)
{
    std::vector<corvantix::analysis::StemDeMezcla> stems;
    for (int i = 0; i < kMixStems; ++i)
        stems.push_back ({ juce::String (stem (i, (int) state.range (0)).string()), 1.0f });
    for (auto _ : state)
    {
        const auto r = corvantix::analysis::medirLaMezcla ("b", stems, [] { return false; });
        benchmark::DoNotOptimize (r);
        // The counters are set again on each iteration, so the report shows the values of the last
        // one.
        state.counters["lufs"] = (double) r["loudnessLufs"];
        state.counters["peakDbfs"] = (double) r["peakDbfs"];
    }
}
BENCHMARK (BM_MixLoudnessOf16Stems)->Arg (4)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegAmixEbur128Of16Stems (benchmark::State& state)
{
    std::string cmd = "ffmpeg -nostats -hide_banner -loglevel error";
    for (int i = 0; i < kMixStems; ++i)
        cmd += " -i '" + stem (i, (int) state.range (0)).string() + "'";
    // The comma feeds amix's output into ebur128, so the sum is measured and not each input. The
    // inputs count has to equal the number of -i arguments added above; both come from kMixStems.
    cmd += " -filter_complex 'amix=inputs=" + std::to_string (kMixStems) + ":normalize=0,ebur128' -f null -";
    for (auto _ : state)
        if (std::system (cmd.c_str()) != 0)
            state.SkipWithError ("ffmpeg failed");
}
BENCHMARK (BM_FfmpegAmixEbur128Of16Stems)->Arg (4)->Unit (benchmark::kMillisecond)->UseRealTime();

// Wall seconds of one call, on a clock that never steps back when the system time is changed.
double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Interleaved rounds of one loudness job of ours beside the ffmpeg command line for the same work. */
void loudnessRounds (benchmark::State& state, const char* row, const std::vector<corvantix::analysis::StemDeMezcla>& stems, const std::string& ffmpeg)
{
    // Stays false after one failed ffmpeg run. In the lambda below the command stands left of the
    // &&, so it still runs after a failure; with ok first, later rounds would skip ffmpeg and time
    // almost nothing.
    bool ok = true;
    for (auto _ : state)
        interleavedRounds (state, row, 9,
                           [&] { return secondsOf ([&] { benchmark::DoNotOptimize (corvantix::analysis::medirLaMezcla ("b", stems, [] { return false; })); }); },
                           [&] { return secondsOf ([&] { ok = std::system (ffmpeg.c_str()) == 0 && ok; }); });
    if (! ok)
        state.SkipWithError ("ffmpeg failed");
}

void MixLoudnessOverEbur128Rounds (benchmark::State& state)
{
    const auto f = stem (0, (int) state.range (0));
    loudnessRounds (state, "loudness", { { juce::String (f.string()), 1.0f } },
                    "ffmpeg -nostats -hide_banner -loglevel error -i '" + f.string() + "' -af ebur128 -f null -");
}
// One iteration, since the body already holds a full set of rounds; otherwise the library could
// repeat the whole set to fill its minimum time.
BENCHMARK (MixLoudnessOverEbur128Rounds)->Arg (10)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

void MixLoudnessOf16StemsOverAmixRounds (benchmark::State& state)
{
    std::vector<corvantix::analysis::StemDeMezcla> stems;
    std::string cmd = "ffmpeg -nostats -hide_banner -loglevel error";
    // One loop fills both lists, so our job and ffmpeg get the same files in the same order.
    for (int i = 0; i < kMixStems; ++i)
    {
        stems.push_back ({ juce::String (stem (i, (int) state.range (0)).string()), 1.0f });
        cmd += " -i '" + stem (i, (int) state.range (0)).string() + "'";
    }
    cmd += " -filter_complex 'amix=inputs=" + std::to_string (kMixStems) + ":normalize=0,ebur128' -f null -";
    loudnessRounds (state, "loudness of 16 stems", stems, cmd);
}
BENCHMARK (MixLoudnessOf16StemsOverAmixRounds)->Arg (4)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_FingerprintOf20Minutes (benchmark::State& state)
{
    // The fixed seed gives the same tune on every run, so figures from different runs can be
    // compared.
    std::mt19937 rng (3);
    std::vector<float> tune ((size_t) 44100 * 60 * 20);
    // Notes of 10,000 samples, about 0.23 s each: the 52,920,000 samples hold 5,292 of them.
    for (size_t start = 0; start < tune.size(); start += 10000)
    {
        // A random semitone within three octaves above 200 Hz: a draw of 12 gives 400 Hz, the
        // highest, 35, about 1,510 Hz.
        const double f = 200.0 * std::pow (2.0, (double) (rng() % 36) / 12.0);
        // Each note starts at amplitude 0.4 and decays to about 0.014 by its end, so the next one
        // begins with a clear onset.
        for (size_t i = 0; i < 10000 && start + i < tune.size(); ++i)
            tune[start + i] = (float) (0.4 * std::exp (-(double) i / 3000.0) * std::sin (2 * M_PI * f * (double) i / 44100.0));
    }
    for (auto _ : state)
    {
        const auto fp = corvantix::fingerprint::computeFingerprint (tune, 44100, {});
        benchmark::DoNotOptimize (fp.hashes.data());
    }
}
BENCHMARK (BM_FingerprintOf20Minutes)->Unit (benchmark::kMillisecond);

// Searches for a known shift between two 15 s signals (661,500 samples at 44.1 kHz). Noise is used
// because it resembles itself only at the true shift, where a steady tone would match again at
// every period.
void BM_OffsetSearchOf15Seconds (benchmark::State& state)
{
    std::mt19937 rng (5);
    std::normal_distribution<float> d (0.0f, 0.2f);
    std::vector<float> b (661500), a (661500, 0.0f);
    for (auto& x : b) x = d (rng);
    // a is b delayed by 441 samples, 10 ms, with silence before it. Starting at 441 also keeps the
    // unsigned i - 441 from wrapping round.
    for (size_t i = 441; i < a.size(); ++i) a[i] = b[i - 441];
    for (auto _ : state)
    {
        const auto r = corvantix::audio::estimarDesfase (a.data(), (std::int64_t) a.size(), b.data(), (std::int64_t) b.size(), {});
        benchmark::DoNotOptimize (r.desfase);
    }
}
BENCHMARK (BM_OffsetSearchOf15Seconds)->Unit (benchmark::kMillisecond);
}
