// The click of the next song across an overlapping change, driven as the front end drives it:
// song A plays, song B is preloaded with a beat map and metre of its own, a count of its own tempo
// sounds over A's end and the change is scheduled. B's beat map waits for the count's hand-off and
// the click takes it there; every click after the hand-off is found in the captured output and
// compared with where B's beat map puts it.
#include "tests/engine/loading/SongFixture.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace overlapclickendtoend
{

namespace
{
using maintest::message;

constexpr int kRate = 44100, kBlock = 256, kClickLength = 48;
constexpr float kHigh = 0.5f, kLow = -0.5f;   // accent and normal click, told apart by their sign
constexpr double kBpmB = 90.0, kFirstBeatB = 0.1, kStartB = 1.0;

struct Click
{
    juce::int64 sample;
    bool accent;
    bool operator== (const Click& o) const { return sample == o.sample && accent == o.accent; }
};
std::ostream& operator<< (std::ostream& s, const Click& c) { return s << c.sample << (c.accent ? "A" : "n"); }

/** Clicks on one output channel from `from` on (only the click is routed there). */
std::vector<Click> clicksIn (const std::vector<float>& out, juce::int64 from)
{
    std::vector<Click> clicks;
    for (auto i = from; i < (juce::int64) out.size(); ++i)
        if (std::abs (out[(size_t) i]) > 0.05f && (clicks.empty() || i - clicks.back().sample >= kClickLength))
            clicks.push_back ({ i, out[(size_t) i] > 0 });
    return clicks;
}

/** B's beats in 3/4 at 90 bpm from 0.1 s; A's are 4/4 at 120 bpm from 0. */
juce::var beatmap (double first, double bpm, int numerator, int count)
{
    juce::Array<juce::var> beats;
    for (int i = 0; i < count; ++i)
        beats.add (message ("", { { "time", first + i * 60.0 / bpm }, { "beatNum", i % numerator + 1 } }));
    return beats;
}

/** Where B's beats after `start` sound when B's song time `start` is output sample `at`. */
std::vector<Click> expectedForB (juce::int64 at, double start, juce::int64 before)
{
    std::vector<Click> out;
    const auto startSample = (juce::int64) std::floor (start * kRate + 1.0e-7);
    for (int i = 0; i < 40; ++i)
    {
        const double t = kFirstBeatB + i * 60.0 / kBpmB;
        if (t < start)
            continue;
        const auto s = at + (juce::int64) std::floor (t * kRate + 1.0e-7) - startSample;
        if (s < before)
            out.push_back ({ s, i % 3 == 0 });
    }
    return out;
}

class OverlapClickEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        assets = uniqueTempFolder ("cx-overlap-click");
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_high.wav"), kHigh, kRate, kClickLength));
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_low.wav"), kLow, kRate, kClickLength));
        ASSERT_TRUE (maintest::saveVirtual8Setup (kRate, kBlock));
        ASSERT_TRUE (maintest::startWithFrontEndFolder (main, assets));
        ASSERT_TRUE (engine().getMetronome().hasActiveBuffers());
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        maintest::routeDrumsAndClickApart (main->getWebBrowser());
    }

    void TearDown() override
    {
        maintest::closeProgram (main);
        corvantix::modo_recordado::guardar ("player");
        assets.deleteRecursively();
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    bool logged (const juce::String& start) const { return maintest::hasLogStartingWith (main->getWebBrowser(), start); }

    juce::var song (const juce::String& action, const juce::String& id, int stem, double seconds, double bpm, const juce::var& beats, int numerator)
    {
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (id).getChildFile ("drums.flac");
        EXPECT_TRUE (fixture::writeFlac (file, stem, (juce::int64) (seconds * kRate)));
        juce::Array<juce::var> tracks;
        tracks.add (message ("", { { "id", id + "_drums" }, { "name", "drums" }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" },
                                   { "volume", 0.0 } }));
        juce::Array<juce::var> ts { numerator, 4 };
        return message (action, { { "songId", id }, { "tracks", tracks }, { "bpm", bpm }, { "beatmap", beats }, { "timeSignature", ts },
                                  { "numBars", 8 }, { "duration", seconds }, { "durationSec", seconds } });
    }

    /** A plays, B is parked, a one-bar count at 240 bpm sounds over A and the change is
        scheduled for B's 1.0 s; returns the count's hand-off as a captured sample. */
    juce::int64 playAAndScheduleB()
    {
        send (song ("LOAD_SONG", "songA", 0, 8.0, 120.0, beatmap (0.0, 120.0, 4, 16), 4));
        EXPECT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
        pumpFor (30);
        // Short count voices in place of the spoken library the program would load.
        CountVoiceTable voices;
        for (int k = 1; k <= 8; ++k)
        {
            juce::AudioBuffer<float> b (1, 64);
            b.clear();
            voices[juce::String (k)] = b;
        }
        engine().getCounts().setCountVoices (voices);
        device->step (20);
        send (song ("PRELOAD_SONG", "songB", 5, 6.0, kBpmB, beatmap (kFirstBeatB, kBpmB, 3, 24), 3));
        EXPECT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
        pumpFor (20);
        device->clearCaptured();
        const auto a0 = engine().getMasterTransport().getNextReadPosition();
        main->getWebBrowser().clearEmittedEvents();
        send (message ("START_COUNT_IN", { { "bpm", 240.0 }, { "numerator", 4 }, { "denominator", 4 }, { "countInBars", 1 } }));
        send (message ("SCHEDULE_OVERLAP_TRANSITION", { { "songId", "songB" }, { "startPosition", kStartB }, { "songEndTime", (double) a0 / kRate + 0.5 } }));
        EXPECT_TRUE (pumpUntil ([&] { return engine().getCounts().source().active.load(); }));
        return engine().getCounts().source().totalSamples.load() - engine().getCounts().source().getMusicLeadSamples();
    }

    bool stepUntil (const std::function<bool()>& condition, int maxBlocks) { return maintest::stepUntil (*device, condition, maxBlocks); }

    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};
} // namespace

TEST_F (OverlapClickEndToEnd, TheClickTakesTheNextSongsBeatMapOnTheCountsHandOffSample)
{
    const auto handoff = playAAndScheduleB();
    ASSERT_GT (handoff, kRate / 2);
    ASSERT_TRUE (stepUntil ([&] { return engine().getSong().getActiveSongId() == "songB" && engine().getMasterTransport().isPlaying()
                                         && (juce::int64) device->getCaptured()[4].size() > handoff + 3 * kRate; }, 2000));
    ASSERT_TRUE (pumpUntil ([&] { return ! engine().getOverlap().isTransitionInProgress(); }));
    EXPECT_TRUE (logged ("[TRANSITION] activatePreloaded -> setOriginalBpm DEFERRED to audio thread | deferredBpm=90.0 | deferredBeatmap=24 | deferredHasTs=Y"));
    EXPECT_TRUE (logged ("[TRANSITION] deferred metronome FIRING (audio thread, overlapStart) | bpm=90.0 | beatmap=24 | hasTs=Y"));
    EXPECT_FALSE (logged ("[TRANSITION] deferred metronome FIRING (message thread"));

    const auto out = device->getCaptured();
    // B's music lands on the hand-off sample; its click follows B's own beats and metre from there.
    EXPECT_EQ (out[2][(size_t) handoff + 10], (float) fixture::sampleOf (5, kRate + 10, 0) / 32768.0f);
    const auto expected = expectedForB (handoff, kStartB, (juce::int64) out[4].size());
    ASSERT_GE (expected.size(), 4u);
    EXPECT_EQ (clicksIn (out[4], handoff), expected);
    EXPECT_EQ (engine().getMetronome().getSeekView().barLength, 3) << "B's metre";
}

TEST_F (OverlapClickEndToEnd, APauseDuringTheCountGivesTheClickTheNextSongsBeatMapFromTheMessageThread)
{
    const auto handoff = playAAndScheduleB();
    ASSERT_GT (handoff, kRate / 2);
    // Paused once B was activated and before the count hands over: the change is abandoned.
    ASSERT_TRUE (stepUntil ([&] { return engine().getSong().getActiveSongId() == "songB"; }, 2000));
    ASSERT_LT ((juce::int64) device->getCaptured()[4].size(), handoff - 4 * kBlock);
    send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
    pumpFor (30);
    EXPECT_TRUE (logged ("[TRANSITION] deferred metronome FIRING (message thread, FALLBACK path) | bpm=90.0 | beatmap=24"));
    EXPECT_FALSE (logged ("[TRANSITION] deferred metronome FIRING (audio thread"));
    device->step (4 * kRate / kBlock);   // the count and the tails end
    pumpFor (30);
    EXPECT_FALSE (engine().getMasterTransport().isPlaying());

    // Resumed from where B was activated, the click is on B's beats.
    device->clearCaptured();
    send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
    pumpFor (30);
    device->step (3 * kRate / kBlock);
    const auto out = device->getCaptured();
    const auto clicks = clicksIn (out[4], 0);
    const auto expected = expectedForB (0, kStartB, (juce::int64) out[4].size());
    ASSERT_GE (expected.size(), 3u);
    EXPECT_EQ (clicks, expected) << "spaced and accented as B's 3/4 at 90 bpm";
}

} // namespace overlapclickendtoend
