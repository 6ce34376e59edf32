// Stop and pause on a device that runs on its own clock, as on stage: the music and the click go
// to silence over a few milliseconds, so no step in the captured output is larger than the
// signal's own steps while it played.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <cmath>

namespace stopfadeendtoend
{

namespace
{
using maintest::message;
using Pace = corvantix::platform::VirtualAudioDevice::Pace;

constexpr double kPi = 3.14159265358979323846;
constexpr float kMusicLevel = 0.5f, kClickLevel = 0.2f;

/** A click that starts and ends smoothly (a Hann-shaped 1 kHz burst): its own steps are small. */
bool writeSmoothClick (const juce::File& file, double rate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
    if (w == nullptr)
        return false;
    const int length = (int) (0.004 * rate);
    juce::AudioBuffer<float> b (1, length);
    for (int i = 0; i < length; ++i)
        b.setSample (0, i, kClickLevel * (float) (0.5 - 0.5 * std::cos (2 * kPi * i / length)) * (float) std::sin (2 * kPi * 1000.0 * i / rate));
    return w->writeFromAudioSampleBuffer (b, 0, length);
}

/** A 440 Hz sine, the same on both channels. */
bool writeSine (const juce::File& file, double rate, double seconds)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> w (juce::FlacAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    if (w == nullptr)
        return false;
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, kMusicLevel * (float) std::sin (2 * kPi * 440.0 * i / rate));
    return w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}

struct Rates
{
    int device, song, block;
};

std::ostream& operator<< (std::ostream& s, const Rates& r) { return s << r.device << "/" << r.song << "/" << r.block; }

class StopFadeEndToEnd : public ::testing::TestWithParam<Rates>
{
protected:
    void SetUp() override
    {
        rates = GetParam();
        assets = uniqueTempFolder ("cx-stop-fade");
        ASSERT_TRUE (writeSmoothClick (assets.getChildFile ("frontend/clicks/clic_high.wav"), rates.device));
        ASSERT_TRUE (writeSmoothClick (assets.getChildFile ("frontend/clicks/clic_low.wav"), rates.device));
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", rates.device, rates.block));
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
        assets.deleteRecursively();
    }

    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }

    Rates rates {};
    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};

/** The silent stretches of at least minLength samples: [first, end) each. */
std::vector<std::pair<size_t, size_t>> silences (const std::vector<float>& x, size_t minLength)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t runStart = 0;
    bool inRun = false;
    for (size_t i = 0; i <= x.size(); ++i)
    {
        const bool quiet = i < x.size() && std::abs (x[i]) < 1.0e-6f;
        if (quiet && ! inRun)
            runStart = i, inRun = true;
        else if (! quiet && inRun)
        {
            inRun = false;
            if (i - runStart >= minLength)
                out.push_back ({ runStart, i });
        }
    }
    return out;
}

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float m = 0;
    for (size_t i = juce::jmax<size_t> (from, 1); i < juce::jmin (to, x.size()); ++i)
        m = juce::jmax (m, std::abs (x[i] - x[i - 1]));
    return m;
}
} // namespace

TEST_P (StopFadeEndToEnd, PauseAndStopFadeTheMusicAndTheClickInsteadOfCuttingThem)
{
    const auto file = corvantix::storage::getRoot().getChildFile ("Songs/sine/sine.flac");
    ASSERT_TRUE (writeSine (file, rates.song, 4.0));
    juce::Array<juce::var> tracks;
    tracks.add (message ("", { { "id", "sine_0" }, { "name", "sine" }, { "url", file.getFullPathName() }, { "instrumentType", "KEYS" }, { "volume", 0.0 } }));
    juce::Array<juce::var> beats;
    for (int i = 0; i < 16; ++i)
        beats.add (message ("", { { "time", 0.1 + 0.25 * i }, { "beatNum", i % 4 + 1 } }));
    send (message ("LOAD_SONG", { { "songId", "sine" }, { "tracks", tracks }, { "bpm", 240.0 }, { "beatmap", beats }, { "duration", 4.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! maintest::eventsOf (main->getWebBrowser(), "SESSION_LOADED").empty(); }, 20000));

    // From here the device calls back on its own clock while the page sends its commands. Each
    // stretch between them is counted in what the device played, not in wall time: a loaded
    // machine's device thread that falls behind restarts its clock and plays less.
    device->clearCaptured();
    device->setPace (Pace::realTime);
    const auto playFor = [this] (int ms)
    {
        const auto until = device->getNumCapturedFrames() + (juce::int64) (ms * 0.001 * rates.device);
        return pumpUntil ([&] { return device->getNumCapturedFrames() >= until; }, 30000);
    };
    ASSERT_TRUE (playFor (100));
    maintest::transport (main->getWebBrowser(), "PLAY");
    ASSERT_TRUE (playFor (700));
    maintest::transport (main->getWebBrowser(), "PAUSE");
    ASSERT_TRUE (playFor (200));
    maintest::transport (main->getWebBrowser(), "RESUME");
    ASSERT_TRUE (playFor (500));
    maintest::transport (main->getWebBrowser(), "STOP");
    ASSERT_TRUE (playFor (200));
    device->setPace (Pace::stepped);
    const auto out = device->getCaptured();

    // Silent stretches before the start, after the pause and after the stop.
    const auto quiet = silences (out[0], (size_t) (0.05 * rates.device));
    ASSERT_GE (quiet.size(), 3u) << "before the start, after the pause, after the stop";
    const auto playedFrom = quiet[0].second, pausedAt = quiet[1].first, resumedAt = quiet[1].second, stoppedAt = quiet[2].first;
    ASSERT_GT (pausedAt, playedFrom + (size_t) (0.3 * rates.device));
    ASSERT_GT (stoppedAt, resumedAt + (size_t) (0.2 * rates.device));
    const float own = largestStep (out[0], playedFrom + (size_t) (0.05 * rates.device), pausedAt - (size_t) (0.02 * rates.device));
    ASSERT_GT (own, 0.005f);
    // The ramp itself adds at most the signal's level over the fade's length (0.5 / 220 samples)
    // to the largest step seen while the song played; a cut of the sounding sine is far larger.
    const float allowed = own + 0.003f;
    for (const auto& [name, at] : { std::pair<const char*, size_t> { "pause", pausedAt }, { "stop", stoppedAt } })
    {
        SCOPED_TRACE (name);
        const auto ms = [this] (double m) { return (size_t) (m * 0.001 * rates.device); };
        EXPECT_LE (largestStep (out[0], at - ms (20), at + ms (5)), allowed) << "the last sound goes to silence without a step";
        // Full level until the fade, a few milliseconds of it, then nothing.
        float before = 0, last = 0;
        for (size_t i = at - ms (15); i < at - ms (6); ++i) before = juce::jmax (before, std::abs (out[0][i]));
        for (size_t i = at - ms (1); i < at; ++i) last = juce::jmax (last, std::abs (out[0][i]));
        EXPECT_GT (before, 0.1f);
        EXPECT_LT (last, 0.45f * before);
    }
}

INSTANTIATE_TEST_SUITE_P (DeviceAndSongRates, StopFadeEndToEnd,
                          ::testing::Values (Rates { 48000, 44100, 512 }, Rates { 44100, 44100, 64 }),
                          [] (const auto& p) { return corvantix::testing::ratesName (p.param.device, p.param.song, p.param.block); });

} // namespace stopfadeendtoend
