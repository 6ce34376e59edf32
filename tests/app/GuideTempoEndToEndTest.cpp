// The spoken guide at a tempo other than the song's own, on a device at the song's rate and at
// another, driven as the front end drives it: "LOAD_SONG" with sections and a beat map, "SET_BPM",
// then PLAY from the top with a boundary seek while playing, PLAY from a position and a SEEK while
// playing. Each announcement must start in the block where the heard music reaches its point,
// measured from the music's beat bursts in the captured samples.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/BurstCentres.h"
#include "tests/support/EspeakVoices.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"
#include "tests/support/VoiceFit.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace guidetempoendtoend
{

namespace
{
using maintest::message;

constexpr int kBlock = 256;
constexpr double kSongRate = 44100.0;   // the stem's; the device runs at the row's rate
constexpr int kDrumsChannel = 2, kGuideChannel = 4;
constexpr double kBeat = 0.5, kSongSeconds = 14.0;   // 120 bpm in 4/4
constexpr double kBurst = 0.003;

/** 3 ms of 2 kHz on every beat of both channels. */
bool writeBeatBursts (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    const auto frames = (int) (kSongSeconds * kSongRate);
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    for (int k = 0; k * kBeat < kSongSeconds; ++k)
        for (int i = 0; i < (int) (kBurst * kSongRate); ++i)
            for (int c = 0; c < 2; ++c)
                if (const auto at = (int) std::lround (k * kBeat * kSongRate) + i; at < frames)
                    b.setSample (c, at, 0.8f * (float) std::sin (2 * M_PI * 2000.0 * i / kSongRate + 1.0));
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), kSongRate, 2, 24, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer (b, 0, frames);
}

/** Announced one bar (2 s) ahead: the verse at 2, the chorus at 6, the bridge at 10. */
juce::var sections()
{
    juce::Array<juce::var> a;
    a.add (message ("", { { "name", "Intro" }, { "type", "intro" }, { "startTime", 0.0 } }));
    a.add (message ("", { { "name", "Verse" }, { "type", "verse" }, { "startTime", 4.0 } }));
    a.add (message ("", { { "name", "Chorus" }, { "type", "chorus" }, { "startTime", 8.0 } }));
    a.add (message ("", { { "name", "Bridge" }, { "type", "bridge" }, { "startTime", 12.0 } }));
    return a;
}

/** The first block start from `from` on where the voice begins in the capture, or -1. */
juce::int64 voiceStart (const std::vector<float>& captured, juce::int64 from, const juce::AudioBuffer<float>& voice)
{
    const int n = std::min (1500, voice.getNumSamples());
    for (auto s = std::max<juce::int64> (0, from) / kBlock * kBlock; s + n <= (juce::int64) captured.size(); s += kBlock)
        if (const auto [g, residual] = fitVoice (captured, s, voice, n); g > 0.1 && residual < 0.01)
            return s;
    return -1;
}

/** Where the heard music reaches the beat expected near `predicted`: the centre of the nearest
    burst, less half a burst at this tempo; -1 without a burst within 0.1 s. */
double heardAt (const std::vector<double>& bursts, double predicted, double ratio, double rate)
{
    double best = -1;
    for (const double c : bursts)
        if (std::abs (c - predicted) < 0.1 * rate && (best < 0 || std::abs (c - predicted) < std::abs (best - predicted)))
            best = c;
    return best < 0 ? -1.0 : best - 0.5 * kBurst / ratio * rate;
}

struct TempoRow { const char* name; double bpm; double device; };

class GuideTempoEndToEnd : public ::testing::TestWithParam<TempoRow>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtual8Setup ((int) rate, kBlock));
        install = uniqueTempFolder ("guide-tempo");
        ASSERT_TRUE (espeakvoices::makeVoiceSet (install.getChildFile ("frontend/cues"), "es"));
        ASSERT_TRUE (maintest::startWithFrontEndFolder (main, install));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        const auto pair = [] (int first) { return message ("", { { "mode", "STEREO" }, { "channels", juce::Array<juce::var> { first, first + 1 } } }); };
        send (message ("SET_BUS_ROUTING", { { "routing", message ("", { { "drums", pair (kDrumsChannel) }, { "guide", pair (kGuideChannel) } }) } }));
        pumpFor (40);
    }

    void TearDown() override { maintest::closeProgramWithAssets (main, install); }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }

    void transport (const juce::String& command, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    {
        maintest::transport (main->getWebBrowser(), command, keys);
    }

    void loadSong()
    {
        const auto stem = corvantix::storage::getRoot().getChildFile ("Songs/gt/drums.wav");
        ASSERT_TRUE (writeBeatBursts (stem));
        juce::Array<juce::var> tracks;
        tracks.add (message ("", { { "id", "gt_drums" }, { "name", "drums" }, { "url", stem.getFullPathName() }, { "instrumentType", "DRUMS" } }));
        juce::Array<juce::var> beatmap;
        for (int k = 0; k * kBeat < kSongSeconds; ++k)
            beatmap.add (message ("", { { "time", k * kBeat }, { "beatNum", k % 4 + 1 } }));
        main->getWebBrowser().clearEmittedEvents();
        send (message ("LOAD_SONG", { { "songId", "gt" }, { "name", "Guide tempo" }, { "bpm", 120.0 }, { "tracks", tracks },
                                      { "beatmap", beatmap }, { "sections", sections() },
                                      { "timeSignature", juce::Array<juce::var> { 4, 4 } }, { "duration", kSongSeconds } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! maintest::eventsOf (main->getWebBrowser(), "SESSION_LOADED").empty(); }, 20000));
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        send (message ("SET_COUNT_IN", { { "enabled", false } }));
        ASSERT_TRUE (pumpUntil ([&] { return engine().getCounts().hasCountVoices(); }, 20000));
    }

    void stepSeconds (double seconds) { maintest::stepWithLiveTracks (*main, *device, (int) std::ceil (seconds * rate / kBlock)); }
    juce::int64 capturedLength() const { return (juce::int64) device->getCaptured()[0].size(); }

    /** predicted: the captured sample of its point at this tempo. After a jump the guide restarts
        at the start of the block the landing sounds in, as at the song's own tempo: landing is
        that captured sample (or -1), and the point is due that much of a block earlier. */
    struct Announcement { const char* key; double predicted; double landing = -1.0; };

    /** Each announcement starts in the block where the heard music reaches its point, and the
        guide says nothing else. */
    void expectAnnouncements (const char* what, const std::vector<Announcement>& list, double ratio)
    {
        const auto captured = device->getCaptured();
        const auto& guide = captured[(size_t) kGuideChannel];
        const auto bursts = burstCentres (captured[(size_t) kDrumsChannel], rate);
        const auto voices = engine().getSpokenGuide().source().copiarVocesParaLaCuenta();
        const double tolerance = 0.002 * rate;
        std::vector<float> expected (guide.size(), 0.0f);
        juce::int64 from = 0;
        bool allOnTime = true;
        for (const auto& a : list)
        {
            const auto& voice = voices.at (a.key);
            const double music = heardAt (bursts, a.predicted, ratio, rate);
            ASSERT_GE (music, 0.0) << what << ": no beat heard near " << a.predicted / rate << " s for " << a.key;
            const double heard = a.landing >= 0 ? music - std::fmod (std::floor (a.landing), (double) kBlock) : music;
            const auto at = voiceStart (guide, from, voice);
            const bool onTime = at >= 0 && (double) at <= heard + tolerance && (double) (at + kBlock) > heard - tolerance;
            EXPECT_TRUE (onTime) << what << ": " << a.key << " spoken at " << (at >= 0 ? std::to_string ((double) at / rate) + " s" : std::string ("no time"))
                                 << ", the music reached its point at " << music / rate << " s (due in the block holding " << heard / rate << " s)";
            allOnTime = allOnTime && onTime;
            if (at < 0)
                continue;
            for (int i = 0; i < voice.getNumSamples() && at + i < (juce::int64) expected.size(); ++i)
                expected[(size_t) (at + i)] += voice.getSample (0, i);
            from = at + kBlock;
        }
        if (! allOnTime)
            return;
        for (size_t i = 0; i < guide.size(); ++i)
            ASSERT_NEAR (guide[i], expected[i], 1e-5f) << what << ": the guide at " << (double) i / rate << " s";
    }

    const double rate = GetParam().device;
    juce::File install;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};
} // namespace

TEST_P (GuideTempoEndToEnd, EachAnnouncementStartsWhereTheHeardMusicReachesItsPointAfterAPlayAJumpAndASeek)
{
    const double ratio = GetParam().bpm / 120.0;
    loadSong();
    send (message ("SET_BPM", { { "bpm", GetParam().bpm } }));
    ASSERT_TRUE (pumpUntil ([&] { return maintest::hasLogStartingWith (main->getWebBrowser(), "AudioEngine: setBpm " + juce::String (GetParam().bpm)); }, 5000));
    pumpFor (40);
    const auto out = [&] (double songSeconds) { return songSeconds / ratio * rate; };

    // From the top; a boundary seek armed while playing jumps from 7 back to 1, where the verse's
    // point comes round again.
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    ASSERT_TRUE (maintest::musicStarted (*main));
    stepSeconds (3.0 / ratio);
    transport ("SET_BOUNDARY_SEEK_SA", { { "triggerTime", 7.0 }, { "targetPosition", 1.0 }, { "active", true } });
    stepSeconds (4.0 / ratio + 1.5 / ratio);
    expectAnnouncements ("from the top and a jump", { { "verse", out (2.0) }, { "chorus", out (6.0) }, { "verse", out (7.0) + out (1.0), out (7.0) } }, ratio);
    transport ("STOP");
    transport ("SET_BOUNDARY_SEEK_SA", { { "triggerTime", 0.0 }, { "targetPosition", 0.0 }, { "active", false } });

    // From a position before the chorus's point; then a seek while playing, before the bridge's.
    device->step (2);
    device->clearCaptured();
    transport ("PLAY", { { "startPosition", 5.0 } });
    ASSERT_TRUE (maintest::musicStarted (*main));
    stepSeconds (2.0 / ratio);
    const auto seekedAt = (double) capturedLength();
    transport ("SEEK", { { "position", 8.5 } });
    stepSeconds (2.0 / ratio + 2.0);
    expectAnnouncements ("from a position and a seek", { { "chorus", out (1.0) }, { "bridge", seekedAt + out (1.5) } }, ratio);
    transport ("STOP");
}

INSTANTIATE_TEST_SUITE_P (Tempos, GuideTempoEndToEnd, ::testing::Values (
    TempoRow { "slower_0_8", 96.0, 44100.0 }, TempoRow { "own_tempo", 120.0, 44100.0 }, TempoRow { "faster_1_25", 150.0, 44100.0 },
    TempoRow { "slower_0_8_on_a_48k_device", 96.0, 48000.0 }, TempoRow { "faster_1_25_on_a_48k_device", 150.0, 48000.0 }),
    [] (const auto& row) { return std::string (row.param.name); });
} // namespace guidetempoendtoend
