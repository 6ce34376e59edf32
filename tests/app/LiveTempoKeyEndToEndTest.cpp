// Live tempo, key and the split monitor, driven only as the front end drives them: "LOAD_SONG"
// with the song's beat map, then "SET_BPM", "SET_PITCH" or "SET_SPLIT_MONITOR", then
// "TRANSPORT_CONTROL" PLAY. What a listener would notice is measured in the captured output: where
// the click and the music's beats land, the frequency each stem sounds at, which output carries what.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/app/StuckDisk.h"
#include "tests/support/BuildKind.h"
#include "tests/support/BurstCentres.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/MessageLoopTurns.h"
#include "tests/support/RealtimeAsOnStage.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/RealtimeThreads.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

namespace livetempokeyendtoend
{

namespace
{
using maintest::message;

constexpr int kClickLength = 48;
constexpr float kHigh = 0.5f, kLow = -0.5f;
constexpr double kFirstBeat = 0.25, kBeat = 0.5;   // 120 bpm
constexpr int kBeats = 8;

double beatTime (int k) { return kFirstBeat + kBeat * k; }

/** A stereo stem at the song's rate: each channel's sample i is given by its function. */
bool writeStem (const juce::File& f, double rate, double seconds, const std::function<float (int, juce::int64)>& sample, int bits = 24)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    const auto frames = (int) (seconds * rate);
    juce::AudioBuffer<float> b (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, sample (c, i));
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), rate, 2, bits, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer (b, 0, frames);
}

/** The samples where a click starts on the right channel: a step of more than 0.3, which no stem
    there makes (the left one may carry music on the same beat). */
std::vector<juce::int64> clickOnsets (const std::vector<std::vector<float>>& out)
{
    std::vector<juce::int64> onsets;
    for (size_t i = 1; i < out[1].size(); ++i)
        if (std::abs (out[1][i] - out[1][i - 1]) > 0.3f && (onsets.empty() || (juce::int64) i - onsets.back() > 2 * kClickLength))
            onsets.push_back ((juce::int64) i);
    return onsets;
}

/** The frequency of ch between two samples, from its rising zero crossings. */
double frequencyIn (const std::vector<float>& ch, juce::int64 from, juce::int64 to, double rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (auto i = from + 1; i < to; ++i)
        if (ch[(size_t) i - 1] < 0 && ch[(size_t) i] >= 0)
        {
            const double at = (double) (i - 1) + ch[(size_t) i - 1] / (ch[(size_t) i - 1] - ch[(size_t) i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

std::function<float (int, juce::int64)> sine (int channel, double hz, double songRate);

class LiveTempoKeyEndToEnd : public ::testing::TestWithParam<std::tuple<int, int, int>>
{
protected:
    void SetUp() override
    {
        rate = std::get<0> (GetParam());
        songRate = std::get<1> (GetParam());
        block = std::get<2> (GetParam());
        assets = uniqueTempFolder ("cx-live-tempo");
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_high.wav"), kHigh, rate, kClickLength));
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_low.wav"), kLow, rate, kClickLength));
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", rate, block));
        ASSERT_TRUE (maintest::startWithFrontEndFolder (main, assets));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual Stereo");
        ASSERT_NE (device, nullptr);
    }

    void TearDown() override
    {
        maintest::closeProgram (main);
        corvantix::modo_recordado::guardar ("player");
        assets.deleteRecursively();
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }

    struct Stem { const char* id; const char* type; std::function<float (int, juce::int64)> sample; bool transposeWithSong = false; };

    /** The probe's tone rises 50 Hz each song second, so where the music plays from is heard in
        its pitch. */
    static double toneAt (double t) { return 300.0 + 50.0 * std::floor (t); }
    /** The probe on the left channel and quiet stems on the right, stems in all (at most 8):
        the tracks seed as a song's do, and only the probe is measured. */
    std::vector<Stem> probeBesideQuietStems (int stems) const
    {
        std::vector<Stem> all { { "probe", "KEYS", [this] (int c, juce::int64 i) {
            const double t = (double) i / songRate;
            return c == 0 ? 0.3f * (float) std::sin (2 * M_PI * toneAt (t) * t) : 0.0f;
        } } };
        static const char* const names[] = { "s1", "s2", "s3", "s4", "s5", "s6", "s7" };
        static const char* const types[] = { "BASS", "PAD", "GUITAR", "VOCALS" };
        for (int k = 1; k < stems && k <= 7; ++k)
            all.push_back ({ names[k - 1], types[k % 4], [this, k] (int c, juce::int64 i) {
                return c == 1 ? 0.02f * (float) std::sin (2 * M_PI * (200.0 + 37.0 * k) * (double) i / songRate) : 0.0f;
            } });
        return all;
    }

    /** "LOAD_SONG" of these stems at 120 bpm with its beat map, as the page sends it; their files
        in the library's folder, or on the disk given. */
    void load (const juce::String& songId, const std::vector<Stem>& stems, int beats = kBeats, int bits = 24, const stuckdisk::StuckDisk* disk = nullptr)
    {
        const double seconds = beatTime (beats) + 1.0;
        juce::Array<juce::var> tracks;
        for (const auto& s : stems)
        {
            const auto name = songId + "/" + s.id + ".wav";
            const auto file = disk != nullptr ? disk->mount.getChildFile (name) : corvantix::storage::getRoot().getChildFile ("Songs/" + name);
            ASSERT_TRUE (writeStem (disk != nullptr ? disk->backing.getChildFile (name) : file, songRate, seconds, s.sample, bits));
            tracks.add (message ("", { { "id", songId + "_" + s.id }, { "name", s.id }, { "url", file.getFullPathName() },
                                       { "instrumentType", s.type }, { "volume", 0.0 } }));
            if (s.transposeWithSong)
                tracks.getReference (tracks.size() - 1).getDynamicObject()->setProperty ("transposeWithSong", true);
        }
        juce::Array<juce::var> beatmap;
        for (int k = 0; k < beats; ++k)
            beatmap.add (message ("", { { "time", beatTime (k) }, { "beatNum", k % 4 + 1 } }));
        juce::Array<juce::var> ts { 4, 4 };
        main->getWebBrowser().clearEmittedEvents();
        send (message ("LOAD_SONG", { { "songId", songId }, { "name", songId }, { "tracks", tracks }, { "bpm", 120.0 },
                                      { "beatmap", beatmap }, { "timeSignature", ts }, { "numBars", 4 }, { "duration", seconds } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! maintest::eventsOf (main->getWebBrowser(), "SESSION_LOADED").empty(); }, 20000));
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        send (message ("SET_COUNT_IN", { { "enabled", false } }));
    }

    /** Sends `before` with the transport stopped, then plays from the start for `seconds`. The
        stepped device runs faster than its clock: each block waits for the worker threads to
        have the tracks at a live tempo or key stretched that far, as the device's clock lets them. */
    std::vector<std::vector<float>> play (double seconds, const std::vector<juce::var>& before)
    {
        for (const auto& m : before)
            send (m);
        pumpFor (40);
        device->step (2);
        device->clearCaptured();
        send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
        pumpFor (30);
        EXPECT_TRUE (maintest::musicStarted (*main));
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (seconds * rate / block));
        return device->getCaptured();
    }

    bool logged (const juce::String& start) const { return maintest::hasLogStartingWith (main->getWebBrowser(), start); }

    /** Four stems, each a tone of its own on the left channel. */
    std::vector<Stem> fourTones() const
    {
        std::vector<Stem> stems;
        for (const auto* id : { "keys", "bass", "pad", "vocals" })
            stems.push_back ({ id, id == std::string ("keys") ? "KEYS" : id == std::string ("bass") ? "BASS" : id == std::string ("pad") ? "PAD" : "VOCALS",
                               sine (0, 220.0 + 40.0 * (double) stems.size(), songRate) });
        return stems;
    }

    /** "PLAY" from the top of the loaded song, the capture cleared; whether the music started. */
    bool playFromTheTop()
    {
        pumpFor (40);
        device->step (2);
        device->clearCaptured();
        send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
        pumpFor (30);
        return maintest::musicStarted (*main);
    }

    /** Four tones at a live tempo, playing with their rings filled, then starved (the workers
        held while the device plays on, a little at a time, as a real play head eats into the
        rings) until the program takes them a step cheaper; the workers let go again. */
    void starveUntilCheaper (const juce::String& songId, std::vector<const corvantix::stretch::PracticeStretchSource*>& live)
    {
        const auto stems = fourTones();
        load (songId, stems, 24);
        send (message ("SET_BPM", { { "bpm", 129.6 } }));
        ASSERT_TRUE (playFromTheTop());
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (0.5 * rate / block));
        for (const auto& [id, t] : engine().getSong().getTracks())
            if (const auto* s = t != nullptr ? dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
                live.push_back (s);
        ASSERT_EQ (live.size(), stems.size());
        const auto aheadOfAll = [&] (double seconds) {
            return std::all_of (live.begin(), live.end(), [&] (const auto* s) { return s->isFilledAhead ((juce::int64) (seconds * songRate)); });
        };
        ASSERT_TRUE (pumpUntil ([&] { return aheadOfAll (1.2); }, 10000)) << "the rings never filled";

        auto workers = engine().getTempoKey().getLiveWorkers();
        ASSERT_NE (workers, nullptr);
        workers->hold (true);
        const auto switched = [&] { return logged ("[TEMPO-VIVO] los hilos de estirado se quedan atras: " + juce::String ((int) stems.size()) + " pistas pasan a un estirado mas barato"); };
        while (! switched() && aheadOfAll (0.3))
        {
            device->step ((int) std::ceil (0.02 * rate / block));
            pumpUntil (switched, 100);
        }
        workers->hold (false);
        ASSERT_TRUE (switched()) << "the tracks fell behind unseen";
    }

    /** Another second and a half played on: every track at the settings it was moved to, and no
        silent frame inside a track or on the device across the change. */
    void expectTheChangeUnheard (const std::vector<const corvantix::stretch::PracticeStretchSource*>& live, bool economical)
    {
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (1.5 * rate / block));
        for (const auto* s : live)
        {
            EXPECT_EQ (s->isEconomical(), economical);
            EXPECT_EQ (s->getUnderrunFrames(), 0) << "silent frames inside a track";
        }
        const auto out = device->getCaptured();
        EXPECT_LT (longestSilence (out[0], (size_t) (0.05 * rate)), 8u) << "silent frames in a row on the device";
        EXPECT_GT (out[0].size(), (size_t) (2.0 * rate)) << "the device played across the change";
    }

    /** The longest run of silent samples in ch from frame from on. */
    static size_t longestSilence (const std::vector<float>& ch, size_t from)
    {
        size_t run = 0, longest = 0;
        for (auto i = from; i < ch.size(); ++i)
        {
            run = std::abs (ch[i]) < 1.0e-4f ? run + 1 : 0;
            longest = std::max (longest, run);
        }
        return longest;
    }

    int rate = 44100, songRate = 44100, block = 256;
    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};

/** 3 ms of 2 kHz on every beat of the left channel; the right one stays silent. */
std::function<float (int, juce::int64)> beatBursts (double songRate, int beats = kBeats)
{
    return [songRate, beats] (int c, juce::int64 i)
    {
        if (c != 0)
            return 0.0f;
        const double t = (double) i / songRate;
        for (int k = 0; k < beats; ++k)
            if (t >= beatTime (k) && t < beatTime (k) + 0.003)
                return 0.8f * (float) std::sin (2 * M_PI * 2000.0 * (t - beatTime (k)) + 1.0);
        return 0.0f;
    };
}

std::function<float (int, juce::int64)> sine (int channel, double hz, double songRate)
{
    return [=] (int c, juce::int64 i) { return c == channel ? 0.3f * (float) std::sin (2 * M_PI * hz * (double) i / songRate) : 0.0f; };
}
} // namespace

TEST_P (LiveTempoKeyEndToEnd, AfterSetBpmTheClickAndTheMusicBothPlayEachBeatWhereTheNewTempoPutsIt)
{
    load ("bpm", { { "keys", "KEYS", beatBursts (songRate) } });
    const double ratio = 150.0 / 120.0;
    const auto out = play (beatTime (kBeats) / ratio, { message ("SET_BPM", { { "bpm", 150.0 } }) });
    EXPECT_TRUE (logged ("[BPM-INCOMING] frontend SET_BPM=150"));
    EXPECT_TRUE (logged ("AudioEngine: setBpm 150"));

    // Beat k of the song map sounds at beatTime (k) / ratio seconds of output, click and music alike.
    const auto clicks = clickOnsets (out);
    ASSERT_EQ (clicks.size(), (size_t) kBeats);
    std::vector<float> music (out[0].size());
    for (size_t i = 0; i < music.size(); ++i)
        music[i] = out[0][i] - out[1][i];   // the click is the same on both channels
    const auto bursts = burstCentres (music, rate);
    ASSERT_EQ (bursts.size(), (size_t) kBeats);
    for (int k = 0; k < kBeats; ++k)
    {
        const double want = beatTime (k) / ratio * rate;
        EXPECT_NEAR ((double) clicks[(size_t) k], want, 2.0) << "click " << k;
        EXPECT_NEAR (bursts[(size_t) k], want + 0.0015 / ratio * rate, 0.002 * rate) << "music " << k;
    }
}

// The page's road for a change while the song plays: PAUSE between two beats, SET_BPM and
// SET_PITCH, RESUME, the stems stretched ahead by the workers. From the resume every click sits
// where the beat map puts it at the new pace from where the song stood, to a frame, and the
// music's beats (drums stretched, keys stretched and transposed) as far from them as before.
TEST_P (LiveTempoKeyEndToEnd, AfterAPauseForANewTempoAndKeyTheClickAndTheMusicGoOnFromWhereTheSongStood)
{
    load ("resume", { { "drums", "DRUMS", beatBursts (songRate) }, { "keys", "KEYS", beatBursts (songRate) } });
    const double ratio = 123.0 / 120.0, standsAt = 1.6;   // between two beats
    device->step (2);
    device->clearCaptured();
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
    pumpFor (30);
    maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (standsAt * rate / block));
    const auto played = (double) device->getCaptured()[0].size();
    send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
    pumpFor (30);
    device->step (3);
    send (message ("SET_BPM", { { "bpm", 123.0 } }));
    send (message ("SET_PITCH", { { "pitch", 2.0 } }));
    pumpFor (40);
    device->step (2);
    ASSERT_TRUE (pumpUntil ([&] { return logged ("AudioEngine: setBpm 123"); }, 5000));
    const auto resumed = (double) device->getCaptured()[0].size();
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    pumpFor (30);
    ASSERT_TRUE (maintest::musicStarted (*main));
    maintest::stepWithLiveTracks (*main, *device, (int) std::ceil ((beatTime (kBeats - 1) - played / rate) / ratio * rate / block) + 8);
    const auto out = device->getCaptured();

    // Where each beat belongs: on the song's own clock up to the pause, on the new one from the resume.
    const double stood = played / rate;
    const auto expected = [&] (int k)
    { return beatTime (k) < stood ? beatTime (k) * rate : resumed + (beatTime (k) - stood) / ratio * rate; };
    const auto clicks = clickOnsets (out);
    std::vector<float> music (out[0].size());
    for (size_t i = 0; i < music.size(); ++i)
        music[i] = out[0][i] - out[1][i];   // the click is the same on both channels
    const auto bursts = burstCentres (music, rate);
    ASSERT_EQ (clicks.size(), (size_t) kBeats);
    ASSERT_EQ (bursts.size(), (size_t) kBeats);
    const double together = bursts[0] - (double) clicks[0];
    // From the resume the music plays on from a whole sample of its own at or before where it
    // stood, and the click with it: a beat may come up to one song sample later.
    const double landing = (double) rate / songRate;
    for (int k = 0; k < kBeats; ++k)
    {
        const double late = beatTime (k) < stood ? 0.0 : landing;
        EXPECT_NEAR ((double) clicks[(size_t) k], expected (k) + 0.5 * late, 1.0 + 0.5 * late) << "click " << k;
        const double apart = bursts[(size_t) k] - (double) clicks[(size_t) k];
        EXPECT_NEAR (apart, beatTime (k) < stood ? together : together / ratio, 0.002 * rate) << "music " << k << " from its click";
    }
}

// The console's road for its buttons while the stems' files are slow to open: PAUSE, then a
// tempo and a key at once. The first waits for the readers off the message thread and the
// second finds them still opening; once the files answer both land, whichever came first, and
// a newer tempo asked while an older one waits replaces it. The drums (right) show the tempo
// the music plays at from the resume, the keys (left) their key.
TEST_P (LiveTempoKeyEndToEnd, ATempoAndAKeyAskedWhileTheStemsFilesOpenBothLand)
{
    std::optional<stuckdisk::StuckDisk> disk;
    stuckdisk::mountStuckDisk (disk, "Songs/slow-open");
    if (! disk)
        return;
    struct Asked { const char* action; const char* key; double value; };
    // opening: the tracks the first change waits for (a key leaves the drums as they are).
    struct Row { const char* song; std::vector<Asked> asked; int opening; double bpm; double semitones; };
    const Row rows[] {
        { "tempo-then-key", { { "SET_BPM", "bpm", 129.6 }, { "SET_PITCH", "pitch", 2.0 } }, 2, 129.6, 2.0 },
        { "key-then-tempo", { { "SET_PITCH", "pitch", 2.0 }, { "SET_BPM", "bpm", 129.6 } }, 1, 129.6, 2.0 },
        { "newer-tempo", { { "SET_BPM", "bpm", 125.0 }, { "SET_BPM", "bpm", 130.0 } }, 2, 130.0, 0.0 },
    };
    constexpr double keysHz = 440.0, standsAt = 1.6;   // between two beats
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.song);
        disk->answer();
        load (row.song, { { "keys", "KEYS", sine (0, keysHz, songRate) },
                          { "drums", "DRUMS", [bursts = beatBursts (songRate)] (int c, juce::int64 i) { return bursts (1 - c, i); } } },
              kBeats, 24, &*disk);
        send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
        device->step (2);
        device->clearCaptured();
        send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
        ASSERT_TRUE (maintest::musicStarted (*main));
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (standsAt * rate / block));
        send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! engine().getMasterTransport().isPlaying(); }, 5000));
        disk->stopAnswering();
        main->getWebBrowser().clearEmittedEvents();
        for (const auto& a : row.asked)
            send (message (a.action, { { a.key, a.value } }));
        ASSERT_TRUE (pumpUntil ([&] { return logged ("[TEMPO-VIVO] " + juce::String (row.opening) + " pista(s) sin abrir en 15 ms"); }, 2000))
            << "the readers opened at once: the road shows nothing";
        EXPECT_FALSE (logged ("AudioEngine: setBpm")) << "a tempo landed before its readers";
        disk->answer();
        const bool landed = pumpUntil ([&] { return logged ("AudioEngine: setBpm " + juce::String (row.bpm)); }, 5000);
        EXPECT_TRUE (landed) << "the tempo landed";
        if (! landed)
        {
            send (message ("TRANSPORT_CONTROL", { { "command", "STOP" } }));
            continue;   // the next row on a song of its own
        }
        EXPECT_FALSE (logged ("AudioEngine: setBpm 125")) << "the older tempo played";

        device->clearCaptured();
        send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
        ASSERT_TRUE (maintest::musicStarted (*main));
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil ((beatTime (kBeats - 1) - standsAt) * 120.0 / row.bpm * rate / block) + 8);
        const auto out = device->getCaptured();
        const auto beats = burstCentres (out[1], rate);
        ASSERT_GE (beats.size(), 4u) << "the beats after the resume";
        for (size_t k = 1; k < beats.size(); ++k)
            EXPECT_NEAR (beats[k] - beats[k - 1], kBeat * 120.0 / row.bpm * rate, 0.002 * rate) << "from beat " << k - 1 << " of the resume to the next";
        const auto from = (juce::int64) (beats[0] + 0.05 * rate), to = (juce::int64) (beats.back() - 0.01 * rate);
        EXPECT_NEAR (frequencyIn (out[0], from, to, rate), keysHz * std::pow (2.0, row.semitones / 12.0), 1.5) << "the keys' key";
        send (message ("TRANSPORT_CONTROL", { { "command", "STOP" } }));
        pumpFor (30);
    }
}

// RESUME taken while the device's callback runs on a thread of its own, flat out: the click
// and the music go on in the same block. Each PAUSE, taken with no callback running, finds the
// click where the music stands (the program's own catch-up moves it by nothing), and the beats
// after the last resume have their clicks as far from the music as the first beat had. Two
// stores for the music and its followers let a block run between them now and then, and the
// click then went on a block ahead of the music for the rest of the song.
TEST_P (LiveTempoKeyEndToEnd, EveryResumeStartsTheClickAndTheMusicInTheSameBlock)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the race needs the plain build's callback rate";
    constexpr int beats = 40, resumes = 100;
    load ("resumes", { { "keys", "KEYS", beatBursts (songRate, beats) } }, beats);
    device->step (2);
    device->clearCaptured();
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
    pumpFor (30);
    device->step ((int) std::ceil (0.5 * rate / block));   // the first beat, the reference
    auto& music = engine().getMasterTransport();
    // The callback thread steps flat out while told to, and stops by itself four blocks after
    // the music plays again, however long the message thread takes; busy covers the look and
    // the step, so once it is seen clear after stepping went down no block is under way.
    std::atomic<bool> run { true }, stepping { false }, busy { false };
    std::thread callbacks ([&] {
        int afterResume = 0;
        while (run.load())
        {
            busy = true;
            const bool stepped = stepping.load() && device->step (1) > 0;
            if (stepped && music.isPlaying() && ++afterResume >= 4)
                stepping = false;
            busy = false;
            if (! stepped)
            {
                afterResume = 0;
                std::this_thread::yield();
            }
        }
    });
    int made = 0;
    for (; made < resumes; ++made)
    {
        send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
        if (! pumpUntil ([&] { return ! music.isPlaying(); }, 5000))
            break;
        stepping = true;
        send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
        // Short turns of the loop: the callbacks run flat out meanwhile.
        for (const auto until = juce::Time::getMillisecondCounter() + 20000; stepping.load() && juce::Time::getMillisecondCounter() < until;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        const bool took = music.isPlaying();
        stepping = false;
        while (busy.load())
            std::this_thread::yield();   // the next pause runs beside no block
        if (! took)
            break;
    }
    run = false;
    callbacks.join();
    EXPECT_EQ (made, resumes) << "resumes made";
    // Every pause after the first found the click on the music's sample.
    int moved = 0;
    std::ostringstream report;
    for (const auto& e : maintest::eventsOf (main->getWebBrowser(), "DEBUG_LOG"))
        if (const auto l = e["message"].toString(); l.startsWith ("[PAUSA-SEGUIDORES] fuente=") && ! l.contains ("click=0 muestras"))
        {
            ++moved;
            report << l << "; ";
        }
    EXPECT_EQ (moved, 0) << "pauses that found the click apart from the music: " << report.str();

    // The beats after the last resume, on the device stepped from here.
    const auto before = device->getNumCapturedFrames();
    device->step ((int) std::ceil (2.7 * rate / block));
    auto out = device->getCaptured();
    const auto clicks = clickOnsets (out);
    std::vector<float> heard (out[0].size());
    for (size_t i = 0; i < heard.size(); ++i)
        heard[i] = out[0][i] - out[1][i];
    const auto bursts = burstCentres (heard, rate);
    ASSERT_FALSE (clicks.empty());
    ASSERT_FALSE (bursts.empty());
    const auto nearest = [&] (juce::int64 c) { return *std::min_element (bursts.begin(), bursts.end(), [c] (double x, double y) { return std::abs (x - (double) c) < std::abs (y - (double) c); }); };
    const double reference = nearest (clicks.front()) - (double) clicks.front();
    int after = 0;
    // A click at the very end of the capture has its music cut off.
    const auto end = (juce::int64) out[0].size() - (juce::int64) (0.05 * rate);
    for (const auto c : clicks)
        if (c > before + (juce::int64) (0.05 * rate) && c < end)
        {
            ++after;
            EXPECT_NEAR (nearest (c) - (double) c, reference, 2.0) << "the click at " << c << " from its music";
        }
    EXPECT_GE (after, 3) << "beats after the last resume";
}

// The console's road for its tempo buttons on a song of twelve stems already at a live tempo:
// PAUSE, SET_BPM, RESUME. The stems reseed where the song stands, which takes far longer than a
// turn of the message loop may: the start waits for them from the loop, whose turns stay short;
// the page is told the song plays from the RESUME on, and the music comes in with audio. A PAUSE
// sent while the start waits leaves the song paused; a SEEK sent then starts it at its target.
TEST_P (LiveTempoKeyEndToEnd, AResumeAfterATempoSetWhilePausedWaitsForTheStemsWithoutHoldingTheMessageLoop)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the message loop's 50 ms and the start's 500 ms bounds are the plain build's: sanitized stems seed slower";
    constexpr int stems = 12;
    constexpr double change = 2.5, low = 330.0, high = 660.0;   // the probe's tone, before and after change
    std::vector<Stem> all { { "probe", "KEYS", [this] (int c, juce::int64 i) {
        const double t = (double) i / songRate;
        return c == 0 ? 0.3f * (float) std::sin (2 * M_PI * (t < change ? low : high) * t) : 0.0f;
    } } };
    static const char* const names[] = { "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11" };
    static const char* const types[] = { "BASS", "PAD", "GUITAR", "VOCALS" };
    for (int k = 1; k < stems; ++k)
        all.push_back ({ names[k - 1], types[k % 4], [this, k] (int c, juce::int64 i) {
            return c == 1 ? 0.02f * (float) std::sin (2 * M_PI * (200.0 + 37.0 * k) * (double) i / songRate) : 0.0f;
        } });
    load ("road", all, 16);
    send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
    send (message ("SET_BPM", { { "bpm", 130.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("AudioEngine: setBpm 130"); }, 5000));
    auto& music = engine().getMasterTransport();
    device->step (2);
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
    ASSERT_TRUE (maintest::musicStarted (*main));
    maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (1.0 * rate / block));

    const auto pause = [&] {
        send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
        return pumpUntil ([&] { return ! music.isPlaying() && ! engine().getTransport().isStartHeld(); }, 5000);
    };
    const auto held = [&] { return logged ("[TEMPO-VIVO] arranque en espera"); };
    // The audio from the start on: the probe's tone at hz, with nothing silent after the start's
    // own fade-in (the program's and the stems').
    const auto expectAudioFromTheStart = [&] (double hz, const char* what) {
        device->clearCaptured();
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (0.5 * rate / block));
        const auto out = device->getCaptured();
        size_t first = 0;
        while (first < out[0].size() && std::abs (out[0][first]) < 1.0e-3f)
            ++first;
        EXPECT_LT (first, (size_t) (block + 0.006 * rate)) << what << ": frames before the music";
        size_t run = 0, longest = 0;
        for (size_t i = first; i < out[0].size(); ++i)
        {
            run = std::abs (out[0][i]) < 1.0e-4f ? run + 1 : 0;
            longest = std::max (longest, run);
        }
        EXPECT_LT (longest, 8u) << what << ": silent frames in a row";
        const auto from = (juce::int64) first + (juce::int64) (0.02 * rate);
        EXPECT_NEAR (frequencyIn (out[0], from, from + (juce::int64) (0.2 * rate), rate), hz, 3.0) << what;
    };

    // The road, its loop measured from the pause on.
    ASSERT_TRUE (pause());
    main->getWebBrowser().clearEmittedEvents();
    MessageLoopTurns turns;
    turns.begin();
    send (message ("SET_BPM", { { "bpm", 140.0 } }));
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    const bool waits = pumpUntil ([&] { return engine().getTransport().isStartHeld() || music.isPlaying(); }, 5000);
    // What asks whether the song plays, while its start waits.
    send (message ("GET_TRANSPORT_SNAPSHOT", { { "id", "while-held" } }));
    send (message ("APPLY_STRETCH", { { "bpm", 100.0 }, { "semitones", 0.0 }, { "trabajo", 7 } }));
    const bool started = pumpUntil ([&] { return music.isPlaying(); }, 5000);
    const double longest = turns.end();
    ASSERT_TRUE (waits && started);
    RecordProperty ("longestLoopTurnMs", juce::String (longest, 1).toStdString());
    EXPECT_LT (longest, 50.0) << "ms of the longest turn of the message loop";
    ASSERT_TRUE (held()) << "the stems were ready at once: the road shows nothing";
    const auto snapshots = maintest::eventsOf (main->getWebBrowser(), "TRANSPORT_SNAPSHOT");
    ASSERT_EQ (snapshots.size(), 1u);
    EXPECT_TRUE ((bool) snapshots[0]["isPlaying"]) << "a start under way is a start";
    const auto refused = maintest::eventsOf (main->getWebBrowser(), "STRETCH_REJECTED");
    ASSERT_EQ (refused.size(), 1u) << "a render asked while the start waits";
    EXPECT_EQ (refused[0]["reason"].toString(), "audioActive");
    // Once told it plays, the page is never told it stopped.
    bool toldPlaying = false;
    for (const auto& e : maintest::eventsOf (main->getWebBrowser(), "PLAYBACK_UPDATE"))
    {
        EXPECT_FALSE (toldPlaying && ! (bool) e["isPlaying"]) << "told it stopped after it was told it plays";
        toldPlaying = toldPlaying || (bool) e["isPlaying"];
    }
    EXPECT_TRUE (toldPlaying);
    expectAudioFromTheStart (low, "resume");

    // A PAUSE while the start waits: the song stays paused once the stems are ready.
    ASSERT_TRUE (pause());
    main->getWebBrowser().clearEmittedEvents();
    send (message ("SET_BPM", { { "bpm", 150.0 } }));
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getTransport().isStartHeld(); }, 5000));
    send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("[TEMPO-VIVO] " + juce::String (stems) + " pistas en vivo listas en")
                                         || logged ("[TEMPO-VIVO] las pistas en vivo no quedaron listas"); }, 5000));
    pumpFor (20);
    EXPECT_FALSE (music.isPlaying());
    EXPECT_TRUE (logged ("[TEMPO-VIVO] arranque en espera cancelado: pausa"));
    device->clearCaptured();
    device->step ((int) std::ceil (0.2 * rate / block));
    const auto paused = device->getCaptured();
    EXPECT_LT (std::abs (*std::max_element (paused[0].begin(), paused[0].end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })), 1.0e-3f)
        << "the paused song sounds";

    // A SEEK while the start waits: the start waits for the target's seed and plays from there.
    main->getWebBrowser().clearEmittedEvents();
    send (message ("SET_BPM", { { "bpm", 135.0 } }));
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    send (message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", 4.0 } }));
    ASSERT_TRUE (maintest::musicStarted (*main));
    EXPECT_TRUE (held());
    EXPECT_NEAR (engine().getTransport().musicSongTime(), 4.0, 0.01);
    expectAudioFromTheStart (high, "seek");

    // Another song loaded while the start waits: nothing of the old one starts.
    ASSERT_TRUE (pause());
    send (message ("SET_BPM", { { "bpm", 145.0 } }));
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    ASSERT_TRUE (pumpUntil ([&] { return engine().getTransport().isStartHeld(); }, 5000));
    load ("next", { { "keys", "KEYS", sine (0, 440.0, songRate) } });
    ASSERT_TRUE (pumpUntil ([&] { return ! engine().getTransport().isStartHeld(); }, 5000));
    EXPECT_TRUE (logged ("[TEMPO-VIVO] arranque en espera cancelado: otra cancion"));
    EXPECT_FALSE (music.isPlaying());
}

// The console's road for its tempo buttons the first time in a long song of sixteen 16-bit stems
// that played at its own tempo: PAUSE, SET_BPM 8 % up, RESUME. The change moves every stem onto
// a real-time stretch; freeing the stems it played from memory and seeding the new ones while
// the change still installs the others took far longer than a turn of the message loop may.
// No turn is long, and the music starts with audio at its own key.
TEST_P (LiveTempoKeyEndToEnd, TheFirstTempoSetOfALongSongOfManyStemsKeepsTheMessageLoopTurning)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the message loop's 50 ms bound is the plain build's: sanitized stems install slower";
    constexpr int stems = 16, beats = 300;   // two and a half minutes
    constexpr double tone = 440.0;
    std::vector<Stem> all { { "probe", "KEYS", sine (0, tone, songRate) } };
    static const char* const names[] = { "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15" };
    static const char* const types[] = { "DRUMS", "BASS", "PAD", "GUITAR", "VOCALS" };
    for (int k = 1; k < stems; ++k)
        all.push_back ({ names[k - 1], types[k % 5], [this, k] (int c, juce::int64 i) {
            return c == 1 ? 0.02f * (float) std::sin (2 * M_PI * (200.0 + 37.0 * k) * (double) i / songRate) : 0.0f;
        } });
    load ("long", all, beats, 16);
    send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
    auto& music = engine().getMasterTransport();
    device->step (2);
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
    ASSERT_TRUE (maintest::musicStarted (*main));
    device->step ((int) std::ceil (1.0 * rate / block));
    send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! music.isPlaying(); }, 5000));
    main->getWebBrowser().clearEmittedEvents();

    MessageLoopTurns turns;
    turns.begin();
    send (message ("SET_BPM", { { "bpm", 129.6 } }));
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    const bool started = pumpUntil ([&] { return music.isPlaying() && logged ("[PRACTICA-VIVO] instaladas " + juce::String (stems) + " de "); }, 10000);
    const double longest = turns.end();
    ASSERT_TRUE (started) << "the change installed every stem and the music started";
    RecordProperty ("longestLoopTurnMs", juce::String (longest, 1).toStdString());
    // The change's own turn is work of a thread at normal priority: beside a machine's worth of
    // other work it takes up to about 65 ms even less its waits for a processor. The turns that
    // held the loop took 96 ms and more.
    EXPECT_LT (longest, 80.0) << "ms of the longest turn of the message loop";
    EXPECT_TRUE (logged ("AudioEngine: setBpm 129.6"));
    bool toldPlaying = false;
    for (const auto& e : maintest::eventsOf (main->getWebBrowser(), "PLAYBACK_UPDATE"))
        toldPlaying = toldPlaying || (bool) e["isPlaying"];
    EXPECT_TRUE (toldPlaying);

    // The probe from the start on, with nothing silent after the start's own fade-in.
    device->clearCaptured();
    maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (0.5 * rate / block));
    const auto out = device->getCaptured();
    size_t first = 0;
    while (first < out[0].size() && std::abs (out[0][first]) < 1.0e-3f)
        ++first;
    EXPECT_LT (first, (size_t) (block + 0.006 * rate)) << "frames before the music";
    size_t run = 0, silent = 0;
    for (size_t i = first; i < out[0].size(); ++i)
    {
        run = std::abs (out[0][i]) < 1.0e-4f ? run + 1 : 0;
        silent = std::max (silent, run);
    }
    EXPECT_LT (silent, 8u) << "silent frames in a row";
    const auto from = (juce::int64) first + (juce::int64) (0.02 * rate);
    EXPECT_NEAR (frequencyIn (out[0], from, from + (juce::int64) (0.2 * rate), rate), tone, 3.0);
    corvantix::storage::getRoot().getChildFile ("Songs/long").deleteRecursively();
}

// A loop set while the live-stretched stems play past its end: the next block lands on the loop's
// start at once, with no turn to make it ready by. The stems are readied there first, as for a
// seek, and the music goes on with the loop start's content and no silent run. The probe's tone
// rises 50 Hz each song second, so where the music plays from is heard in its pitch.
TEST_P (LiveTempoKeyEndToEnd, ALoopSetBehindThePlayHeadLandsOnItsStartWithoutASilence)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the landing's 250 ms bound is the plain build's: sanitized stems seed slower than it";
    // The stems seed the landing within 250 ms of the wall clock: their threads ask for real-time
    // scheduling as on stage, so a machine full of other work does not outrun them.
    const RealtimeAsOnStage asOnStage;
    constexpr int stems = 8;
    constexpr double loopStart = 2.0, loopEnd = 5.0, pastTheEnd = 6.3;
    load ("loop", probeBesideQuietStems (stems), 16);
    send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
    auto& music = engine().getMasterTransport();
    device->step (2);
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
    ASSERT_TRUE (maintest::musicStarted (*main));
    maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (1.0 * rate / block));
    send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! music.isPlaying(); }, 5000));
    send (message ("SET_BPM", { { "bpm", 129.6 } }));   // 1.08 times the song's tempo
    ASSERT_TRUE (pumpUntil ([&] { return logged ("AudioEngine: setBpm 129"); }, 5000));
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    ASSERT_TRUE (maintest::musicStarted (*main));
    for (int guard = 0; guard < 200 && engine().getTransport().musicSongTime() < pastTheEnd; ++guard)
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (0.1 * rate / block));
    ASSERT_GE (engine().getTransport().musicSongTime(), pastTheEnd);
    ASSERT_LT (engine().getTransport().musicSongTime(), pastTheEnd + 0.5);
    int live = 0;
    for (const auto& [id, t] : engine().getSong().getTracks())
        live += t != nullptr && dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (t->source.get()) != nullptr;
    ASSERT_EQ (live, stems) << "the stems play live-stretched";

    device->clearCaptured();
    // The stems ready the loop's start from the message loop: the page's message returns after a
    // few ms and the loop turns on until they hold it; only then is the loop published.
    auto& seeks = engine().getTransport();
    const int fromTheLoop = seeks.getLandingsFromTheLoop();
    send (message ("TRANSPORT_CONTROL", { { "command", "SET_LOOP_REGION" }, { "start", loopStart }, { "end", loopEnd }, { "active", true } }));
    const auto published = "AudioEngine: setLoopRegion [" + juce::String (loopStart, 3);
    ASSERT_TRUE (pumpUntil ([&] { return ! seeks.isLandingPending() && logged (published); }, 5000));
    EXPECT_EQ (seeks.getLandingsFromTheLoop(), fromTheLoop + 1) << "eight stems seed their landing in more than the few ms a message may wait";
    maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (0.5 * rate / block));
    const auto out = device->getCaptured();
    ASSERT_GT (out[0].size(), (size_t) (0.4 * rate));
    size_t run = 0, longest = 0;
    for (size_t i = 0; i < out[0].size(); ++i)
    {
        run = std::abs (out[0][i]) < 1.0e-4f ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    EXPECT_LT (longest, 8u) << "silent frames in a row around the jump";
    // Nor a dip: a landing made ready crossfades at the tone's level, a dry one fades out and back in.
    // 64 frames hold half a period of the tone at either rate, so each one's peak is the level.
    float lowest = 1.0f;
    for (size_t w = 0; w + 64 <= out[0].size(); w += 64)
    {
        float peak = 0.0f;
        for (size_t i = w; i < w + 64; ++i)
            peak = std::max (peak, std::abs (out[0][i]));
        lowest = std::min (lowest, peak);
    }
    EXPECT_GT (lowest, 0.15f) << "the lowest peak of 64 frames, the tone's level 0.3";
    // From a few blocks after the jump on, the loop start's tone (the song moves 1.08 s an output second).
    const auto from = (juce::int64) (0.05 * rate);
    EXPECT_NEAR (frequencyIn (out[0], from, from + (juce::int64) (0.2 * rate), rate), toneAt (loopStart), 3.0) << "the music after the jump";
    EXPECT_NEAR (engine().getTransport().musicSongTime(), loopStart + 0.5 * 1.08, 0.1);
}

// A device that runs far ahead of what the workers can stretch (the stepped device, flat out,
// for five seconds past a fresh tempo and key) leaves the tracks silent: the program says so
// with how many frames, and once the device keeps a pace the workers can follow, the tracks
// come back and play without a silent frame.
TEST_P (LiveTempoKeyEndToEnd, TracksThatTheWorkersCannotKeepAheadAreReportedAndCaughtUp)
{
    const auto stems = fourTones();
    load ("behind", stems, 24);
    send (message ("SET_BPM", { { "bpm", 123.0 } }));
    send (message ("SET_PITCH", { { "pitch", 2.0 } }));
    ASSERT_TRUE (playFromTheTop());
    device->step ((int) std::ceil (5.0 * rate / block));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("[TEMPO-VIVO] pistas en vivo sin audio a tiempo: +"); }, 10000))
        << "the silent frames were not reported";
    // At a pace the workers follow, the tracks are back within a second and stay.
    const auto from = device->getNumCapturedFrames();
    maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (2.0 * rate / block));
    EXPECT_LT (longestSilence (device->getCaptured()[0], (size_t) from + (size_t) rate), 8u) << "silent frames in a row after the catch-up";
}

// Workers that fall behind the play head (starved here: held while the device plays on) move
// every live track a step down to cheaper stretch settings, say so, and the change is heard as
// nothing: the old audio plays on until the cheaper one reaches the play head, with no silent
// frame on the device.
TEST_P (LiveTempoKeyEndToEnd, TracksWhoseWorkersFallBehindGoCheaperWithoutASilentFrame)
{
    std::vector<const corvantix::stretch::PracticeStretchSource*> live;
    ASSERT_NO_FATAL_FAILURE (starveUntilCheaper ("cheaper", live));
    expectTheChangeUnheard (live, true);
}

// Once the starved workers are let go and keep every ring nearly full for a while, the tracks go
// back up to the full settings, say so, and that change too is heard as nothing.
TEST_P (LiveTempoKeyEndToEnd, CheaperTracksGoBackUpOnceTheWorkersKeepWellAheadWithoutASilentFrame)
{
    std::vector<const corvantix::stretch::PracticeStretchSource*> live;
    ASSERT_NO_FATAL_FAILURE (starveUntilCheaper ("backup", live));
    // A slow pace the workers follow with room to spare, with the looks of the message loop between.
    const auto back = [&] { return logged ("[TEMPO-VIVO] los hilos de estirado vuelven a ir por delante: " + juce::String ((int) live.size())
                                           + " pistas vuelven al estirado completo"); };
    for (int guard = 0; guard < 1000 && ! back(); ++guard)
    {
        maintest::stepWithLiveTracks (*main, *device, 1);
        pumpUntil (back, 100);
    }
    ASSERT_TRUE (back()) << "the tracks never went back up";
    expectTheChangeUnheard (live, false);
}

TEST_P (LiveTempoKeyEndToEnd, SetPitchMovesTheMusicByItsSemitonesAndLeavesTheClickAndTheDrumsAlone)
{
    load ("pitch", { { "keys", "KEYS", sine (0, 440.0, songRate) }, { "drums", "DRUMS", sine (1, 1000.0, songRate) } });
    const auto out = play (beatTime (4) - 0.1, { message ("SET_PITCH", { { "pitch", 3.0 } }) });
    EXPECT_TRUE (logged ("Native: SET_PITCH 3"));

    const auto clicks = clickOnsets (out);
    ASSERT_EQ (clicks.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR ((double) clicks[(size_t) k], beatTime (k) * rate, 2.0) << "click " << k;
    // Between the clicks: the keys a minor third up, the drums where they were.
    for (int k = 0; k < 3; ++k)
    {
        const auto from = clicks[(size_t) k] + (juce::int64) (0.02 * rate), to = clicks[(size_t) k + 1] - (juce::int64) (0.02 * rate);
        EXPECT_NEAR (frequencyIn (out[0], from, to, rate), 440.0 * std::pow (2.0, 3.0 / 12.0), 1.5) << k;
        EXPECT_NEAR (frequencyIn (out[1], from, to, rate), 1000.0, 0.5) << k;
    }
}

// Which tracks follow the key is each track's own rule, the one the renders apply, whatever bus
// it plays on: a drum loop on the keys bus and a percussion stem on the bass bus keep their key,
// a drum stem marked to transpose with the song moves.
TEST_P (LiveTempoKeyEndToEnd, SetPitchMovesEachTrackByItsOwnRuleNotByItsBus)
{
    struct Case { const char* song; Stem left; Stem right; bool leftMoves, rightMoves; };
    const Case cases[] = {
        { "samebus", { "Piano", "KEYS", sine (0, 440.0, songRate) }, { "Drum Loop", "KEYS", sine (1, 1000.0, songRate) }, true, false },
        { "otherbus", { "Kick 808", "DRUMS", sine (0, 440.0, songRate), true }, { "Percusion 2", "BASS", sine (1, 1000.0, songRate) }, true, false },
    };
    for (const auto& c : cases)
    {
        load (c.song, { c.left, c.right });
        const auto out = play (beatTime (4) - 0.1, { message ("SET_PITCH", { { "pitch", 3.0 } }) });
        const auto clicks = clickOnsets (out);
        ASSERT_EQ (clicks.size(), 4u) << c.song;
        const double up = std::pow (2.0, 3.0 / 12.0);
        for (int k = 0; k < 3; ++k)
        {
            const auto from = clicks[(size_t) k] + (juce::int64) (0.02 * rate), to = clicks[(size_t) k + 1] - (juce::int64) (0.02 * rate);
            EXPECT_NEAR (frequencyIn (out[0], from, to, rate), 440.0 * (c.leftMoves ? up : 1.0), 1.5) << c.song << " " << c.left.id << " " << k;
            EXPECT_NEAR (frequencyIn (out[1], from, to, rate), 1000.0 * (c.rightMoves ? up : 1.0), 1.5) << c.song << " " << c.right.id << " " << k;
        }
        maintest::transport (main->getWebBrowser(), "STOP");
    }
}

TEST_P (LiveTempoKeyEndToEnd, SplitMonitorSendsTheClickOnlyToTheMonitorOutputAndBackWhileTheSongPlays)
{
    constexpr float kMusic = 0.2f;
    load ("split", { { "keys", "KEYS", [] (int, juce::int64) { return kMusic; } } });
    const auto out = play (beatTime (3) - 0.1, { message ("SET_SPLIT_MONITOR", { { "enabled", true } }) });
    EXPECT_TRUE (logged ("[BRIDGE-IN] SET_SPLIT_MONITOR enabled=Y"));

    // Left: the music alone. Right: the click alone, on its beats.
    const auto opened = (juce::int64) (0.01 * rate);   // past the start's fade-in
    std::vector<juce::int64> monitorClicks;
    for (auto i = opened; i < (juce::int64) out[0].size(); ++i)
    {
        ASSERT_NEAR (out[0][(size_t) i], kMusic, 1.0e-3f) << i;
        const bool sounding = std::abs (out[1][(size_t) i]) > 0.25f;
        if (sounding && (monitorClicks.empty() || i - monitorClicks.back() > 2 * kClickLength))
            monitorClicks.push_back (i);
        if (! sounding)
        {
            ASSERT_NEAR (out[1][(size_t) i], 0.0f, 1.0e-3f) << i;
        }
    }
    ASSERT_EQ (monitorClicks.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR ((double) monitorClicks[(size_t) k], beatTime (k) * rate, 2.0) << k;

    // Off again while playing, on the same open device: music and click on both outputs.
    send (message ("SET_SPLIT_MONITOR", { { "enabled", false } }));
    pumpFor (20);
    device->clearCaptured();
    device->step ((int) std::ceil (1.0 * rate / block));
    const auto after = device->getCaptured();
    EXPECT_EQ (corvantix::platform::VirtualAudioDevice::getOpened ("Virtual Stereo"), device);
    int clicksBoth = 0;
    // From a few samples on: a device at another rate than the song's interpolates across the switch.
    for (size_t i = 8; i < after[0].size(); ++i)
    {
        EXPECT_NEAR (after[0][i], after[1][i], 1.0e-4f) << i;
        if (std::abs (after[0][i] - kMusic) > 0.25f && std::abs (after[0][i - 1] - kMusic) < 0.25f)
            ++clicksBoth;
        if (std::abs (after[0][i] - kMusic) <= 0.25f)
        {
            ASSERT_NEAR (after[0][i], kMusic, 1.0e-3f) << i;
        }
    }
    EXPECT_EQ (clicksBoth, 2);   // the beats at 1.75 and 2.25 s
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, LiveTempoKeyEndToEnd,
                          ::testing::Values (std::make_tuple (44100, 44100, 256), std::make_tuple (48000, 44100, 512),
                                             std::make_tuple (44100, 48000, 128)),
                          [] (const auto& p)
                          { return corvantix::testing::ratesName (std::get<0> (p.param), std::get<1> (p.param), std::get<2> (p.param)); });

// A loop set behind a play head that stands (paused, or its start held for the stems after a
// tempo set while paused): the first block of play jumps to the loop's start, so the start waits
// for the stems' audio there, not where the play head stood. The probe's tone rises 50 Hz each
// song second, so where the music plays from is heard in its pitch.
namespace
{
class LiveTempoLoopBehindAStandingSong : public LiveTempoKeyEndToEnd
{
protected:
    void SetUp() override
    {
        if (corvantix::testing::underSanitizer)
            GTEST_SKIP() << "the start's 500 ms bound is the plain build's: sanitized stems seed slower";
        // The start waits at most 500 ms for the stems' seed, a real-time bound: their threads ask
        // for real-time scheduling as on stage, so a machine full of other work does not outrun
        // them (these tests run alone; tests/app/SerialTests.cmake).
        corvantix::mac::permitirTiempoReal (true);
        LiveTempoKeyEndToEnd::SetUp();
    }
    void TearDown() override
    {
        LiveTempoKeyEndToEnd::TearDown();
        corvantix::mac::permitirTiempoReal (false);
    }

    static constexpr int stems = 8;
    static constexpr double loopStart = 20.0, loopEnd = 28.0, standAt = 40.0, ratio = 1.08;

    void loadTheSong()
    {
        load ("stand", probeBesideQuietStems (stems), 88);
        send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
    }

    /** PLAY, past the loop's end at once (a SEEK), a little of it heard, then PAUSE. */
    void playPastTheLoopAndPause()
    {
        auto& music = engine().getMasterTransport();
        device->step (2);
        send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
        ASSERT_TRUE (maintest::musicStarted (*main));
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (0.2 * rate / block));
        send (message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", standAt } }));
        pumpFor (20);
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (0.3 * rate / block));
        send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! music.isPlaying() && ! engine().getTransport().isStartHeld(); }, 5000));
        ASSERT_GT (engine().getTransport().musicSongTime(), loopEnd);
        main->getWebBrowser().clearEmittedEvents();
    }

    void setTheLoopBehind()
    {
        send (message ("TRANSPORT_CONTROL", { { "command", "SET_LOOP_REGION" }, { "start", loopStart }, { "end", loopEnd }, { "active", true } }));
    }

    /** From the start of play on: the loop start's tone at once, with nothing silent after the
        program's own 5 ms fade-in. */
    void expectTheLoopStartFromTheStart()
    {
        ASSERT_TRUE (maintest::musicStarted (*main));
        int live = 0;
        for (const auto& [id, t] : engine().getSong().getTracks())
            live += t != nullptr && dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (t->source.get()) != nullptr;
        ASSERT_EQ (live, stems) << "the stems play live-stretched";
        // The first block as a device plays it, waiting for nothing: it jumps to the loop's start.
        device->clearCaptured();
        device->step (1);
        maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (0.4 * rate / block));
        const auto out = device->getCaptured();
        ASSERT_GT (out[0].size(), (size_t) (0.3 * rate));
        size_t first = 0;
        while (first < out[0].size() && std::abs (out[0][first]) < 1.0e-3f)
            ++first;
        EXPECT_LT (first, (size_t) (0.002 * rate)) << "frames before the music";
        size_t run = 0, longest = 0;
        for (size_t i = first; i < out[0].size(); ++i)
        {
            run = std::abs (out[0][i]) < 1.0e-4f ? run + 1 : 0;
            longest = std::max (longest, run);
        }
        EXPECT_LT (longest, 8u) << "silent frames in a row";
        const auto from = (juce::int64) first + (juce::int64) (0.02 * rate);
        EXPECT_NEAR (frequencyIn (out[0], from, from + (juce::int64) (0.2 * rate), rate), toneAt (loopStart), 3.0) << "the music heard";
        EXPECT_NEAR (engine().getTransport().musicSongTime(), loopStart + 0.4 * ratio, 0.1);
        EXPECT_TRUE (logged ("[TEMPO-VIVO] arranque tras")) << "the start waited for the stems";
    }
};
} // namespace

// The console's road: PAUSE, SET_BPM, RESUME and at once the loop, which arrives while the start
// waits for the stems' seed where the play head stands.
TEST_P (LiveTempoLoopBehindAStandingSong, ALoopSetWhileTheStartWaitsStartsOnTheLoopStartWithAudio)
{
    loadTheSong();
    playPastTheLoopAndPause();
    send (message ("SET_BPM", { { "bpm", 120.0 * ratio } }));
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    setTheLoopBehind();
    ASSERT_TRUE (pumpUntil ([&] { return engine().getTransport().isStartHeld() || engine().getMasterTransport().isPlaying(); }, 5000));
    EXPECT_TRUE (logged ("[TEMPO-VIVO] arranque en espera")) << "the stems were ready at once: the road shows nothing";
    expectTheLoopStartFromTheStart();
}

// The stems already live-stretched, the song paused: the loop, then RESUME at once.
TEST_P (LiveTempoLoopBehindAStandingSong, ALoopSetWhilePausedStartsOnTheLoopStartWithAudio)
{
    loadTheSong();
    send (message ("SET_BPM", { { "bpm", 120.0 * ratio } }));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("AudioEngine: setBpm 129"); }, 5000));
    playPastTheLoopAndPause();
    setTheLoopBehind();
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    expectTheLoopStartFromTheStart();
}

// The loop set behind the standing play head, then a tempo while it still stands: the change
// reseeds the stems, and they must seed at the loop's start, where the music begins, not where
// the play head stands.
TEST_P (LiveTempoLoopBehindAStandingSong, ATempoSetAfterTheLoopBehindStartsOnTheLoopStartWithAudio)
{
    loadTheSong();
    playPastTheLoopAndPause();
    setTheLoopBehind();
    send (message ("SET_BPM", { { "bpm", 120.0 * ratio } }));
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    expectTheLoopStartFromTheStart();
}

// As above with the stems already live-stretched at another tempo when the loop is set.
TEST_P (LiveTempoLoopBehindAStandingSong, ANewTempoAfterTheLoopBehindStartsOnTheLoopStartWithAudio)
{
    loadTheSong();
    send (message ("SET_BPM", { { "bpm", 120.0 * 1.04 } }));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("AudioEngine: setBpm 124"); }, 5000));
    playPastTheLoopAndPause();
    setTheLoopBehind();
    send (message ("SET_BPM", { { "bpm", 120.0 * ratio } }));
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    expectTheLoopStartFromTheStart();
}

// The stems already live-stretched, the song paused inside the loop: a seek past the loop's end
// stands where the music will not begin; the first block jumps to the loop's start.
TEST_P (LiveTempoLoopBehindAStandingSong, ASeekPastTheLoopWhilePausedStartsOnTheLoopStartWithAudio)
{
    loadTheSong();
    send (message ("SET_BPM", { { "bpm", 120.0 * ratio } }));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("AudioEngine: setBpm 129"); }, 5000));
    auto& music = engine().getMasterTransport();
    device->step (2);
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
    ASSERT_TRUE (maintest::musicStarted (*main));
    send (message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", loopStart + 2.0 } }));
    pumpFor (20);
    maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (0.3 * rate / block));
    send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! music.isPlaying() && ! engine().getTransport().isStartHeld(); }, 5000));
    setTheLoopBehind();
    ASSERT_LT (engine().getTransport().musicSongTime(), loopEnd) << "the loop is set around the play head";
    send (message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", standAt } }));
    main->getWebBrowser().clearEmittedEvents();
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    expectTheLoopStartFromTheStart();
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, LiveTempoLoopBehindAStandingSong,
                          ::testing::Values (std::make_tuple (48000, 48000, 128), std::make_tuple (48000, 44100, 480),
                                             std::make_tuple (44100, 48000, 256)),
                          [] (const auto& p)
                          { return corvantix::testing::ratesName (std::get<0> (p.param), std::get<1> (p.param), std::get<2> (p.param)); });

} // namespace livetempokeyendtoend
