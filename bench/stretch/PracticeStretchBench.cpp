// Practice mode on many stereo tracks at 128-frame blocks, paced in real time: the share of
// the block's time budget the audio callback spends copying from the rings, whether the
// producer threads keep the rings ahead (underrun frames), and what one track costs the
// producers (CPU seconds per second of audio played). Side by side in the same run, the stretch
// library's own command-line tool renders one of the stems with the same engine, window, pitch
// option, speed and key in its real-time mode: its CPU per second of the audio it writes is the
// peer for one track. The many-track rows also run the tool once per track, all at once on the
// same CPUs, for the peer of one track among many.
#include "CpuClocks.h"
#include "ToneStems.h"
#include "engine/stretch/PracticeStretchSource.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 44100;
constexpr int kStemSeconds = 70;
// Tracks reuse this many files, each through its own reader.
constexpr int kDistinctStems = 16;

juce::File benchDir()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-practice-bench");
}

juce::File stemFile (int k)
{
    return toneStem (benchDir(), k, kStemSeconds, kRate, [k] (int c, juce::int64 i) {
        return 0.2f * (float) std::sin (2 * M_PI * (100.0 + 37.0 * k + 50.0 * c) * (double) i / kRate);
    });
}

double childrenCpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_CHILDREN, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec + 1e-6 * (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/** One run of the library's command-line tool in its real-time mode on a stem, started in the
    background; -1 when it cannot be. A track whose key is shifted keeps its pitch option for key
    changes while it plays (high consistency); the tool takes that option from a pitch map, here
    one that adds nothing to -p. */
pid_t startPeer (int stem, double speed, float semitones, bool highConsistency, const juce::File& out)
{
    const auto map = benchDir().getChildFile ("no-change.pitchmap");
    if (! map.existsAsFile())
        map.replaceWithText ("0 0\n");
    const auto in = stemFile (stem).getFullPathName().toStdString();
    const auto outPath = out.getFullPathName().toStdString(), mapPath = map.getFullPathName().toStdString();
    const auto tempo = std::to_string (speed), pitch = std::to_string (semitones);
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Its progress lines would fall among the benchmark's table.
        if (const int quiet = open ("/dev/null", O_WRONLY); quiet >= 0)
        {
            dup2 (quiet, STDOUT_FILENO);
            dup2 (quiet, STDERR_FILENO);
        }
        if (highConsistency)
            execlp ("rubberband", "rubberband", "-3", "-R", "--window-short", "--centre-focus", "-q", "-T", tempo.c_str(), "-p", pitch.c_str(),
                    "--pitchmap", mapPath.c_str(), in.c_str(), outPath.c_str(), (char*) nullptr);
        else
            execlp ("rubberband", "rubberband", "-3", "-R", "--window-short", "--centre-focus", "-q", "-T", tempo.c_str(), "-p", pitch.c_str(),
                    in.c_str(), outPath.c_str(), (char*) nullptr);
        _exit (127);
    }
    return pid;
}

bool peerSucceeded (pid_t pid)
{
    int status = 0;
    return pid > 0 && waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/** The tool on one stem alone: its CPU seconds per second of the audio it writes (the time base
    the tracks are played in, 1 / speed seconds per second of stem), -1 when it is missing. */
double peerCpuPerAudioSecond (double speed, float semitones, bool highConsistency)
{
    const auto out = benchDir().getChildFile ("peer.wav");
    const double before = childrenCpuSeconds();
    const bool ok = peerSucceeded (startPeer (0, speed, semitones, highConsistency, out));
    out.deleteFile();
    return ok ? (childrenCpuSeconds() - before) / (kStemSeconds / speed) : -1;
}

/** The tool once per track, all at once on the same CPUs and stems as the tracks (the first
    drums of them keeping their pitch): the sum of their CPU per track and second of audio. The
    tool writes a file, so it cannot be held to the play head's pace; each runs flat out instead,
    which loads the CPUs at least as much as the tracks do. */
double peerManyCpuPerAudioSecond (int tracks, int drums, double speed, float semitones)
{
    for (int k = 0; k < std::min (tracks, kDistinctStems); ++k)
        stemFile (k);
    std::vector<pid_t> pids;
    std::vector<juce::File> outs;
    const double before = childrenCpuSeconds();
    for (int k = 0; k < tracks; ++k)
    {
        outs.push_back (benchDir().getChildFile ("peer" + juce::String (k) + ".wav"));
        const bool drum = k < drums;
        pids.push_back (startPeer (k % kDistinctStems, speed, drum ? 0.0f : semitones, ! drum && semitones != 0, outs.back()));
    }
    bool ok = true;
    for (const auto pid : pids)
        ok = peerSucceeded (pid) && ok;
    for (auto& f : outs)
        f.deleteFile();
    return ok ? (childrenCpuSeconds() - before) / (tracks * (kStemSeconds / speed)) : -1;
}

void PracticeStereoTracks (benchmark::State& state)
{
    constexpr int block = 128;
    const int tracks = (int) state.range (0);
    const double speed = (double) state.range (1) / 100.0;
    const float semitones = (float) state.range (2);
    const double seconds = (double) state.range (3);
    // The first so many tracks are drums that keep their pitch, as in a band's multitrack.
    const int drums = (int) state.range (4);
    auto workers = std::make_shared<corvantix::stretch::PracticeStretchWorkers> (3);
    std::vector<std::unique_ptr<corvantix::stretch::PracticeStretchSource>> sources;
    for (int k = 0; k < tracks; ++k)
    {
        std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (stemFile (k % kDistinctStems).createInputStream().release(), true));
        sources.push_back (std::make_unique<corvantix::stretch::PracticeStretchSource> (std::move (r),
            corvantix::audio::ParametrosDeEstirado { speed, semitones, false, k < drums }, workers));
        sources.back()->setNextReadPosition (0);
    }
    // The player starts once the rings have their first second, as after a seek.
    for (auto& s : sources)
        while (! s->isFilledAhead ((juce::int64) kRate))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // The device's callback runs at real-time priority; without the right to it the figures
    // show the callback preempted by the producers (realtimeCallback 0).
    sched_param priority {};
    priority.sched_priority = 80;
    const bool realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;

    juce::AudioBuffer<float> buffer (2, block);
    const double budget = block / kRate;
    double busy = 0, worst = 0, cpu = 0;
    long blocks = 0;
    for (auto _ : state)
    {
        const double cpu0 = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const long total = (long) (seconds * kRate / block);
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
        cpu = processCpuSeconds() - cpu0;
    }
    if (realtime)
    {
        priority.sched_priority = 0;
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &priority);
    }
    juce::int64 underruns = 0;
    for (auto& s : sources)
        underruns += s->getUnderrunFrames();
    const double played = (double) blocks * budget;
    const double perTrack = (cpu - busy) / (played * tracks);
    const double peer = peerCpuPerAudioSecond (speed, semitones, semitones != 0);
    const double peerMany = peerManyCpuPerAudioSecond (tracks, drums, speed, semitones);
    state.counters["threads"] = workers->getNumThreads();
    state.counters["realtimeCallback"] = realtime ? 1 : 0;
    state.counters["callbackShare%"] = 100.0 * busy / played;
    state.counters["worstBlock%"] = 100.0 * worst / budget;
    state.counters["underrunFrames"] = (double) underruns;
    state.counters["underrun%"] = 100.0 * (double) underruns / ((double) blocks * block * tracks);
    state.counters["cpuPerTrack"] = perTrack;
    state.counters["peerCpu"] = peer;
    state.counters["ratio"] = peer > 0 ? perTrack / peer : -1;
    state.counters["peerManyCpu"] = peerMany;
    state.counters["ratioMany"] = peerMany > 0 ? perTrack / peerMany : -1;
}

/** One track alone, taken as fast as its worker fills it: the CPU its producer costs per second
    of audio played, free of how a loaded machine schedules many tracks, beside the peer's. The
    thread that stands in for the device's callback (copying out and waiting) is not counted. */
void PracticeTrackCost (benchmark::State& state)
{
    const double speed = (double) state.range (0) / 100.0;
    const float semitones = (float) state.range (1);
    const bool drums = state.range (2) != 0;
    const double seconds = 30;
    auto workers = std::make_shared<corvantix::stretch::PracticeStretchWorkers> (1);
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (stemFile (0).createInputStream().release(), true));
    corvantix::stretch::PracticeStretchSource source (std::move (r), corvantix::audio::ParametrosDeEstirado { speed, semitones, false, drums }, workers);
    source.setNextReadPosition (0);
    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer (2, block);
    double cpu = 0;
    long played = 0;
    for (auto _ : state)
    {
        const double cpu0 = processCpuSeconds(), own0 = threadCpuSeconds();
        for (played = 0; played < (long) (seconds * kRate); played += block)
        {
            while (! source.isFilledAhead (block))
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            source.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, block));
        }
        cpu = processCpuSeconds() - cpu0 - (threadCpuSeconds() - own0);
    }
    const double perTrack = cpu / ((double) played / kRate);
    const bool shifted = ! drums && semitones != 0;
    const double peer = peerCpuPerAudioSecond (speed, drums ? 0.0f : semitones, shifted);
    state.counters["cpuPerTrack"] = perTrack;
    state.counters["peerCpu"] = peer;
    state.counters["ratio"] = peer > 0 ? perTrack / peer : -1;
    // The tool with its fastest pitch option, which a key change while playing cannot use.
    if (shifted)
        state.counters["peerFastPitchCpu"] = peerCpuPerAudioSecond (speed, semitones, false);
}
} // namespace

// speed in hundredths, semitones, drums that keep their pitch (the peer then shifts nothing).
BENCHMARK (PracticeTrackCost)->Args ({ 80, 3, 0 })->Args ({ 100, 3, 0 })->Args ({ 80, 0, 0 })->Args ({ 80, 3, 1 })
    ->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

// tracks, speed in hundredths, semitones, seconds played, drum tracks among them. The 16-track
// rows give the cost of one track beside the peer's with a shifted key, the key alone and the
// speed alone; the 48- and 64-track rows whether the producers hold, all shifted or a quarter
// of them drums.
BENCHMARK (PracticeStereoTracks)->Args ({ 16, 90, 2, 60, 0 })->Args ({ 64, 80, 3, 60, 0 })
    ->Args ({ 16, 80, 3, 30, 0 })->Args ({ 16, 100, 3, 30, 0 })->Args ({ 16, 80, 0, 30, 0 })
    ->Args ({ 48, 80, 3, 60, 0 })->Args ({ 48, 80, 3, 60, 12 })->Args ({ 64, 80, 3, 60, 16 })
    ->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
