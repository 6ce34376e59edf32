#include "engine/stretch/PracticeStretchSource.h"
#include "platform/linux/RealtimeThreads.h"
#include "tests/support/BuildKind.h"
#include "tests/support/DiskGate.h"
#include "tests/support/RealtimeAsOnStage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>

using namespace corvantix::stretch;

namespace
{
constexpr double kRate = 44100;

std::unique_ptr<juce::AudioFormatReader> wavReader (const juce::File& f, const std::function<float (int)>& sample, int frames)
{
    {
        juce::AudioBuffer<float> b (1, frames);
        for (int i = 0; i < frames; ++i) b.setSample (0, i, sample (i));
        std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), kRate, 1, 16, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, frames);
    }
    return std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (f.createInputStream().release(), true));
}

/** Plays the source as the audio callback would, waiting for the workers where the ring is short. */
std::vector<float> play (PracticeStretchSource& s, int frames)
{
    std::vector<float> out;
    juce::AudioBuffer<float> block (1, 512);
    while ((int) out.size() < frames)
    {
        for (int spin = 0; spin < 5000 && ! s.isFilledAhead (512); ++spin)
            juce::Thread::sleep (1);
        s.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    return out;
}

/** Mean frequency of a tone over [from, to), from its upward zero crossings. */
double frequencyIn (const std::vector<float>& out, size_t from, size_t to)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < std::min (out.size(), to); ++i)
        if (out[i - 1] < 0 && out[i] >= 0)
        {
            const double at = (double) (i - 1) + out[i - 1] / (out[i - 1] - out[i]);
            if (first < 0) first = at; else ++crossings;
            last = at;
        }
    return crossings > 0 ? crossings * kRate / (last - first) : 0.0;
}

/** 5 ms bursts of 1 kHz every 0.5 s from 0.25 s on. */
float burstTrain (int i)
{
    const double t = i / kRate - 0.25;
    const double inBeat = t - 0.5 * std::floor (t / 0.5);
    return t >= 0 && inBeat < 0.005 ? 0.8f * (float) std::sin (2 * M_PI * 1000 * inBeat + 1.0) : 0.0f;
}

/** How far each burst of burstTrain played at speed lands from where the speed puts it, in
    seconds, measured at the burst's centre of energy. */
std::vector<double> burstOffsets (const std::vector<float>& out, double speed)
{
    std::vector<double> offsets;
    size_t quiet = 1000;
    for (size_t i = 0; i + 800 < out.size(); ++i)
    {
        if (std::abs (out[i]) > 0.2f)
        {
            if (quiet > 2000)
            {
                double e = 0, w = 0;
                for (size_t j = i >= 400 ? i - 400 : 0; j < i + 800; ++j) { e += (double) out[j] * out[j]; w += (double) out[j] * out[j] * (double) j; }
                offsets.push_back (w / e / kRate - (0.25 + 0.0025 + 0.5 * (double) offsets.size()) / speed);
            }
            quiet = 0;
        }
        else
            ++quiet;
    }
    return offsets;
}

struct Practice : ::testing::Test
{
    juce::File dir;
    std::shared_ptr<PracticeStretchWorkers> workers = std::make_shared<PracticeStretchWorkers> (3);
    void SetUp() override { dir = uniqueTempFolder ("cx-practice"); dir.createDirectory(); }
    void TearDown() override { dir.deleteRecursively(); }
};
}

TEST_F (Practice, ThreeSemitonesUpTurns440Into523)
{
    auto reader = wavReader (dir.getChildFile ("a.wav"), [] (int i) { return 0.5f * (float) std::sin (2 * M_PI * 440 * i / kRate); }, 44100 * 4);
    PracticeStretchSource s (std::move (reader), { 1.0, 3.0f, false, false }, workers);
    s.setNextReadPosition (0);
    const auto out = play (s, 44100 * 3);
    EXPECT_NEAR (frequencyIn (out, 22049, out.size()), 523.25, 523.25 * 0.005);
    EXPECT_EQ (s.getUnderrunFrames(), 0);
}

// 5 ms bursts of 1 kHz every 0.5 s, played at speed 0.8 for 20 s: every burst lands at
// (k x 0.5 + 0.25) / 0.8 s plus one constant delay, the one the seed measured and dropped.
TEST_F (Practice, ABurstTrainKeepsItsOnsetsWithoutDriftOverTwentySeconds)
{
    const int frames = (int) (16.5 * kRate);
    PracticeStretchSource s (wavReader (dir.getChildFile ("b.wav"), burstTrain, frames), { 0.8, 0.0f, false, false }, workers);
    s.setNextReadPosition (0);
    const auto offsets = burstOffsets (play (s, (int) (20.0 * kRate)), 0.8);
    ASSERT_GE (offsets.size(), 31u);
    auto sorted = offsets;
    std::sort (sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_LT (std::abs (median), 0.005) << "the measured delay is worked off at the seed";
    for (size_t k = 0; k < offsets.size(); ++k)
        EXPECT_NEAR (offsets[k], median, 0.0015) << "burst " << k;
    EXPECT_NEAR (offsets.back(), offsets.front(), 0.0015) << "no drift";
    EXPECT_EQ (s.getUnderrunFrames(), 0);
}

// A step down to cheaper settings while playing (a song's live tempo to the short window,
// practice's short window to the library's faster engine): the bursts after it land where those
// before it did (the new stretcher's own delay is worked off, so nothing jumps in time at the
// crossover), a shifted tone stays in tune, and no frame is silent.
TEST_F (Practice, CheaperSettingsMidSongAndBackUpKeepEveryBurstWhereItWasAndTheKeyInTune)
{
    struct Case { bool liveTempo; float semitones; };
    for (const auto c : { Case { true, 0.0f }, Case { false, 0.0f }, Case { false, 3.0f } })
    {
        SCOPED_TRACE (::testing::Message() << (c.liveTempo ? "live tempo" : "practice") << " " << c.semitones << " st");
        const auto name = juce::String (c.liveTempo ? "live" : "practice") + juce::String (c.semitones) + ".wav";
        const auto burstsAndTone = [] (int i) { return burstTrain (i) + 0.2f * (float) std::sin (2 * M_PI * 300 * i / kRate); };
        PracticeStretchSource s (wavReader (dir.getChildFile (name), c.semitones == 0 ? burstTrain : burstsAndTone, (int) (10.5 * kRate)),
                                 { 0.8, c.semitones, false, false, c.liveTempo }, workers);
        s.setNextReadPosition (0);
        auto out = play (s, (int) (4.0 * kRate));
        auto seeds = s.getSeeds();
        ASSERT_FALSE (s.isEconomical());
        EXPECT_FALSE (s.setFullQuality()) << "not cheaper yet";
        EXPECT_TRUE (s.setEconomical());
        EXPECT_FALSE (s.setEconomical()) << "once";
        auto after = play (s, (int) (4.0 * kRate));
        out.insert (out.end(), after.begin(), after.end());
        EXPECT_TRUE (s.isEconomical());
        EXPECT_GT (s.getSeeds(), seeds) << "the cheaper settings were made on a seed of their own";
        seeds = s.getSeeds();
        // A change of key or speed keeps the cheaper settings; only the step back up leaves them.
        s.setParameters ({ 0.8, c.semitones, false, false, c.liveTempo });
        EXPECT_TRUE (s.isEconomical());
        EXPECT_TRUE (s.setFullQuality());
        EXPECT_FALSE (s.setFullQuality()) << "once";
        after = play (s, (int) (4.0 * kRate));
        out.insert (out.end(), after.begin(), after.end());
        EXPECT_FALSE (s.isEconomical());
        EXPECT_GT (s.getSeeds(), seeds) << "the full settings were made on a seed of their own";
        EXPECT_EQ (s.getUnderrunFrames(), 0);
        if (c.semitones != 0)
        {
            EXPECT_NEAR (frequencyIn (out, (size_t) (4.75 * kRate), (size_t) (5.25 * kRate)), 300 * std::pow (2.0, 3.0 / 12.0), 2.0)
                << "in tune after the step down";
            EXPECT_NEAR (frequencyIn (out, (size_t) (9.1 * kRate), (size_t) (9.6 * kRate)), 300 * std::pow (2.0, 3.0 / 12.0), 2.0)
                << "in tune after the step back up";
            continue;
        }
        const auto offsets = burstOffsets (out, 0.8);
        ASSERT_GE (offsets.size(), 18u);
        // Bursts 0-5 come before the first change (4 s at 0.8 is 3.2 s of the source), 7 on after it.
        for (size_t k = 7; k < offsets.size(); ++k)
            EXPECT_NEAR (offsets[k], offsets[2], 0.003) << "burst " << k;
    }
}

TEST_F (Practice, ASeekReseedsAtTheNewPlaceAndTheAudioThreadOnlyEverReads)
{
    auto reader = wavReader (dir.getChildFile ("c.wav"), [] (int i) { return (float) (i % 1000) / 2000.0f; }, 44100 * 4);
    PracticeStretchSource s (std::move (reader), { 1.0, 0.0f, false, false }, workers);
    s.setNextReadPosition (44100);
    const auto out = play (s, 2048);
    // Nothing to change: the direct path copies the source sample for sample.
    for (int i = 0; i < 2048; ++i)
        ASSERT_NEAR (out[(size_t) i], (float) ((44100 + i) % 1000) / 2000.0f, 1.0f / 32768.0f) << i;
    EXPECT_EQ (s.getNextReadPosition(), 44100 + 2048);
}

// A jump nothing was prepared for, played on the audio's own clock: the old audio fades out over
// 5 ms, silence follows until the seed made a fifth of a second ahead is reached, and the new
// audio fades in; the silence is counted as coming after a jump, not as a cut in steady play.
TEST_F (Practice, AnUnpreparedJumpFadesOutAndComesBackOnceTheSeedAheadIsReached)
{
    auto reader = wavReader (dir.getChildFile ("d.wav"), [] (int i) { return 0.5f * (float) std::sin (2 * M_PI * 300 * i / kRate); }, 44100 * 6);
    PracticeStretchSource s (std::move (reader), { 0.8, 0.0f, false, false }, workers);
    s.setNextReadPosition (0);
    play (s, 44100 / 2);
    // In steady play the workers keep the ring well ahead of the play head.
    for (int spin = 0; spin < 5000 && ! s.isFilledAhead (44100 / 2); ++spin)
        juce::Thread::sleep (1);
    const auto before = s.getUnderrunFrames();
    s.setNextReadPosition (44100 * 3);
    std::vector<float> out;
    juce::AudioBuffer<float> block (1, 256);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (int b = 0; b < 2000 && (out.size() < 4096 || std::abs (out.back()) + std::abs (out[out.size() - 3]) < 0.01f || out.size() < 44100 / 2); ++b)
    {
        // Blocks at the device's pace: 256 frames take 5.8 ms.
        while (juce::Time::getMillisecondCounterHiRes() < started + 1000.0 * 256.0 * b / kRate)
            juce::Thread::sleep (1);
        s.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 256));
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 256);
    }
    const int fade = (int) std::lround (0.005 * kRate);
    float early = 0, late = 0;
    for (int i = 0; i < 40; ++i) early = std::max (early, std::abs (out[(size_t) i]));
    for (int i = fade - 40; i < fade; ++i) late = std::max (late, std::abs (out[(size_t) i]));
    EXPECT_GT (early, 0.2f) << "the old audio goes on at first";
    EXPECT_LT (late, 0.1f) << "and is faded out by 5 ms";
    size_t back = (size_t) fade;
    while (back < out.size() && std::abs (out[back]) < 1.0e-6f) ++back;
    ASSERT_LT (back, out.size()) << "the new audio comes back";
    EXPECT_LT (std::abs (out[back]), 0.05f) << "fading in";
    EXPECT_GT (s.getUnderrunFrames(), before);
    EXPECT_EQ (s.getSilentFramesAfterJumps(), s.getUnderrunFrames() - before);
    EXPECT_LE (s.getNextReadPosition(), 44100 * 3 + (juce::int64) out.size());
    // The seed lands 0.2 s ahead of the play head; the silence lasts about that long.
    EXPECT_LT ((double) (back - (size_t) fade) / kRate, corvantix::testing::underSanitizer ? 2.0 : 0.5);
}

// A new key, and then a new speed with its seek, played on the audio's own clock: the old audio
// plays on while the new is made, then the two cross over; no frame is silent and the new key is heard.
TEST_F (Practice, ANewKeyOrSpeedPlaysTheOldAudioOnUntilTheNewIsReady)
{
    auto reader = wavReader (dir.getChildFile ("k.wav"), [] (int i) { return 0.5f * (float) std::sin (2 * M_PI * 300 * i / kRate); }, 44100 * 8);
    PracticeStretchSource s (std::move (reader), { 0.8, 0.0f, false, false }, workers);
    s.setNextReadPosition (0);
    play (s, 44100 / 2);
    for (int spin = 0; spin < 5000 && ! s.isFilledAhead (44100 / 2); ++spin)
        juce::Thread::sleep (1);
    std::vector<float> out;
    juce::AudioBuffer<float> block (1, 256);
    auto playInRealTime = [&] (double seconds) {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        for (int b = 0; b < (int) (seconds * kRate / 256); ++b)
        {
            // Blocks at the device's pace: 256 frames take 5.8 ms.
            while (juce::Time::getMillisecondCounterHiRes() < started + corvantix::testing::deviceClockSlowdown * 1000.0 * 256.0 * b / kRate)
                juce::Thread::sleep (1);
            s.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 256));
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 256);
        }
    };
    auto frequencyFrom = [&] (size_t from) { return frequencyIn (out, from, from + 4000); };
    const auto before = s.getUnderrunFrames();
    s.setParameters ({ 0.8, 4.0f, false, false });
    playInRealTime (0.6);
    const auto keyChanged = out.size();
    s.setParameters ({ 1.0, 4.0f, false, false });
    s.setNextReadPosition ((juce::int64) std::llround ((double) s.getNextReadPosition() * 0.8));
    playInRealTime (0.6);

    EXPECT_EQ (s.getUnderrunFrames(), before) << "no frame is silent";
    size_t quiet = 0, longest = 0;
    for (const float v : out)
    {
        quiet = std::abs (v) < 0.0005f ? quiet + 1 : 0;
        longest = std::max (longest, quiet);
    }
    EXPECT_LT (longest, 16u);
    const double up = 300 * std::pow (2.0, 4.0 / 12.0);
    EXPECT_NEAR (frequencyFrom (0), 300, 2.0) << "the old key plays on at once";
    EXPECT_NEAR (frequencyFrom (keyChanged - 4000), up, 2.0) << "the new key is heard";
    EXPECT_NEAR (frequencyFrom (out.size() - 4000), up, 2.0) << "and keeps across the new speed";
    EXPECT_GE (s.getLastTimeToHear(), 0);
}

// Keys up, down and none at several speeds, each then changed to another key (a reseed of the
// same producer, also into and out of no shift, and a drum track that keeps its pitch): the tone
// comes out at the key asked for both times, and bursts played at the first key land where the
// speed puts them, with no drift and no delay beyond the one the seed measured.
TEST_F (Practice, KeysSoundInTuneAndOnTimeAndAgainAfterAChangeOfKey)
{
    struct Case { double speed; float first, then; bool drums; };
    const Case cases[] = { { 0.8, 3.0f, 0.0f, false }, { 0.8, 0.0f, -3.0f, false }, { 0.8, -3.0f, 3.0f, false },
                           { 1.25, -5.0f, -1.0f, false }, { 1.0, 3.0f, 0.0f, false }, { 0.8, 5.0f, -2.0f, true } };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "speed " << c.speed << ", key " << c.first << " then " << c.then << (c.drums ? ", drums" : ""));
        const auto heard = [&] (float key) { return 440 * std::pow (2.0, (c.drums ? 0.0 : key) / 12.0); };
        const juce::String name (n++);
        PracticeStretchSource tone (wavReader (dir.getChildFile ("t" + name + ".wav"), [] (int i) { return 0.5f * (float) std::sin (2 * M_PI * 440 * i / kRate); }, 44100 * 8),
                                    { c.speed, c.first, false, c.drums }, workers);
        tone.setNextReadPosition (0);
        const auto out = play (tone, 44100);
        EXPECT_NEAR (frequencyIn (out, 22050, out.size()), heard (c.first), 1.0);
        tone.setParameters ({ c.speed, c.then, false, c.drums });
        const auto after = play (tone, 44100);
        EXPECT_NEAR (frequencyIn (after, 22050, after.size()), heard (c.then), 1.0);
        EXPECT_EQ (tone.getUnderrunFrames(), 0);

        PracticeStretchSource bursts (wavReader (dir.getChildFile ("b" + name + ".wav"), burstTrain, 44100 * 6), { c.speed, c.first, false, c.drums }, workers);
        bursts.setNextReadPosition (0);
        const auto offsets = burstOffsets (play (bursts, (int) (5.0 / c.speed * kRate)), c.speed);
        ASSERT_GE (offsets.size(), 9u);
        for (size_t k = 0; k < offsets.size(); ++k)
            EXPECT_LT (std::abs (offsets[k]), 0.005) << "burst " << k;
        EXPECT_NEAR (offsets.back(), offsets.front(), 0.0015) << "no drift";
    }
}

TEST (PracticeWorkers, ThreadsFollowTheTrackCountWithinTheCoresTheAudioAndMessageThreadsLeave)
{
    struct Case { int tracks, least; unsigned cores; int threads; };
    const Case cases[] = {
        { 0, 3, 16, 3 },  { 1, 3, 16, 3 },   { 12, 3, 16, 3 },  { 13, 3, 16, 4 }, { 24, 3, 16, 6 },
        { 64, 3, 16, 14 }, { 64, 3, 8, 6 },  { 64, 3, 2, 1 },   { 64, 3, 0, 3 },  { 64, 1, 0, 1 },
        { 5, 0, 16, 2 },   { -4, -1, 16, 1 }, { 200, 3, 64, 50 }, { 64, 3, 15, 13 }, { 0, 3, 3, 2 },
        { 16, 3, 4, 3 },   { 16, 3, 7, 4 },   { 64, 3, 5, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PracticeStretchWorkers::threadsFor (c.tracks, c.least, c.cores), c.threads)
            << c.tracks << " tracks, at least " << c.least << ", " << c.cores << " cores";
}

// A process narrowed to a few CPUs (a taskset, a container's cpuset) counts those, not the
// machine's: its threads leave two of them free (one of three or four), however many tracks ask
// and the floor asked for too; busy, they grow to no more than those CPUs (the test's threads do not ask for real
// time, whose threads keep to the two left free).
TEST_F (Practice, ThreadsCountTheCpusTheProcessMayRunOn)
{
    cpu_set_t mine;
    CPU_ZERO (&mine);
    ASSERT_EQ (sched_getaffinity (0, sizeof (mine), &mine), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET (c, &mine))
            cpus.push_back (c);
    if (cpus.size() < 5)
        GTEST_SKIP() << "needs five CPUs to narrow";
    EXPECT_EQ (corvantix::threads::usableCores(), (int) cpus.size());

    struct Case { int cpus, threads; };
    const auto tone = [] (int i) { return 0.3f * (float) std::sin (2 * M_PI * 330 * i / kRate); };
    const auto file = dir.getChildFile ("narrow.wav");
    wavReader (file, tone, 4 * 44100);
    for (const auto c : { Case { 1, 1 }, Case { 2, 1 }, Case { 3, 2 }, Case { 4, 3 }, Case { 5, 3 } })
    {
        SCOPED_TRACE (::testing::Message() << c.cpus << " CPUs");
        // The mask is set on a thread of its own, which the workers it starts inherit.
        std::thread narrowed ([&] {
            cpu_set_t few;
            CPU_ZERO (&few);
            for (int k = 0; k < c.cpus; ++k)
                CPU_SET (cpus[(size_t) k], &few);
            ASSERT_EQ (sched_setaffinity (0, sizeof (few), &few), 0);
            EXPECT_EQ (corvantix::threads::usableCores(), c.cpus);
            EXPECT_EQ (PracticeStretchWorkers::threadsFor (64, 3), c.threads);
            auto few3 = std::make_shared<PracticeStretchWorkers> (3);
            EXPECT_EQ (few3->getNumThreads(), c.threads);
            // Sixteen long-window tracks filling their rings keep the threads busy; the looks add none past the cap.
            std::vector<std::unique_ptr<PracticeStretchSource>> many;
            for (int k = 0; k < 16; ++k)
            {
                std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
                many.push_back (std::make_unique<PracticeStretchSource> (std::move (r), corvantix::audio::ParametrosDeEstirado { 1.08, 0.0f, false, false, true }, few3, 1.0));
                many.back()->setNextReadPosition (0);
            }
            EXPECT_EQ (few3->getNumThreads(), c.threads);
            for (int look = 0; look < 6; ++look)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (260));
                few3->growWhenBusy();
            }
            EXPECT_LE (few3->getNumThreads(), corvantix::mac::tiempoRealPermitido() ? c.threads : c.cpus);
        });
        narrowed.join();
    }
}

// Tracks added past what three threads carry start more threads and are spread over them; each
// track then plays exactly what it plays alone on one thread, and leaving stops its service.
TEST_F (Practice, TracksSpreadOverMoreThreadsPlayWhatTheyPlayAlone)
{
    const int frames = 44100;
    auto tone = [] (int i) { return 0.4f * (float) std::sin (2 * M_PI * 220 * i / kRate) + 0.2f * (float) std::sin (2 * M_PI * 1330 * i / kRate); };
    const corvantix::audio::ParametrosDeEstirado params { 0.8, 3.0f, false, false };
    std::vector<float> alone;
    {
        auto one = std::make_shared<PracticeStretchWorkers> (1);
        PracticeStretchSource s (wavReader (dir.getChildFile ("alone.wav"), tone, frames), params, one);
        s.setNextReadPosition (0);
        alone = play (s, 22050);
        EXPECT_EQ (one->getNumThreads(), 1);
    }
    const int tracks = 3 * PracticeStretchWorkers::tracksPerThread + 1;
    const int expected = PracticeStretchWorkers::threadsFor (tracks, 3);
    std::vector<std::unique_ptr<PracticeStretchSource>> many;
    for (int k = 0; k < tracks; ++k)
    {
        many.push_back (std::make_unique<PracticeStretchSource> (wavReader (dir.getChildFile ("m" + juce::String (k) + ".wav"), tone, frames), params, workers));
        many.back()->setNextReadPosition (0);
    }
    EXPECT_EQ (workers->getNumThreads(), expected);
    for (int k = 0; k < tracks; ++k)
    {
        const auto out = play (*many[(size_t) k], 22050);
        ASSERT_EQ (out.size(), alone.size());
        int differing = 0;
        for (size_t i = 0; i < out.size(); ++i)
            differing += out[i] != alone[i] ? 1 : 0;
        EXPECT_EQ (differing, 0) << "track " << k;
    }
    many.clear();
    // The threads stay for the next song; a new track is served at once.
    PracticeStretchSource again (wavReader (dir.getChildFile ("again.wav"), tone, frames), params, workers);
    again.setNextReadPosition (0);
    EXPECT_EQ (play (again, 22050), alone);
    EXPECT_EQ (workers->getNumThreads(), expected);
}

// A song's live tempo stretches with the long window, several times practice's cost, and counts
// double: six such tracks keep the three threads the count asks for flat out filling their
// two-second rings, and the look
// the engine takes now and then adds threads until none is busier than it allows, within the
// cores and never more than the tracks. A quiet look adds none.
TEST_F (Practice, ThreadsBusyFillingLongWindowTracksAreJoinedByMore)
{
    if (corvantix::threads::usableCores() < 6)
        GTEST_SKIP() << "needs cores to grow into";
    // A sanitized build on a full machine can take longer to write the tracks than the threads
    // take to fill their rings, so no look ever finds them busy.
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the threads' busy share is a plain build's timing";
    const int frames = 10 * 44100, tracks = 3 * PracticeStretchWorkers::tracksPerThread / PracticeStretchWorkers::longWindowWeight;
    auto tone = [] (int i) { return 0.3f * (float) std::sin (2 * M_PI * 330 * i / kRate); };
    const corvantix::audio::ParametrosDeEstirado params { 123.0 / 120.0, 2.0f, false, false, true };
    EXPECT_EQ (workers->growWhenBusy(), 0) << "the first look only measures";
    std::vector<std::unique_ptr<PracticeStretchSource>> many;
    for (int k = 0; k < tracks; ++k)
    {
        many.push_back (std::make_unique<PracticeStretchSource> (wavReader (dir.getChildFile ("l" + juce::String (k) + ".wav"), tone, frames), params, workers));
        many.back()->setNextReadPosition (0);
    }
    ASSERT_EQ (workers->getNumThreads(), 3);
    // Their rings hold two seconds each: filling them keeps the threads busy for a good while.
    int grown = 0;
    for (int look = 0; look < 40 && grown == 0; ++look)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (260));
        grown = workers->growWhenBusy();
    }
    EXPECT_EQ (grown, 4) << "one more thread at a look";
    EXPECT_LE (workers->getNumThreads(), PracticeStretchWorkers::threadsFor (1 << 20, 3));
    // Once the rings are full (two seconds, less the last chunk that does not fit) the threads
    // idle and the looks add nothing more.
    const auto full = [&] { return std::all_of (many.begin(), many.end(), [] (const auto& s) { return s->isFilledAhead (2 * 44100 - 2048); }); };
    for (int k = 0; k < (corvantix::testing::underSanitizer ? 2400 : 400) && ! full(); ++k)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ASSERT_TRUE (full()) << "rings filled";
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    workers->growWhenBusy();
    const int settled = workers->getNumThreads();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (workers->growWhenBusy(), 0);
    EXPECT_EQ (workers->getNumThreads(), settled);

}

// The callback's copy out of the ring, across the ring's wrap in the middle of a block and from
// a mono track into both channels, hands out exactly the producer's samples as the ring holds them.
TEST_F (Practice, PlayingThroughTheRingGivesTheProducersSamplesAcrossItsWrap)
{
    struct Case { int channels, block; };
    for (const auto c : { Case { 2, 1000 }, Case { 1, 777 } })
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, blocks of " << c.block);
        const int frames = 3 * 44100;
        const auto f = dir.getChildFile ("wrap" + juce::String (c.channels) + ".wav");
        {
            juce::AudioBuffer<float> b (c.channels, frames);
            for (int i = 0; i < frames; ++i)
                for (int ch = 0; ch < c.channels; ++ch)
                    b.setSample (ch, i, 0.3f * (float) std::sin (2 * M_PI * (180.0 + 310.0 * ch) * i / kRate) + 0.1f * (float) std::sin (2 * M_PI * 2500 * i / kRate));
            std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), kRate, (unsigned) c.channels, 16, {}, 0));
            w->writeFromAudioSampleBuffer (b, 0, frames);
        }
        auto open = [&f] { return std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (f.createInputStream().release(), true)); };
        const corvantix::audio::ParametrosDeEstirado params { 0.8, 3.0f, false, false };
        // A one-second ring wraps more than twice in what is played.
        PracticeStretchSource s (open(), params, workers, 1.0);
        s.setNextReadPosition (0);
        const int played = 2 * 44100 + 44100 / 2;
        std::vector<std::vector<float>> heard (2);
        juce::AudioBuffer<float> block (2, c.block);
        while ((int) heard[0].size() < played)
        {
            for (int spin = 0; spin < 5000 && ! s.isFilledAhead (c.block); ++spin)
                juce::Thread::sleep (1);
            s.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, c.block));
            for (int ch = 0; ch < 2; ++ch)
                heard[(size_t) ch].insert (heard[(size_t) ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + c.block);
        }
        EXPECT_EQ (s.getUnderrunFrames(), 0);

        auto reader = open();
        corvantix::audio::ProductorDeEstirado producer (c.channels, kRate, reader->lengthInSamples,
            [&reader, &c] (float* const* dst, int64_t start, int n) { return reader->read (dst, c.channels, start, n) ? n : -1; });
        producer.seed (0, params);
        std::vector<std::vector<float>> made ((size_t) c.channels, std::vector<float> ((size_t) heard[0].size() + 1024));
        std::vector<float*> ptrs;
        for (auto& m : made) ptrs.push_back (m.data());
        for (size_t done = 0; done < heard[0].size(); done += 1024)
        {
            std::vector<float*> at;
            for (auto* p : ptrs) at.push_back (p + done);
            producer.produce (at.data(), 1024);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& src = made[(size_t) std::min (ch, c.channels - 1)];
            int differing = 0, first = -1;
            for (size_t i = 0; i < heard[(size_t) ch].size(); ++i)
            {
                const float expected = (float) std::lround (std::clamp (src[i], -1.0f, 1.0f) * 32767.0f) * (1.0f / 32768.0f);
                if (heard[(size_t) ch][i] != expected && differing++ == 0)
                    first = (int) i;
            }
            EXPECT_EQ (differing, 0) << "channel " << ch << ", first at frame " << first;
        }
    }
}

namespace
{
class GatedReader : public juce::AudioFormatReader
{
public:
    GatedReader (std::unique_ptr<juce::AudioFormatReader> r, std::shared_ptr<DiskGate> g)
        : juce::AudioFormatReader (nullptr, "gated"), inner (std::move (r)), gate (std::move (g))
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }
    bool readSamples (int* const* dest, int channels, int offset, juce::int64 start, int frames) override
    {
        gate->pass();
        return inner->readSamples (dest, channels, offset, start, frames);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    std::shared_ptr<DiskGate> gate;
};

template <typename Condition>
bool within (double ms, Condition done)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + ms;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > until) return false;
        juce::Thread::sleep (1);
    }
    return true;
}
} // namespace

// A track whose file stops answering holds up only its own thread: letting it go never waits for
// the read, the watch leaves the thread behind and marks the track failed once, and a track that
// shared the thread plays on from another; the workers' teardown returns with a thread still stuck.
TEST_F (Practice, ATrackStuckOnItsDiskIsLeftBehindAndHoldsUpNoOne)
{
    const int frames = 4 * 44100;
    auto tone = [] (int i) { return 0.4f * (float) std::sin (2 * M_PI * 220 * i / kRate); };
    const corvantix::audio::ParametrosDeEstirado params { 0.8, 2.0f, false, false };
    std::vector<float> alone;
    {
        auto one = std::make_shared<PracticeStretchWorkers> (1);
        PracticeStretchSource s (wavReader (dir.getChildFile ("alone.wav"), tone, frames), params, one);
        s.setNextReadPosition (0);
        alone = play (s, 22050);
    }
    auto gate = std::make_shared<DiskGate>();
    struct Opened { std::shared_ptr<DiskGate> gate; ~Opened() { gate->set (true); } } openedAtEnd { gate };
    auto lane = std::make_shared<PracticeStretchWorkers> (1);
    auto healthy = std::make_unique<PracticeStretchSource> (wavReader (dir.getChildFile ("healthy.wav"), tone, frames), params, lane);
    auto stuck = std::make_unique<PracticeStretchSource> (
        std::make_unique<GatedReader> (wavReader (dir.getChildFile ("stuck.wav"), tone, frames), gate), params, lane);
    auto gone = std::make_unique<PracticeStretchSource> (wavReader (dir.getChildFile ("gone.wav"), tone, frames), params, lane);
    healthy->setNextReadPosition (0);
    gone->setNextReadPosition (0);
    ASSERT_TRUE (within (5000, [&] { return gone->isFilledAhead (4096); }));

    // The disk stops answering; a jump makes the stuck track read.
    gate->set (false);
    stuck->setNextReadPosition (2 * 44100);
    ASSERT_TRUE (within (5000, [&] { return gate->waiting.load() > 0; }));
    auto t0 = juce::Time::getMillisecondCounterHiRes();
    gone.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 50.0) << "letting a track go never waits for a read";

    EXPECT_EQ (lane->abandonStuck (60000.0), 0) << "not stuck for that long yet";
    ASSERT_TRUE (within (5000, [&] { return lane->abandonStuck (100.0) == 1; }));
    EXPECT_TRUE (stuck->hasFailed());
    EXPECT_TRUE (stuck->takeFailure());
    EXPECT_FALSE (stuck->takeFailure()) << "reported once";
    EXPECT_FALSE (healthy->hasFailed());
    EXPECT_EQ (lane->getNumThreads(), 1) << "a fresh thread serves the others";
    EXPECT_EQ (play (*healthy, 22050), alone);

    t0 = juce::Time::getMillisecondCounterHiRes();
    stuck.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 50.0);

    // A thread stuck when the workers go is detached after a bounded wait, never joined.
    auto more = std::make_shared<PracticeStretchWorkers> (1);
    {
        PracticeStretchSource hangs (std::make_unique<GatedReader> (wavReader (dir.getChildFile ("hangs.wav"), tone, frames), gate), params, more);
        hangs.setNextReadPosition (0);
        ASSERT_TRUE (within (5000, [&] { return gate->waiting.load() > 1; }));
    }
    t0 = juce::Time::getMillisecondCounterHiRes();
    more.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 3000.0);
    healthy.reset();
    lane.reset();
}

// A loop turning: the stream heard until the turn is made up to half a second past it, not a
// ring's worth past it that is never heard, and the stream of the loop's start holds a little at first
// and grows as the turn nears, full by then, so no turn has a whole ring made at once. Every
// turn lands on audio that is ready.
TEST_F (Practice, ALoopsStartIsMadeAsItsTurnNearsAndTheStreamBeforeStopsAtTheTurn)
{
    const int frames = 8 * 44100;
    PracticeStretchSource s (wavReader (dir.getChildFile ("loop.wav"), [] (int i) { return 0.4f * (float) std::sin (2 * M_PI * 250 * i / kRate); }, frames),
                             { 0.8, 2.0f, false, false }, workers);
    const juce::int64 start = 44100, end = 5 * 44100, ring = 2 * 44100;
    s.setNextReadPosition (start);
    s.setLoopStart (start, true, end);
    juce::AudioBuffer<float> block (1, 512);
    juce::int64 pos = start;
    const auto readyAt = [&] (juce::int64 at, juce::int64 n) { return within (10000, [&] { return s.isReadyAt (at, n); }); };
    // Plays up to the frame to, or to the next turn, at the workers' pace, turning at the loop's
    // end as the loop source does.
    auto playTo = [&] (juce::int64 to) {
        while (pos < to)
        {
            const int first = (int) std::min<juce::int64> (512, end - pos);
            ASSERT_TRUE (within (10000, [&] { return s.isFilledAhead (first); }));
            s.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, first));
            pos += first;
            if (first < 512)
            {
                ASSERT_TRUE (readyAt (start, 512 - first));
                s.setNextReadPosition (start);
                s.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, first, 512 - first));
                pos = start + 512 - first;
                return;
            }
        }
    };
    const auto settle = std::chrono::milliseconds (corvantix::testing::underSanitizer ? 1200 : 400);
    for (int turn = 0; turn < 3; ++turn)
    {
        SCOPED_TRACE (::testing::Message() << "turn " << turn);
        // Just after a turn the loop's start is made again, a quarter of a second of it.
        playTo (start + 4096);
        ASSERT_TRUE (readyAt (start, 44100 / 4 - 2048)) << "the start is made again";
        std::this_thread::sleep_for (settle);
        EXPECT_FALSE (s.isReadyAt (start, 44100)) << "not a second of it while the turn is seconds away";
        // A second before the turn the stream heard stops half a second past it.
        playTo (end - 44100);
        ASSERT_TRUE (within (10000, [&] { return s.isFilledAhead (end + 44100 / 2 - pos); }));
        std::this_thread::sleep_for (settle);
        EXPECT_FALSE (s.isFilledAhead (end + 44100 / 2 + 2048 - pos)) << "nothing made far past the turn";
        // Half a second before it the loop's start is made whole.
        playTo (end - 44100 / 2);
        EXPECT_TRUE (readyAt (start, ring - 2048)) << "full at the turn";
        playTo (end + 512);
    }
    EXPECT_EQ (s.getLoopTurnsUnready(), 0);
    EXPECT_EQ (s.getUnderrunFrames(), 0);
}

// A landing the standby stream already holds, not at its start: the audio it reported ready is
// kept whether the worker looks before or after the play head moves, and the reader hears it all
// even if the worker does not come back before those frames are played.
TEST_F (Practice, ALandingInsideTheStandbyStreamsAudioKeepsWhatItReportedReady)
{
    // This thread reads and fills both: the streams count a play head that has not moved for
    // 60 ms of the wall clock as standing, so it runs as the audio thread does on stage, and a
    // busy machine does not stop the play under it.
    const ThisThreadAsTheAudioThread asTheAudioThread;
    struct Case { bool fillBeforeTheMove; };
    for (const auto c : { Case { true }, Case { false } })
    {
        SCOPED_TRACE (::testing::Message() << "worker looks before the move: " << c.fillBeforeTheMove);
        const int frames = 8 * 44100;
        // No workers: fill() runs only where the test calls it.
        PracticeStretchStreams s (wavReader (dir.getChildFile ("landing.wav"), [] (int i) { return 0.4f * (float) std::sin (2 * M_PI * 250 * i / kRate); }, frames),
                                  { 0.8, 0.0f, false, false }, nullptr);
        juce::AudioBuffer<float> block (1, 512);
        const auto readBlock = [&] { s.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512)); };
        const auto fillUntil = [&] (auto done) {
            for (int i = 0; i < 500 && ! done(); ++i)
                s.fill();
            return done();
        };
        const juce::int64 playing = 3 * 44100, first = 44100, target = 44100 + 44100 / 2;
        s.setNextReadPosition (playing);
        ASSERT_TRUE (fillUntil ([&] { return s.isFilledAhead (512); }));
        readBlock();
        // A landing prepared and not taken leaves the standby stream holding a span from its start.
        s.prepareLanding (first);
        ASSERT_TRUE (fillUntil ([&] { return s.isReadyAt (target, 2 * PracticeStretchStreams::landingFrames); }));
        const auto seeds = s.getSeeds();
        // The next landing falls inside that span.
        s.prepareLanding (target);
        ASSERT_TRUE (s.isReadyAt (target)) << "ready at once";
        if (c.fillBeforeTheMove)
            s.fill();
        s.setNextReadPosition (target);
        if (! c.fillBeforeTheMove)
            s.fill();
        EXPECT_EQ (s.getSeeds(), seeds) << "what was ready is not made again";
        // The frames reported ready play without the worker's help.
        float loudest = 0;
        for (juce::int64 heard = 0; heard < PracticeStretchStreams::landingFrames; heard += 512)
        {
            readBlock();
            loudest = std::max (loudest, block.getMagnitude (0, 0, 512));
        }
        EXPECT_EQ (s.getSilentFramesAfterJumps(), 0);
        EXPECT_EQ (s.getUnderrunFrames(), 0);
        EXPECT_GT (loudest, 0.1f);
    }
}
