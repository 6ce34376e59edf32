// Many stems at a live tempo on the device's own clock, driven only as the front end drives
// them: "LOAD_SONG", PLAY, PAUSE, "SET_BPM" ±8 % and RESUME (the console's road for its
// tempo buttons), and the set list's advance to the next song through "SET_NEXT_PLAN". The
// callback only reads what the workers stretched ahead: its own CPU time stays inside each
// block, and neither the tempo change nor the change of song leaves the device silent.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/BuildKind.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/RealtimeAsOnStage.h"
#include "tests/support/RowNames.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "engine/output/GroupBus.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace livestretchedbuses
{
namespace
{
using maintest::message;
using Pace = corvantix::platform::VirtualAudioDevice::Pace;

constexpr int kRate = 48000, kBlock = 128;
constexpr double kBpm = 120.0;

// One type per bus (the click's and the guide's aside), then two more on buses already taken.
const char* const kTypes[] = { "DRUMS", "PERC", "LOOP", "BASS", "PIANO", "KEYS", "GUITAR_EL", "GUITAR_AC",
                               "STRINGS", "HORNS", "PAD", "VOCALS", "FX", "OTHER", "BGV", "SYNTH" };

/** A stereo stem of two steady tones of its own (one a channel), soft enough that sixteen sum below full scale. */
bool writeToneStem (const juce::File& f, int stem, double seconds)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    const auto frames = (int) (seconds * kRate);
    juce::AudioBuffer<float> b (2, frames);
    const double left = 180.0 + 37.0 * stem, right = 230.0 + 41.0 * stem;
    for (int i = 0; i < frames; ++i)
    {
        b.setSample (0, i, 0.04f * (float) std::sin (2 * M_PI * left * i / kRate));
        b.setSample (1, i, 0.04f * (float) std::sin (2 * M_PI * right * i / kRate + 0.5));
    }
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), kRate, 2, 16, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer (b, 0, frames);
}

/** The longest run of frames in [from, to) where every channel is silent: its first frame and length. */
std::pair<size_t, size_t> longestSilence (const std::vector<std::vector<float>>& out, size_t from, size_t to)
{
    std::pair<size_t, size_t> longest { from, 0 };
    size_t run = 0;
    for (size_t i = from; i < to; ++i)
    {
        bool quiet = true;
        for (const auto& ch : out)
            quiet = quiet && i < ch.size() && std::abs (ch[i]) < 1.0e-4f;
        run = quiet ? run + 1 : 0;
        if (run > longest.second)
            longest = { i + 1 - run, run };
    }
    return longest;
}

/** The first frame at or after `from` that sounds. */
size_t firstSound (const std::vector<std::vector<float>>& out, size_t from = 0)
{
    for (size_t i = from; i < out[0].size(); ++i)
        if (std::abs (out[0][i]) > 1.0e-3f || std::abs (out[1][i]) > 1.0e-3f)
            return i;
    return out[0].size();
}

class LiveStretchedBuses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (corvantix::testing::underSanitizer)
            GTEST_SKIP() << "real-time pace needs the plain build's speed";
        // Every test here plays on the device's own clock: the threads keep up with it as on
        // stage, from before the device starts.
        asOnStage.emplace();
        assets = uniqueTempFolder ("cx-live-buses");
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_high.wav"), 0.5f, kRate, 48));
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_low.wav"), -0.5f, kRate, 48));
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", kRate, kBlock));
        ASSERT_TRUE (maintest::startWithFrontEndFolder (main, assets));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual Stereo");
        ASSERT_NE (device, nullptr);
    }

    void TearDown() override
    {
        if (device != nullptr)
            device->setPace (Pace::stepped);
        maintest::closeProgram (main);
        corvantix::modo_recordado::guardar ("player");
        if (assets != juce::File())
            assets.deleteRecursively();
        asOnStage.reset();
    }

    std::optional<RealtimeAsOnStage> asOnStage;

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    void transport (const juce::String& command) { maintest::transport (main->getWebBrowser(), command); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    /** LOAD_SONG or PRELOAD_SONG of `stems` tone stems, each on the bus its type takes. */
    juce::var song (const juce::String& action, const juce::String& id, int stems, double seconds, int firstStem = 0)
    {
        juce::Array<juce::var> tracks, beats;
        for (int k = 0; k < stems; ++k)
        {
            const auto file = corvantix::storage::getRoot().getChildFile ("Songs/" + id + "/stem" + juce::String (k) + ".wav");
            EXPECT_TRUE (writeToneStem (file, firstStem + k, seconds));
            tracks.add (message ("", { { "id", id + "_s" + juce::String (k) }, { "name", "stem" + juce::String (k) }, { "url", file.getFullPathName() },
                                       { "instrumentType", kTypes[k % 16] }, { "volume", 0.0 } }));
        }
        for (int i = 0; i < (int) (seconds * kBpm / 60.0); ++i)
            beats.add (message ("", { { "time", i * 60.0 / kBpm }, { "beatNum", i % 4 + 1 } }));
        juce::Array<juce::var> ts { 4, 4 };
        return message (action, { { "songId", id }, { "name", id }, { "tracks", tracks }, { "bpm", kBpm }, { "beatmap", beats }, { "timeSignature", ts },
                                  { "numBars", (int) (seconds / 2.0) }, { "duration", seconds }, { "durationSec", seconds } });
    }

    bool loadSong (const juce::String& id, int stems, double seconds)
    {
        main->getWebBrowser().clearEmittedEvents();
        send (song ("LOAD_SONG", id, stems, seconds));
        if (! pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 30000))
            return false;
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        send (message ("SET_COUNT_IN", { { "enabled", false } }));
        send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
        return true;
    }

    size_t frames() const { return (size_t) device->getNumCapturedFrames(); }
    bool waitFrames (double seconds)
    {
        const auto until = frames() + (size_t) (seconds * kRate);
        return pumpUntil ([&] { return frames() >= until; }, 30000);
    }

    /** Plays a little, then the console's road for a tempo button: PAUSE, SET_BPM, RESUME. The
        captured frame at which the pause had taken effect. */
    size_t changeTempoWhilePlaying (double factor)
    {
        transport ("PLAY");
        EXPECT_TRUE (waitFrames (0.3));
        transport ("PAUSE");
        const size_t paused = frames();
        send (message ("SET_BPM", { { "bpm", kBpm * factor } }));
        transport ("RESUME");
        EXPECT_TRUE (maintest::musicStarted (*main));
        EXPECT_TRUE (waitFrames (2.0 * kBlock / kRate));   // its first blocks reach the capture
        return paused;
    }

    /** Every stem plays through a real-time stretch of its own, and no bus stretches in the callback. */
    void expectStretchedAheadOnly (int stems, const juce::String& id)
    {
        for (int k = 0; k < stems; ++k)
        {
            const auto& t = engine().getSong().getTracks().at (id + "_s" + juce::String (k));
            EXPECT_NE (dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t->source.get()), nullptr) << "stem " << k;
        }
        for (const auto& bus : GroupBus::GROUP_IDS)
            if (auto* b = engine().getGroupBus (bus))
            {
                EXPECT_TRUE (b->stretch->isBypassed()) << bus;
                EXPECT_TRUE (b->keyKeepingStretch->isBypassed()) << bus;
            }
    }

    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};
} // namespace

// Sixteen stems a tempo change later, for four seconds: no callback takes more CPU time than its
// block lasts, the output has no gap, and the workers kept every stem ahead of the play head.
TEST_F (LiveStretchedBuses, OnTheDevicesClockSixteenStemsAfterATempoChangeKeepEveryCallbackInsideItsBlock)
{
    ASSERT_TRUE (loadSong ("sixteen", 16, 12.0));
    device->setCaptureCapacity ((juce::int64) (20 * kRate));
    device->setPace (Pace::realTime);
    pumpFor (50);
    device->clearCaptured();
    const auto paused = changeTempoWhilePlaying (1.08);
    expectStretchedAheadOnly (16, "sixteen");

    auto& router = engine().getRouter();
    const auto blocks0 = router.cpuBlocks.load(), over0 = router.cpuOverBlockBlocks.load(), micros0 = router.cpuMicrosTotal.load();
    const int xruns0 = device->getXRunCount();
    const size_t resumedAt = frames();
    ASSERT_TRUE (waitFrames (4.0));
    const size_t until = frames();
    const auto blocks = router.cpuBlocks.load() - blocks0, over = router.cpuOverBlockBlocks.load() - over0;
    const double meanMicros = blocks > 0 ? (double) (router.cpuMicrosTotal.load() - micros0) / (double) blocks : 0.0;
    const int xruns = device->getXRunCount() - xruns0;
    transport ("STOP");
    device->setPace (Pace::stepped);
    const auto out = device->getCaptured();

    const double budget = 1.0e6 * kBlock / kRate;
    RecordProperty ("callbackCpuMicrosPerBlock", juce::String (meanMicros, 1).toStdString());
    RecordProperty ("xruns", xruns);
    std::cout << "[ CALLBACK ] " << blocks << " blocks, mean CPU " << meanMicros << " us of " << budget << " us, " << over
              << " over their block, device xruns " << xruns << std::endl;
    // The router reads its CPU clock on one block in sixteen and after every slow one: of about
    // 1,500 blocks, at least the sixteenth.
    ASSERT_GT (blocks, 1500 / 16 - 10);
    // CPU time leaves out the machine's load; a rare block a page fault lengthens is not the road.
    EXPECT_LE (over, blocks / 100) << "callbacks whose own CPU time went past their block";
    EXPECT_LT (meanMicros, 0.5 * budget);
    const auto start = firstSound (out, paused);
    ASSERT_LT (start, resumedAt);
    const auto [silentAt, silent] = longestSilence (out, start, until);
    EXPECT_LE (silent, (size_t) kBlock) << "frames of silence in a row from frame " << silentAt << ", the play resumed at " << resumedAt;
    // The workers kept every stem ahead of the play head: a busy machine may cost a stem a few
    // blocks now and then, never a share of the song.
    juce::int64 underruns = 0;
    for (int k = 0; k < 16; ++k)
        if (const auto* live = dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("sixteen_s" + juce::String (k))->source.get()))
            underruns += live->getUnderrunFrames();
    RecordProperty ("stemUnderrunFrames", (int) underruns);
    EXPECT_LE (underruns, (juce::int64) (16 * (until - start) / 100)) << "silent frames inside the stems";
}

// Song to song while every bus of the outgoing song plays at a live tempo: the set list's advance
// holds the outgoing song over the change, and no run of silence longer than one block is heard
// at the seam, with four, eight and sixteen stretched buses.
class LiveStretchedBusesSongToSong : public LiveStretchedBuses, public ::testing::WithParamInterface<int>
{
};

TEST_P (LiveStretchedBusesSongToSong, OnTheDevicesClockTheChangeOfSongStallsNoMoreThanOneBlock)
{
    const int stems = GetParam();
    ASSERT_TRUE (loadSong ("songA", stems, 8.0));
    device->setCaptureCapacity ((juce::int64) (20 * kRate));
    device->setPace (Pace::realTime);
    pumpFor (50);
    device->clearCaptured();
    const auto paused = changeTempoWhilePlaying (stems % 8 == 0 ? 0.92 : 1.08);
    expectStretchedAheadOnly (stems, "songA");

    send (song ("PRELOAD_SONG", "songB", stems, 6.0, 16));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 30000));
    ASSERT_TRUE (waitFrames (0.3));
    main->getWebBrowser().clearEmittedEvents();
    juce::DynamicObject::Ptr activate = new juce::DynamicObject();
    activate->setProperty ("songId", "songB");
    activate->setProperty ("autoPlay", true);
    send (message ("SET_NEXT_PLAN", { { "kind", "AUTOLINK" }, { "forSongId", "songA" }, { "nextSongId", "songB" }, { "endSec", 3.0 },
                                      { "continuePad", false }, { "activate", juce::var (activate.get()) } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("ENGINE_ADVANCE_RESULT").empty(); }, 20000)) << "the plan never fired";
    EXPECT_EQ (events ("ENGINE_ADVANCE_RESULT")[0]["result"].toString(), "advanced-playing");
    ASSERT_TRUE (waitFrames (1.0));
    const size_t until = frames();
    transport ("STOP");
    device->setPace (Pace::stepped);
    const auto out = device->getCaptured();

    EXPECT_EQ (engine().getSong().getActiveSongId(), "songB");
    EXPECT_TRUE (maintest::hasLogStartingWith (main->getWebBrowser(), "[TRANSITION] outgoing song held over the change"))
        << "the outgoing song was not held: the change ran with the song live";
    const auto start = firstSound (out, paused);
    ASSERT_LT (start, until);
    const auto [silentAt, silence] = longestSilence (out, start, until);
    std::cout << "[ SEAM ] " << stems << " stretched buses: longest silence " << silence << " frames" << std::endl;
    EXPECT_LE (silence, (size_t) kBlock) << "frames of silence in a row from frame " << silentAt << " of " << until;
}

INSTANTIATE_TEST_SUITE_P (StretchedBuses, LiveStretchedBusesSongToSong, ::testing::Values (4, 8, 16),
                          [] (const auto& p) { return "buses" + std::to_string (p.param); });

} // namespace livestretchedbuses
