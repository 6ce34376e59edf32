// Offline tempo renders against `rubberband -3` (the stretch library's own command-line tool)
// on the same files and machine, with the same analysis window: the one the renderer chooses
// for the ratio (the short one at or below the song's tempo, the standard one above it), passed
// to the tool as --window-short or left at its standard. Both sides run the finer engine at its
// standard quality, one single-threaded stretcher per file. Rows: one 60 s stereo file at 1.1x
// and at 0.9x, and a 16-stem song rendered on the workers against the tool run 16 times in
// parallel, as many at a time on both sides: as many as the program's workers (one fewer than the
// machine's cores), and as many as that rule gives on the cores this process may run on (a
// bench pinned to a few cores: the program's count overcommits them, on both sides).
// Each row runs interleaved rounds (ours first, then the tool's first, in turn) and reports
// the median of the per-round ratios (ours / tool) of the wall time, with their min and max, and the median of
// the per-round ratios of the CPU time (which a busy machine moves less); every round's figures
// are printed.
// Differences kept on purpose:
// - ours encodes its output on a second thread while the stretcher goes on (the stretch itself
//   stays on one thread); the tool writes on the stretcher's thread. The wall ratio shows that
//   overlap; the CPU ratio counts both of our threads, so it is the comparison without it.
// - ours reads each segment once: the finer engine's offline study only counts the input, which
//   ours tells it as the expected duration; the tool reads the file twice (a study pass, then the
//   process pass).
// - ours writes 16-bit FLAC and can hold the render in memory as well (not here), the tool
//   writes a WAV; ours opens the file it wrote to check its length.
// - ours first checks whether the channels are identical and scans for silences of 2 s and
//   more, which it skips (these stems have neither, so it stretches every frame).
#include "RoundRatios.h"
#include "engine/stretch/OfflineRenderer.h"
#include "engine/stretch/OfflineStretchJobs.h"
#include "engine/stretch/OfflineStretchProcessor.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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

bool renderOurs (const juce::File& source, const juce::File& out, double ratio)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (source.createInputStream().release(), true));
    out.deleteFile();
    return OfflineStretchProcessor::renderStretchedToFile (*reader, out, ratio, 0.0f, 44100, corvantix::audio::perfilPorOmisionPara (44100),
                                                            nullptr, {}, {}, nullptr)
        == OfflineStretchProcessor::rendered;
}

bool runTool (const juce::File& source, const juce::File& out, double ratio)
{
    juce::StringArray args { "rubberband", "-3", "-q", "--ignore-clipping", "-t", juce::String (1.0 / ratio, 16) };
    if (corvantix::audio::ventanaCortaPara (ratio))
        args.add ("--window-short");
    args.addArray (juce::StringArray { source.getFullPathName(), out.getFullPathName() });
    juce::ChildProcess p;
    // -t is the time ratio: output duration over input duration.
    if (! p.start (args, 0))
        return false;
    return p.waitForProcessToFinish (600000) && p.getExitCode() == 0;
}

double cpuSeconds (int who)
{
    rusage u {};
    getrusage (who, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec + 1e-6 * (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Spent
{
    double wall = 0, cpu = 0;
};

/** The wall time of work and the CPU time it took: this process's (ours) or its children's (the tool's). */
Spent spentOn (const std::function<bool()>& work, int who, bool& ok)
{
    const double c0 = cpuSeconds (who);
    const auto t0 = std::chrono::steady_clock::now();
    ok = work() && ok;
    return { std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count(), cpuSeconds (who) - c0 };
}

/** Interleaved rounds of ours and the tool's, the order turned every round (the second to run
    finds the source in the page cache and the machine as the first left it): the median, min and
    max of ours / tool. */
void interleaved (benchmark::State& state, const char* row, int rounds, const std::function<bool()>& ours,
                  const std::function<bool()>& tool)
{
    std::vector<double> ratios, cpuRatios;
    bool ok = true;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r)
        {
            Spent a {}, b {};
            if (r % 2 == 0)
            {
                a = spentOn (ours, RUSAGE_SELF, ok);
                b = spentOn (tool, RUSAGE_CHILDREN, ok);
            }
            else
            {
                b = spentOn (tool, RUSAGE_CHILDREN, ok);
                a = spentOn (ours, RUSAGE_SELF, ok);
            }
            ratios.push_back (a.wall / b.wall);
            cpuRatios.push_back (a.cpu / b.cpu);
            std::printf ("%s round %d (%s first): ours %.3f s (CPU %.3f s), rubberband -3 %.3f s (CPU %.3f s), ratio %.3f (CPU %.3f)\n", row, r + 1,
                         r % 2 == 0 ? "ours" : "tool", a.wall, a.cpu, b.wall, b.cpu, a.wall / b.wall, a.cpu / b.cpu);
            std::fflush (stdout);
        }
    if (! ok)
        state.SkipWithError ("a render failed (is rubberband-cli installed?)");
    ratioCounters (state, ratios);
    state.counters["medianCpuRatio"] = median (cpuRatios);
}

void OneFile (benchmark::State& state, double ratio)
{
    const auto source = stem ("long60.wav", 60, 1);
    const auto ours = folder().getChildFile ("ours.flac"), tool = folder().getChildFile ("tool.wav");
    const auto row = juce::String ("one file at ") + juce::String (ratio, 2) + "x, "
                   + (corvantix::audio::ventanaCortaPara (ratio) ? "short" : "standard") + " window";
    interleaved (state, row.toRawUTF8(), 7, [&] { return renderOurs (source, ours, ratio); }, [&] { return runTool (source, tool, ratio); });
}

std::vector<juce::File> sixteenStems()
{
    std::vector<juce::File> stems;
    for (int k = 0; k < 16; ++k)
        stems.push_back (stem ("stem" + juce::String (k) + ".wav", 60, 10 + k));
    return stems;
}

/** Runs work (k) for k in 0..15 on threads, as many at a time as threads; false when any failed. */
bool inParallel (int threads, const std::function<bool (int)>& work)
{
    std::atomic<int> next { 0 };
    std::atomic<bool> ok { true };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([&] { for (int k; (k = next.fetch_add (1)) < 16;) if (! work (k)) ok = false; });
    for (auto& t : pool)
        t.join();
    return ok;
}

/** The program's rule (one fewer than the cores, at most one per stem) on the cores this process may use. */
int workersOnAllowedCores()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    const int cores = sched_getaffinity (0, sizeof (set), &set) == 0 ? CPU_COUNT (&set) : (int) std::thread::hardware_concurrency();
    return std::max (1, std::min (16, std::max (2, cores) - 1));
}

void SixteenStems (benchmark::State& state, bool allowedCores)
{
    const auto stems = sixteenStems();
    const int workers = allowedCores ? workersOnAllowedCores() : corvantix::stretch::OfflineStretchJobs::workersFor (16);
    state.counters["workers"] = workers;
    const auto row = juce::String ("16 stems at 1.10x, standard window, ") + juce::String (workers) + " at a time";
    interleaved (state, row.toRawUTF8(), 3,
                 [&] { return inParallel (workers, [&] (int k) { return renderOurs (stems[(size_t) k], folder().getChildFile ("o" + juce::String (k) + ".flac"), 1.1); }); },
                 [&] { return inParallel (workers, [&] (int k) { return runTool (stems[(size_t) k], folder().getChildFile ("t" + juce::String (k) + ".wav"), 1.1); }); });
}
} // namespace

BENCHMARK_CAPTURE (OneFile, faster_standard_window, 1.1)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (OneFile, slower_short_window, 0.9)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (SixteenStems, program_workers, false)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
BENCHMARK_CAPTURE (SixteenStems, workers_on_allowed_cores, true)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
