// Practice mode's real-time stretch beside the stretch library's own command-line tool in its
// real-time mode, with the same engine, window, pitch option, channel handling, speed and key:
//  - PracticeTrackCost: the CPU one track costs per second of the audio it makes, ours (a whole
//    stem through a practice source, from its seed to its last frame) and the tool's (the same
//    stem into a file), in interleaved rounds; the median of the per-round ratios with min and max.
//  - PracticeTracksThatHold: on 8 cores, the most tracks that play with no underrun and no ring
//    losing its lead, paced in real time at 128-frame blocks, beside the most copies of the tool
//    that, run at once on the same 8 cores at the producers' priority, each write their
//    stretched stem in no more time than it lasts. The tracks are held to the play head's pace,
//    the tool runs flat out: the two count what keeps real time, not the same schedule.
//  - PracticePacedTrackCost: the CPU per track per second of output with many tracks paced by a
//    callback taking 128-frame blocks in real time, as the program plays them, beside the library
//    alone at practice mode's settings driven on the same schedule (as many threads as the
//    workers take keep each stretcher as far ahead of the same callback as a practice ring holds,
//    fed the 1,024-frame blocks the tool feeds, each read from the stem's file as the tool reads
//    its input and ours its stems); both full before the clock, and each side's CPU divided by
//    the audio it made meanwhile, so a ring that grows or shrinks ahead of the play head counts
//    alike on both sides; interleaved rounds, the order turned, the median of the
//    per-round ratios with min and max. PracticeTrackCost runs both sides flat out; this row
//    runs both at the play head's pace.
//  - PracticePacedTrackCostAtOnce: the same with both sides playing side by side in every round,
//    each side's threads counted on their own, so that the load of a shared machine falls on both.
//  - PracticeStereoTracks: the audio callback's share of the block's time budget with many tracks
//    and whether the producers keep the rings ahead.
//  - LiveStemsThatHoldOnFewCores: on 2, 4 and 8 cores beside twice the cores of busy processes
//    (and 4 cores alone), how many stems at a song's live tempo (+8%) hold, paced as above: in
//    steady play or from a song change's start (a quarter of a second ahead, or more), as before
//    (nothing looking on) or as the engine runs them now (the tick's look adding threads and
//    going cheaper when behind); and practice tracks.
//  - PitchOptionDrift: how far each of the library's two pitch options moves a click track from
//    where the speed puts it, at practice mode's settings.
#include "CpuClocks.h"
#include "RoundRatios.h"
#include "ToneStems.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "platform/linux/RealtimeThreads.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 44100;
// Tracks reuse this many files, each through its own reader.
constexpr int kDistinctStems = 16;

juce::File benchDir (int seconds)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-practice-bench-" + juce::String (seconds) + "s");
}

juce::File stemFile (int k, int seconds)
{
    return toneStem (benchDir (seconds), k, seconds, kRate, [k] (int c, juce::int64 i) {
        return 0.2f * (float) std::sin (2 * M_PI * (100.0 + 37.0 * k + 50.0 * c) * (double) i / kRate);
    });
}

double childrenCpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_CHILDREN, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec + 1e-6 * (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/** The library's command-line tool in its real-time mode on a stem, started in the background
    (it inherits this process's CPUs); -1 when it cannot be. Its settings are practice mode's:
    the finer engine, the short window, channels together (--centre-focus), and for a shifted
    track the high-consistency pitch option, which the tool takes from a pitch map (here one
    that adds nothing to -p); highConsistency false leaves the tool its fast pitch option.
    realtime: at the real-time priority practice mode's producers ask for, where it is granted. */
pid_t startPeer (const juce::File& stem, double speed, float semitones, bool highConsistency, const juce::File& out,
                 bool realtime = false)
{
    const auto map = stem.getParentDirectory().getChildFile ("no-change.pitchmap");
    if (! map.existsAsFile())
        map.replaceWithText ("0 0\n");
    const auto in = stem.getFullPathName().toStdString();
    const auto outPath = out.getFullPathName().toStdString(), mapPath = map.getFullPathName().toStdString();
    const auto tempo = std::to_string (speed), pitch = std::to_string (semitones);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (realtime)
        {
            sched_param p {};
            p.sched_priority = corvantix::mac::nivelDelAudio - 1;   // where the workers sit below a callback at its own level
            sched_setscheduler (0, SCHED_FIFO, &p);
        }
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

/** The tool on one stem alone: its CPU seconds per second of the audio it writes, -1 when it fails. */
double peerCpuPerAudioSecond (const juce::File& stem, int seconds, double speed, float semitones, bool highConsistency)
{
    const auto out = stem.getParentDirectory().getChildFile ("peer.wav");
    const double before = childrenCpuSeconds();
    const bool ok = peerSucceeded (startPeer (stem, speed, semitones, highConsistency, out));
    out.deleteFile();
    return ok ? (childrenCpuSeconds() - before) / (seconds / speed) : -1;
}

std::unique_ptr<corvantix::stretch::PracticeStretchSource> practiceTrack (const juce::File& stem, double speed, float semitones, bool drums,
                                                                          std::shared_ptr<corvantix::stretch::PracticeStretchWorkers> workers,
                                                                          bool liveTempo = false, double ringSeconds = 2.0)
{
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (stem.createInputStream().release(), true));
    return std::make_unique<corvantix::stretch::PracticeStretchSource> (std::move (r),
        corvantix::audio::ParametrosDeEstirado { speed, semitones, false, drums, liveTempo }, std::move (workers), ringSeconds);
}

/** The callback thread at real-time priority where granted, noted as the engine's callback
    notes its own, so the workers sit below it as they do beside a device. */
bool asTheCallbackThread (bool realtime)
{
    sched_param priority {};
    priority.sched_priority = realtime ? 80 : 0;
    const bool done = pthread_setschedparam (pthread_self(), realtime ? SCHED_FIFO : SCHED_OTHER, &priority) == 0;
    corvantix::mac::anotarElHiloDelAudio();
    return done;
}

/** Ours on one stem alone: a practice source from its seed to its last frame, taken as fast as
    its worker fills it, on one worker thread. The CPU of every thread but the one that stands
    in for the device's callback, per second of audio made. */
double oursCpuPerAudioSecond (const juce::File& stem, double speed, float semitones, bool drums)
{
    const double cpu0 = processCpuSeconds(), own0 = threadCpuSeconds();
    juce::int64 played = 0;
    {
        auto workers = std::make_shared<corvantix::stretch::PracticeStretchWorkers> (1);
        auto source = practiceTrack (stem, speed, semitones, drums, workers);
        source->setNextReadPosition (0);
        constexpr int block = 4096;
        juce::AudioBuffer<float> buffer (2, block);
        const auto total = source->getTotalLength();
        while (played < total)
        {
            const int n = (int) std::min<juce::int64> (block, total - played);
            while (! source->isFilledAhead (n))
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            source->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
            played += n;
        }
    }
    const double cpu = processCpuSeconds() - cpu0 - (threadCpuSeconds() - own0);
    return cpu / ((double) played / kRate);
}

/** One track alone beside the tool on the same stem, interleaved rounds. */
void PracticeTrackCost (benchmark::State& state)
{
    const double speed = (double) state.range (0) / 100.0;
    const float semitones = (float) state.range (1);
    const bool drums = state.range (2) != 0;
    constexpr int seconds = 30, rounds = 7;
    const auto stem = stemFile (0, seconds);
    // A drum track keeps its pitch: the tool then shifts nothing either.
    const float peerSemitones = drums ? 0.0f : semitones;
    const bool shifted = peerSemitones != 0;
    std::vector<double> ratios, ours, peers;
    bool ok = true;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r)
        {
            // Each side starts every other round.
            double a = 0, b = 0;
            if (r % 2 == 0)
            {
                a = oursCpuPerAudioSecond (stem, speed, semitones, drums);
                b = peerCpuPerAudioSecond (stem, seconds, speed, peerSemitones, shifted);
            }
            else
            {
                b = peerCpuPerAudioSecond (stem, seconds, speed, peerSemitones, shifted);
                a = oursCpuPerAudioSecond (stem, speed, semitones, drums);
            }
            ok = ok && b > 0;
            ours.push_back (a);
            peers.push_back (b);
            ratios.push_back (b > 0 ? a / b : 0);
            std::printf ("one track at %.2fx %+g st%s round %d: ours %.4f, tool %.4f CPU s per audio s, ratio %.3f\n", speed,
                         (double) semitones, drums ? " (drums)" : "", r + 1, a, b, b > 0 ? a / b : 0.0);
        }
    if (! ok)
        state.SkipWithError ("the tool failed (is rubberband-cli installed?)");
    state.counters["cpuPerTrack"] = median (ours);
    state.counters["peerCpu"] = median (peers);
    ratioCounters (state, ratios);
    // The tool with its fast pitch option, for scale (see PitchOptionDrift for what it costs in time).
    if (shifted)
        state.counters["peerFastPitchCpu"] = peerCpuPerAudioSecond (stem, seconds, speed, semitones, false);
}

/** Takes 128-frame blocks from take (block index) in real time for seconds, at real-time
    priority where granted: the stand-in for the device's callback on both sides. */
template <typename Take>
void paceLikeTheCallback (double seconds, Take&& take)
{
    constexpr int block = 128;
    sched_param priority {};
    priority.sched_priority = 80;
    const bool realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;
    const auto start = std::chrono::steady_clock::now();
    const long total = (long) (seconds * kRate / block);
    for (long b = 0; b < total; ++b)
    {
        take (b, block);
        std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) (b + 1) * block / kRate));
    }
    if (realtime)
    {
        priority.sched_priority = 0;
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &priority);
    }
}

// Both sides of the paced row keep what a practice ring holds ahead of the play head.
constexpr double kPacedLeadSeconds = 2.0;

/** Ours: tracks practice sources played by the paced callback, their rings full once built. */
struct OursPaced
{
    OursPaced (int tracks, int stemSeconds, double speed, float semitones)
        : workers (std::make_shared<corvantix::stretch::PracticeStretchWorkers> (3))
    {
        for (int k = 0; k < tracks; ++k)
        {
            sources.push_back (practiceTrack (stemFile (k % kDistinctStems, stemSeconds), speed, semitones, false, workers, false));
            sources.back()->setNextReadPosition (0);
        }
        // Full: the ring's length less the one chunk a worker waits for room to make.
        const auto full = (juce::int64) (kPacedLeadSeconds * kRate) - 2048;
        for (auto& s : sources)
            while (! s->isFilledAhead (full))
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    /** The callback's block. */
    void play (int n)
    {
        for (auto& s : sources)
            s->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
        played += n;
    }
    /** What was played, and what the rings hold ahead of it. */
    juce::int64 made() const
    {
        juce::int64 r = played * (juce::int64) sources.size();
        for (auto& s : sources)
            r += s->framesReadyAhead();
        return r;
    }
    std::shared_ptr<corvantix::stretch::PracticeStretchWorkers> workers;
    std::vector<std::unique_ptr<corvantix::stretch::PracticeStretchSource>> sources;
    juce::AudioBuffer<float> buffer { 2, 128 };
    juce::int64 played = 0;
};

/** The library alone at practice mode's settings (finer engine, short window, channels together,
    the high-consistency pitch option for a shifted track) on tracks stems, each read from its file
    in the 1,024-frame blocks it is fed, as the tool reads its input and as practice mode reads its
    stems: once started, as many threads ("Sola N") as practice mode's workers take for them keep
    each stretcher's output as far ahead of the paced callback (played) as a practice ring holds.
    Full once built, on the building thread. */
struct LibraryPaced
{
    using RB = RubberBand::RubberBandStretcher;
    static constexpr int feed = 1024;
    struct Track
    {
        std::unique_ptr<RB> rb;
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::AudioBuffer<float> input;   // one block
        juce::int64 read = 0, length = 0, delayLeft = 0;
        std::atomic<juce::int64> made { 0 };   // read while its thread runs
    };

    LibraryPaced (int tracks, int stemSeconds, double speed, float semitones)
        : all ((size_t) tracks), lanes (std::min (tracks, corvantix::stretch::PracticeStretchWorkers::threadsFor (tracks, 3))),
          outs ((size_t) lanes, juce::AudioBuffer<float> (2, 8192))
    {
        for (int k = 0; k < tracks; ++k)
        {
            auto& t = all[(size_t) k];
            t.reader.reset (juce::WavAudioFormat().createReaderFor (stemFile (k % kDistinctStems, stemSeconds).createInputStream().release(), true));
            t.length = t.reader->lengthInSamples;
            t.input.setSize (2, feed);
            t.rb = std::make_unique<RB> ((size_t) kRate, 2,
                                         RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionWindowShort | RB::OptionChannelsTogether
                                             | (semitones != 0 ? RB::OptionPitchHighConsistency : RB::OptionPitchHighSpeed),
                                         1.0 / speed, std::pow (2.0, semitones / 12.0));
            t.rb->setMaxProcessSize (feed);
            juce::AudioBuffer<float> silence (2, feed);
            silence.clear();
            for (int pad = (int) t.rb->getPreferredStartPad(); pad > 0; pad -= feed)
                t.rb->process (silence.getArrayOfReadPointers(), (size_t) std::min (pad, feed), false);
            t.delayLeft = (juce::int64) t.rb->getStartDelay();
        }
        for (int lane = 0; lane < lanes; ++lane)
            fill (lane);
    }
    ~LibraryPaced() { stop(); }

    /** Each thread with its share of the tracks, as the workers share them. */
    void fill (int lane)
    {
        const auto lead = (juce::int64) (kPacedLeadSeconds * kRate);
        auto& out = outs[(size_t) lane];
        for (size_t k = (size_t) lane; k < all.size(); k += (size_t) lanes)
        {
            auto& t = all[k];
            while (t.made.load() - played.load() < lead && t.read < t.length)
            {
                const int n = (int) std::min<juce::int64> (feed, t.length - t.read);
                t.reader->read (t.input.getArrayOfWritePointers(), 2, t.read, n);
                t.rb->process (t.input.getArrayOfReadPointers(), (size_t) n, false);
                t.read += n;
                for (int a; (a = t.rb->available()) > 0;)
                {
                    auto got = (juce::int64) t.rb->retrieve (out.getArrayOfWritePointers(), (size_t) std::min (a, 8192));
                    const auto dropped = std::min (got, t.delayLeft);
                    t.delayLeft -= dropped;
                    t.made += got - dropped;
                }
            }
        }
    }
    void start()
    {
        for (int lane = 0; lane < lanes; ++lane)
            producers.emplace_back ([this, lane] {
                pthread_setname_np (pthread_self(), ("Sola " + std::to_string (lane + 1)).c_str());
                while (! quit.load())
                {
                    fill (lane);
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                }
            });
    }
    void stop()
    {
        quit.store (true);
        for (auto& t : producers)
            t.join();
        producers.clear();
    }
    /** What the stretchers made since their start delays. */
    juce::int64 made() const
    {
        juce::int64 m = 0;
        for (auto& t : all)
            m += t.made.load();
        return m;
    }

    std::vector<Track> all;
    const int lanes;
    std::vector<juce::AudioBuffer<float>> outs;
    std::atomic<juce::int64> played { 0 };
    std::atomic<bool> quit { false };
    std::vector<std::thread> producers;
};

/** Ours on its own: the CPU of every thread but the callback per track per second of audio made
    while paced. */
double oursPacedCpuPerTrackSecond (int tracks, int stemSeconds, double speed, float semitones, double seconds)
{
    OursPaced ours (tracks, stemSeconds, speed, semitones);
    const auto made0 = ours.made();
    const double cpu0 = processCpuSeconds(), own0 = threadCpuSeconds();
    paceLikeTheCallback (seconds, [&] (long, int n) { ours.play (n); });
    const double cpu = processCpuSeconds() - cpu0 - (threadCpuSeconds() - own0);
    return cpu / ((double) (ours.made() - made0) / kRate);
}

/** The library on its own, likewise. */
double libraryPacedCpuPerTrackSecond (int tracks, int stemSeconds, double speed, float semitones, double seconds)
{
    LibraryPaced library (tracks, stemSeconds, speed, semitones);
    const auto made0 = library.made();
    const double cpu0 = processCpuSeconds();
    library.start();
    const double own0 = threadCpuSeconds();
    paceLikeTheCallback (seconds, [&] (long b, int n) { library.played.store ((b + 1) * n); });
    const double own = threadCpuSeconds() - own0;
    library.stop();
    return (processCpuSeconds() - cpu0 - own) / ((double) (library.made() - made0) / kRate);
}

/** The CPU seconds the threads of this process but the calling one have run (the scheduler's
    count, to the nanosecond): those whose names start with "Sola ", and the others. */
std::pair<double, double> threadsCpuSeconds()
{
    double library = 0, others = 0;
    const auto self = juce::String ((int) gettid());
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getFileName() != self)
        {
            const double s = 1e-9 * task.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
            (task.getChildFile ("comm").loadFileAsString().startsWith ("Sola ") ? library : others) += s;
        }
    return { library, others };
}

/** Ours and the library at once, on the same cores under the same load, paced by one callback:
    each side's threads' CPU (the library's "Sola N", ours every other but the callback: the
    workers' names are longer than a thread's name may be) per track per second of audio it made
    meanwhile. Returns ours, the library's. */
std::pair<double, double> bothPacedAtOnce (int tracks, int stemSeconds, double speed, float semitones, double seconds)
{
    OursPaced ours (tracks, stemSeconds, speed, semitones);
    LibraryPaced library (tracks, stemSeconds, speed, semitones);
    const auto oursMade0 = ours.made(), libraryMade0 = library.made();
    // Before the library's threads start: each counts from nothing, under its name from its start.
    const auto [library0, ours0] = threadsCpuSeconds();
    library.start();
    paceLikeTheCallback (seconds, [&] (long b, int n) {
        ours.play (n);
        library.played.store ((b + 1) * n);
    });
    const auto [library1, ours1] = threadsCpuSeconds();
    const double oursCpu = ours1 - ours0, libraryCpu = library1 - library0;
    const auto oursMade = ours.made() - oursMade0, libraryMade = library.made() - libraryMade0;
    library.stop();
    return { oursCpu / ((double) oursMade / kRate), libraryCpu / ((double) libraryMade / kRate) };
}

/** Many tracks paced by the callback beside the library alone on the same schedule. */
void PracticePacedTrackCost (benchmark::State& state)
{
    const int tracks = (int) state.range (0);
    const double speed = (double) state.range (1) / 100.0;
    const float semitones = (float) state.range (2);
    // An even count: each side goes first as often. The side that goes first in a round came out
    // dearer (one track, seven rounds: 1.02 to 1.25 first against 0.88 to 1.02 second), and with
    // an odd count the median fell among one order's rounds.
    constexpr int stemSeconds = 16, rounds = 8;
    const double seconds = stemSeconds / speed - kPacedLeadSeconds - 1.0;   // both sides run the lead ahead
    for (int k = 0; k < kDistinctStems; ++k)
        stemFile (k, stemSeconds);
    std::vector<double> ratios, ours, peers;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r)
        {
            double a = 0, b = 0;
            if (r % 2 == 0)
            {
                a = oursPacedCpuPerTrackSecond (tracks, stemSeconds, speed, semitones, seconds);
                b = libraryPacedCpuPerTrackSecond (tracks, stemSeconds, speed, semitones, seconds);
            }
            else
            {
                b = libraryPacedCpuPerTrackSecond (tracks, stemSeconds, speed, semitones, seconds);
                a = oursPacedCpuPerTrackSecond (tracks, stemSeconds, speed, semitones, seconds);
            }
            ours.push_back (a);
            peers.push_back (b);
            ratios.push_back (a / b);
            std::printf ("%d tracks paced at %.2fx %+g st round %d (%s first): ours %.4f, library %.4f cores per track, ratio %.3f\n", tracks,
                         speed, (double) semitones, r + 1, r % 2 == 0 ? "ours" : "library", a, b, a / b);
            std::fflush (stdout);
        }
    state.counters["cpuPerTrack"] = median (ours);
    state.counters["peerCpu"] = median (peers);
    ratioCounters (state, ratios);
}

/** The same at once: every round both sides play side by side, so a busy moment of the machine
    falls on both; the median of the per-round ratios with min and max. */
void PracticePacedTrackCostAtOnce (benchmark::State& state)
{
    const int tracks = (int) state.range (0);
    const double speed = (double) state.range (1) / 100.0;
    const float semitones = (float) state.range (2);
    constexpr int stemSeconds = 16, rounds = 7;
    const double seconds = stemSeconds / speed - kPacedLeadSeconds - 1.0;
    for (int k = 0; k < kDistinctStems; ++k)
        stemFile (k, stemSeconds);
    std::vector<double> ratios, ours, peers;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r)
        {
            const auto [a, b] = bothPacedAtOnce (tracks, stemSeconds, speed, semitones, seconds);
            ours.push_back (a);
            peers.push_back (b);
            ratios.push_back (a / b);
            std::printf ("%d tracks paced at %.2fx %+g st at once round %d: ours %.4f, library %.4f cores per track, ratio %.3f\n", tracks, speed,
                         (double) semitones, r + 1, a, b, a / b);
            std::fflush (stdout);
        }
    state.counters["cpuPerTrack"] = median (ours);
    state.counters["peerCpu"] = median (peers);
    ratioCounters (state, ratios);
}

/** The first cores this process may run on, at most n; restores the old set when destroyed. */
struct PinnedToCores
{
    explicit PinnedToCores (int n)
    {
        sched_getaffinity (0, sizeof (old), &old);
        cpu_set_t set;
        CPU_ZERO (&set);
        for (int c = 0; c < CPU_SETSIZE && count < n; ++c)
            if (CPU_ISSET (c, &old))
            {
                CPU_SET (c, &set);
                ++count;
            }
        sched_setaffinity (0, sizeof (set), &set);
    }
    ~PinnedToCores() { sched_setaffinity (0, sizeof (old), &old); }
    cpu_set_t old {};
    int count = 0;
};

/** How the tracks start and what looks after them. */
struct HoldRun
{
    bool liveTempo = false;
    /** Play starts once every track holds this many seconds (the program's start waits for a
        quarter of a second after a song's stems were put on a live tempo) instead of a first
        second each: a song change. 0: steady play. */
    double songChangeLead = 0;
    /** As the engine runs them now: the tick's look (threads added, cheaper settings when
        behind) every 16 ms; otherwise no look, as before. A ring of ringSeconds either way. */
    bool engineNow = false;
    /** Three seconds on four cores beside eight busy processes held 8 stems from a song change's
        start where two held 20: a longer ring is no help there. */
    double ringSeconds = 2.0;
};

/** tracks practice tracks played together for seconds at 128-frame blocks in real time, the
    callback at real-time priority where granted: whether they held, with no silent frame inside
    them and every ring still at least the lead it started from, less a quarter second (a ring
    two seconds long hides producers that fall behind for a while), or half a second after a
    song change. */
bool tracksHold (int tracks, int stemSeconds, double speed, float semitones, double seconds, bool& realtime, HoldRun run = {})
{
    constexpr int block = 128;
    auto workers = std::make_shared<corvantix::stretch::PracticeStretchWorkers> (3);
    std::vector<std::unique_ptr<corvantix::stretch::PracticeStretchSource>> sources;
    for (int k = 0; k < tracks; ++k)
    {
        sources.push_back (practiceTrack (stemFile (k % kDistinctStems, stemSeconds), speed, semitones, false, workers, run.liveTempo,
                                          run.ringSeconds));
        sources.back()->setNextReadPosition (0);
    }
    // The player starts once the rings have their first second, as after a seek.
    const auto lead = run.songChangeLead > 0 ? (juce::int64) (run.songChangeLead * kRate) : (juce::int64) kRate;
    for (auto& s : sources)
        while (! s->isFilledAhead (lead))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    std::atomic<bool> looking { run.engineNow };
    std::thread tick ([&] {
        while (looking.load())
        {
            workers->growWhenBusy();
            const auto step = workers->adjustToTheLoad();
            if (step.cheaper > 0)
                std::printf ("    %d tracks went cheaper\n", step.cheaper);
            if (step.fuller > 0)
                std::printf ("    %d tracks went back to the full settings\n", step.fuller);
            std::this_thread::sleep_for (std::chrono::milliseconds (16));
        }
    });
    realtime = asTheCallbackThread (true);
    juce::AudioBuffer<float> buffer (2, block);
    const auto start = std::chrono::steady_clock::now();
    const long total = (long) (seconds * kRate / block);
    for (long b = 0; b < total; ++b)
    {
        for (auto& s : sources)
            s->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, block));
        std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) (b + 1) * block / kRate));
    }
    asTheCallbackThread (false);
    looking.store (false);
    tick.join();
    bool held = true;
    const auto endLead = run.songChangeLead > 0 ? (juce::int64) (0.5 * kRate) : lead - (juce::int64) (0.25 * kRate);
    for (auto& s : sources)
        held = held && s->getUnderrunFrames() == 0 && s->isFilledAhead (endLead);
    return held;
}

/** copies of the tool at once, each on its own stem and at the producers' priority: whether
    every one wrote its stretched stem in no more wall time than the audio lasts (it keeps the
    pace of real time). */
bool peersHold (int copies, int stemSeconds, double speed, float semitones)
{
    std::vector<pid_t> pids;
    std::vector<juce::File> outs;
    std::vector<std::chrono::steady_clock::time_point> ends;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < copies; ++k)
    {
        const auto stem = stemFile (k % kDistinctStems, stemSeconds);
        outs.push_back (stem.getParentDirectory().getChildFile ("peer" + juce::String (k) + ".wav"));
        pids.push_back (startPeer (stem, speed, semitones, semitones != 0, outs.back(), true));
    }
    bool ok = true;
    for (const auto pid : pids)
        ok = peerSucceeded (pid) && ok;   // the last to end decides
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    for (auto& f : outs)
        f.deleteFile();
    return ok && wall <= stemSeconds / speed;
}

/** The largest count in steps of step up to most for which holds (count) is true, then refined
    by half steps between the last that held and the first that did not. */
template <typename Holds>
int largestThatHolds (int step, int most, const char* who, Holds holds)
{
    int good = 0;
    for (int n = step; n <= most; n += step)
    {
        const bool h = holds (n);
        std::printf ("  %s: %d tracks %s\n", who, n, h ? "hold" : "do not hold");
        if (! h)
        {
            if (const int mid = good + step / 2; mid > good && mid < n)
            {
                const bool hm = holds (mid);
                std::printf ("  %s: %d tracks %s\n", who, mid, hm ? "hold" : "do not hold");
                if (hm)
                    good = mid;
            }
            return good;
        }
        good = n;
    }
    return good;
}

/** On 8 cores, how many shifted practice tracks hold beside how many copies of the tool do. */
void PracticeTracksThatHold (benchmark::State& state)
{
    const double speed = (double) state.range (0) / 100.0;
    const float semitones = (float) state.range (1);
    constexpr int stemSeconds = 16;
    const double seconds = stemSeconds / speed - 1.5;   // the rings run a second ahead
    for (int k = 0; k < kDistinctStems; ++k)
        stemFile (k, stemSeconds);
    PinnedToCores pinned (8);
    bool realtime = false;
    int ours = 0, peers = 0;
    for (auto _ : state)
    {
        ours = largestThatHolds (8, 96, "ours", [&] (int n) { return tracksHold (n, stemSeconds, speed, semitones, seconds, realtime); });
        peers = largestThatHolds (8, 96, "tool", [&] (int n) { return peersHold (n, stemSeconds, speed, semitones); });
    }
    state.counters["cores"] = pinned.count;
    state.counters["realtimeCallback"] = realtime ? 1 : 0;
    state.counters["tracksThatHold"] = ours;
    state.counters["peerTracksThatHold"] = peers;
}

/** Processes that spin at normal priority on the cores this process may run on, as other
    work on a small machine does; stopped when destroyed. */
struct BusyWork
{
    explicit BusyWork (int processes)
    {
        for (int i = 0; i < processes; ++i)
            if (const pid_t pid = fork(); pid == 0)
            {
                volatile unsigned long x = 0;
                for (;;)
                    x = x + 1;
            }
            else if (pid > 0)
                pids.push_back (pid);
    }
    ~BusyWork()
    {
        for (const auto pid : pids)
            kill (pid, SIGKILL);
        for (const auto pid : pids)
            waitpid (pid, nullptr, 0);
    }
    std::vector<pid_t> pids;
};

/** On a few cores beside busy work, how many stems at a song's live tempo (its normal window)
    hold: the small machine's count, on 2, 4 and 8 cores; in steady play or from a song change's
    start (see HoldRun), as before or as the engine runs them now; or practice tracks (the short
    window, +3 semitones) in their place. */
void LiveStemsThatHoldOnFewCores (benchmark::State& state)
{
    const int cores = (int) state.range (0);
    const int busyPerCore = (int) state.range (1);
    const double speed = (double) state.range (2) / 100.0;
    HoldRun run;
    run.songChangeLead = (double) state.range (3) / 100.0;
    run.engineNow = state.range (4) != 0;
    run.liveTempo = state.range (5) != 0;
    const float semitones = run.liveTempo ? 0.0f : 3.0f;
    constexpr int stemSeconds = 16;
    const double seconds = stemSeconds / speed - 1.5;   // the rings run a second ahead
    for (int k = 0; k < kDistinctStems; ++k)
        stemFile (k, stemSeconds);
    PinnedToCores pinned (cores);
    BusyWork busy (busyPerCore * pinned.count);
    bool realtime = false;
    int ours = 0;
    for (auto _ : state)
        ours = largestThatHolds (4, 64, "ours", [&] (int n) { return tracksHold (n, stemSeconds, speed, semitones, seconds, realtime, run); });
    state.counters["cores"] = pinned.count;
    state.counters["busyProcesses"] = (double) busy.pids.size();
    state.counters["realtimeCallback"] = realtime ? 1 : 0;
    state.counters["stemsThatHold"] = ours;
    state.counters["songChangeLead"] = run.songChangeLead;
    state.counters["engineNow"] = run.engineNow ? 1 : 0;
}

void PracticeStereoTracks (benchmark::State& state)
{
    constexpr int block = 128, stemSeconds = 70;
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
        sources.push_back (practiceTrack (stemFile (k % kDistinctStems, stemSeconds), speed, semitones, k < drums, workers));
        sources.back()->setNextReadPosition (0);
    }
    for (auto& s : sources)
        while (! s->isFilledAhead ((juce::int64) kRate))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // The device's callback runs at real-time priority; without the right to it the figures
    // show the callback preempted by the producers (realtimeCallback 0).
    const bool realtime = asTheCallbackThread (true);

    juce::AudioBuffer<float> buffer (2, block);
    const double budget = block / kRate;
    double busy = 0, worst = 0;
    long blocks = 0;
    for (auto _ : state)
    {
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
    }
    asTheCallbackThread (false);
    juce::int64 underruns = 0;
    for (auto& s : sources)
        underruns += s->getUnderrunFrames();
    const double played = (double) blocks * budget;
    state.counters["threads"] = workers->getNumThreads();
    state.counters["realtimeCallback"] = realtime ? 1 : 0;
    state.counters["callbackShare%"] = 100.0 * busy / played;
    state.counters["worstBlock%"] = 100.0 * worst / budget;
    state.counters["underrunFrames"] = (double) underruns;
    state.counters["underrun%"] = 100.0 * (double) underruns / ((double) blocks * block * tracks);
}

/** A stereo click track through the library in real-time mode at practice mode's settings
    (finer engine, short window, channels together) with one pitch option, fed in blocks of
    1,024 frames as the tool feeds them. Against where the speed puts each click: the onsets'
    mean offset, their worst, and their drift (the slope of their error over time); and the output
    after the start delay beyond the length the speed gives (the tail the end of the stream
    pushes out: a constant, not a drift). */
struct Drift
{
    double tailMs = 0, meanOffsetMs = 0, driftPercent = 0, worstMs = 0;
    int onsets = 0;
};

Drift clickDrift (bool highConsistency, double speed, float semitones, double seconds)
{
    using RB = RubberBand::RubberBandStretcher;
    constexpr double bpm = 120;
    const auto beat = (juce::int64) std::llround (kRate * 60.0 / bpm);
    const auto frames = (juce::int64) (seconds * kRate);
    const auto click = [&] (juce::int64 i) {
        const auto at = i % beat;
        return at < 441 ? 0.5f * (float) std::sin (2 * M_PI * 1500.0 * (double) at / kRate) * (1.0f - (float) at / 441.0f) : 0.0f;
    };
    RB rb ((size_t) kRate, 2,
           RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionWindowShort | RB::OptionChannelsTogether
               | (highConsistency ? RB::OptionPitchHighConsistency : RB::OptionPitchHighSpeed),
           1.0 / speed, std::pow (2.0, semitones / 12.0));
    constexpr int block = 1024;
    rb.setMaxProcessSize (block);
    std::vector<float> l (block), r (block);
    float* in[2] = { l.data(), r.data() };
    std::vector<float> out;
    std::vector<float> got0 (8192), got1 (8192);
    float* got[2] = { got0.data(), got1.data() };
    auto drain = [&] {
        for (int a; (a = rb.available()) > 0;)
        {
            const auto n = rb.retrieve (got, (size_t) std::min (a, 8192));
            out.insert (out.end(), got0.begin(), got0.begin() + (long) n);
        }
    };
    // Silence ahead of the stream and the start delay dropped, as the producer does.
    std::fill (l.begin(), l.end(), 0.0f);
    std::fill (r.begin(), r.end(), 0.0f);
    for (int pad = (int) rb.getPreferredStartPad(); pad > 0; pad -= block)
    {
        rb.process (in, (size_t) std::min (pad, block), false);
        drain();
    }
    const auto delay = (juce::int64) rb.getStartDelay();
    for (juce::int64 p = 0; p < frames; p += block)
    {
        const int n = (int) std::min<juce::int64> (block, frames - p);
        for (int i = 0; i < n; ++i)
            l[(size_t) i] = r[(size_t) i] = click (p + i);
        rb.process (in, (size_t) n, p + n >= frames);
        drain();
    }
    for (int spins = 0; rb.available() >= 0 && spins < 64; ++spins)
        drain();
    Drift d;
    const double expected = std::ceil ((double) frames / speed);
    d.tailMs = 1000 * ((double) ((juce::int64) out.size() - delay) - expected) / kRate;
    // Onsets: the first frame above a quarter of the click's peak, 200 ms after the last one
    // above it (the clicks come 625 ms apart).
    std::vector<double> t, e;
    juce::int64 quietSince = -(juce::int64) kRate;
    for (juce::int64 i = delay; i < (juce::int64) out.size(); ++i)
    {
        const float v = std::abs (out[(size_t) i]);
        if (v > 0.125f && i - quietSince > (juce::int64) (0.2 * kRate))
        {
            const double at = (double) (i - delay) / kRate;
            const double want = std::round (at * speed * bpm / 60.0) * 60.0 / bpm / speed;
            t.push_back (want);
            e.push_back (at - want);
        }
        if (v > 0.125f)
            quietSince = i;
    }
    d.onsets = (int) t.size();
    if (t.size() < 2)
        return d;
    double mt = 0, me = 0;
    for (size_t k = 0; k < t.size(); ++k)
        mt += t[k], me += e[k], d.worstMs = std::max (d.worstMs, 1000 * std::abs (e[k]));
    mt /= (double) t.size();
    me /= (double) t.size();
    double num = 0, den = 0;
    for (size_t k = 0; k < t.size(); ++k)
        num += (t[k] - mt) * (e[k] - me), den += (t[k] - mt) * (t[k] - mt);
    d.meanOffsetMs = 1000 * me;
    d.driftPercent = den > 0 ? 100 * num / den : 0;
    return d;
}

void PitchOptionDrift (benchmark::State& state)
{
    const bool highConsistency = state.range (0) != 0;
    Drift d;
    for (auto _ : state)
        d = clickDrift (highConsistency, 0.8, 3.0f, 75);
    state.counters["tailMs"] = d.tailMs;
    state.counters["onsetOffsetMs"] = d.meanOffsetMs;
    state.counters["onsetDrift%"] = d.driftPercent;
    state.counters["worstOnsetMs"] = d.worstMs;
    state.counters["onsets"] = d.onsets;
}
} // namespace

// speed in hundredths, semitones, a drum track that keeps its pitch.
BENCHMARK (PracticeTrackCost)->Args ({ 80, 3, 0 })->Args ({ 100, 3, 0 })->Args ({ 80, 0, 0 })->Args ({ 80, 3, 1 })
    ->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

// tracks, speed in hundredths, semitones.
BENCHMARK (PracticePacedTrackCost)->Args ({ 16, 80, 3 })->Args ({ 1, 80, 3 })->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
BENCHMARK (PracticePacedTrackCostAtOnce)->Args ({ 16, 80, 3 })->Args ({ 1, 80, 3 })->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

// speed in hundredths, semitones.
BENCHMARK (PracticeTracksThatHold)->Args ({ 80, 3 })->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

// cores, busy processes per core, speed in hundredths (a song's live tempo at +8%), the lead a
// song change's start has in hundredths of a second (0: steady play), as the engine runs them now
// (else as before), a song's live tempo (else practice).
BENCHMARK (LiveStemsThatHoldOnFewCores)
    ->Args ({ 2, 2, 108, 0, 0, 1 })->Args ({ 2, 2, 108, 0, 1, 1 })
    ->Args ({ 4, 2, 108, 0, 0, 1 })->Args ({ 4, 2, 108, 0, 1, 1 })
    ->Args ({ 8, 2, 108, 0, 0, 1 })->Args ({ 8, 2, 108, 0, 1, 1 })
    ->Args ({ 4, 2, 108, 25, 0, 1 })->Args ({ 4, 2, 108, 25, 1, 1 })->Args ({ 4, 2, 108, 75, 1, 1 })->Args ({ 4, 2, 108, 25, 0, 0 })
    ->Args ({ 4, 2, 80, 0, 0, 0 })->Args ({ 4, 2, 80, 0, 1, 0 })
    ->Args ({ 4, 0, 108, 0, 0, 1 })
    ->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

// tracks, speed in hundredths, semitones, seconds played, drum tracks among them.
BENCHMARK (PracticeStereoTracks)->Args ({ 16, 80, 3, 30, 0 })->Args ({ 24, 80, 3, 30, 0 })->Args ({ 48, 80, 3, 60, 12 })
    ->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);

// 1: the high-consistency pitch option practice mode uses for a shifted track; 0: the fast one.
BENCHMARK (PitchOptionDrift)->Arg (1)->Arg (0)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
