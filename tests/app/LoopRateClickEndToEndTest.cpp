// A loop region of a song whose rate is not the device's, driven only as the front end drives it:
// "LOAD_SONG", "SET_LOOP_REGION", "TRANSPORT_CONTROL" PLAY, and the loop switched off while it plays.
// The stem is a ramp on the left and its mirror on the right, so the captured output tells the
// music's own song frame at every sample (half the difference) and the click (half the sum).
// Expected click samples come from the beat map and the frame the music plays, never the engine.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/engine/loading/SongFixture.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/RampStem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace looprateclickendtoend
{

namespace
{
using maintest::message;

constexpr int kClickLength = 24;

/** Irregular beats, one bar of 4/4 after another, none near the loop's ends. */
std::vector<double> beatTimes()
{
    std::vector<double> t;
    for (int i = 0; i < 10; ++i)
        t.push_back (0.1 + 0.23 * i + 0.004 * i * i);
    return t;
}

using Rates = std::tuple<int, int, int>;   // device rate, song rate, block

class LoopRateClickEndToEnd : public ::testing::TestWithParam<Rates>
{
protected:
    void SetUp() override
    {
        std::tie (deviceRate, songRate, block) = GetParam();
        assets = uniqueTempFolder ("cx-loop-rate");
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_high.wav"), 0.5f, deviceRate, kClickLength));
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_low.wav"), 0.5f, deviceRate, kClickLength));
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", deviceRate, block));
        ASSERT_TRUE (maintest::startWithFrontEndFolder (main, assets));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual Stereo");
        ASSERT_NE (device, nullptr);
        ASSERT_EQ ((int) device->getCurrentSampleRate(), deviceRate);
    }

    void TearDown() override { maintest::closeProgramWithAssets (main, assets); }

    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    void play (double seconds) { device->step ((int) std::ceil (seconds * deviceRate / block)); }

    /** The song frame, with its fraction, that the music plays at output sample i. */
    static double frameAt (const std::vector<std::vector<float>>& out, juce::int64 i)
    {
        return rampstem::frameOf (out[0][(size_t) i], out[1][(size_t) i]);
    }

    int deviceRate = 48000, songRate = 44100, block = 512;
    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};
} // namespace

TEST_P (LoopRateClickEndToEnd, EveryClickAfterLoopTurnsAndAfterTheLoopEndsSitsOnTheSampleThatPlaysItsBeat)
{
    const auto beats = beatTimes();
    const double seconds = 2.8;
    const auto file = corvantix::storage::getRoot().getChildFile ("Songs/lr/drums.flac");
    ASSERT_TRUE (rampstem::write (file, (juce::int64) (seconds * songRate), songRate));
    juce::Array<juce::var> tracks, beatmap;
    tracks.add (message ("", { { "id", "lr_drums" }, { "name", "drums" }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" }, { "volume", 0.0 } }));
    for (size_t i = 0; i < beats.size(); ++i)
        beatmap.add (message ("", { { "time", beats[i] }, { "beatNum", (int) (i % 4) + 1 } }));
    juce::Array<juce::var> ts { 4, 4 };
    send (message ("LOAD_SONG", { { "songId", "lr" }, { "name", "Song lr" }, { "tracks", tracks }, { "bpm", 240.0 },
                                  { "beatmap", beatmap }, { "timeSignature", ts }, { "numBars", 3 }, { "duration", seconds } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! maintest::eventsOf (main->getWebBrowser(), "SESSION_LOADED").empty(); }, 20000));
    main->getAudioEngine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());

    // from between beats 1 and 2 to between beats 4 and 5: three beats a turn
    const double start = 0.5 * (beats[1] + beats[2]), end = 0.5 * (beats[4] + beats[5]);
    auto region = [&] (bool active)
    { return message ("TRANSPORT_CONTROL", { { "command", "SET_LOOP_REGION" }, { "start", start }, { "end", end }, { "active", active } }); };
    send (region (true));
    pumpFor (40);
    device->step (2);
    device->clearCaptured();
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" } }));
    pumpFor (30);
    play (end + 4 * (end - start) + 0.5 * (end - start));   // four turns, then halfway into the fifth
    send (region (false));
    pumpFor (30);
    play (1.2);
    const auto out = device->getCaptured();
    ASSERT_EQ (out.size(), size_t (2));

    // Each click, the beat its music plays there, and where the music plays that beat's frame.
    const double step = (double) songRate / deviceRate;   // song frames per output sample
    std::vector<int> order;
    int wrong = 0;
    const auto n = (juce::int64) out[0].size();
    for (juce::int64 i = 8, last = -kClickLength; i + 8 < n; ++i)
    {
        const double click = 0.5 * ((double) out[0][(size_t) i] + (double) out[1][(size_t) i]);
        if (click < 0.05 || i - last < kClickLength)
            continue;
        last = i;
        // the music's frame here, from the samples just before the click (the click's own level
        // would blur the ramp's fraction); the median stands clear of a seam among them
        std::vector<double> at;
        for (int d = -8; d <= -1; ++d)
            at.push_back (frameAt (out, i + d) - d * step);
        std::nth_element (at.begin(), at.begin() + 4, at.end());
        const double frame = at[4];
        int beat = 0;
        for (size_t b = 1; b < beats.size(); ++b)
            if (std::abs (beats[b] * songRate - frame) < std::abs (beats[(size_t) beat] * songRate - frame))
                beat = (int) b;
        const double sampleOfBeat = (double) i + (beats[(size_t) beat] * songRate - frame) / step;   // where its exact frame plays
        order.push_back (beat);
        const bool onIt = i == (juce::int64) std::floor (sampleOfBeat - 0.01) || i == (juce::int64) std::floor (sampleOfBeat + 0.01);
        if (! onIt && ++wrong <= 8)
            ADD_FAILURE() << "click " << order.size() - 1 << " (beat " << beat << ") at " << i << ", its frame plays at " << sampleOfBeat;
    }
    EXPECT_EQ (wrong, 0);

    // The beats in their order: to the end, four turns of the region and a half, then on to the song's end.
    std::vector<int> expected { 0, 1, 2, 3, 4 };
    for (int turn = 0; turn < 4; ++turn)
        expected.insert (expected.end(), { 2, 3, 4 });
    ASSERT_GE (order.size(), expected.size() + 3);
    EXPECT_EQ (std::vector<int> (order.begin(), order.begin() + (long) expected.size()), expected);
    // after the loop is switched off the song goes on past the region's end
    EXPECT_GE (*std::max_element (order.begin() + (long) expected.size(), order.end()), 5);
}

INSTANTIATE_TEST_SUITE_P (DeviceSongAndBlock, LoopRateClickEndToEnd,
                          ::testing::Combine (::testing::Values (44100, 48000, 88200, 96000), ::testing::Values (44100, 48000),
                                              ::testing::Values (32, 512, 4096)),
                          [] (const auto& p)
                          { return corvantix::testing::ratesName (std::get<0> (p.param), std::get<1> (p.param), std::get<2> (p.param)); });

} // namespace looprateclickendtoend
