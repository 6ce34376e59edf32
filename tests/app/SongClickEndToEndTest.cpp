// The click of a loaded song, driven only as the front end drives it: "LOAD_SONG" with the song's
// beat map, tempo and metre, then "TRANSPORT_CONTROL" PLAY. Every click is found in the captured
// output and compared with where the beat map puts it, computed here on its own.
#include "tests/engine/loading/SongFixture.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/MusicFadeIn.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace songclickendtoend
{

namespace
{
using maintest::message;

constexpr int kClickLength = 48;
constexpr float kHigh = 0.5f, kLow = -0.5f;   // the accent and the normal click, told apart by their sign

struct Beat { double time; int number; };

/** Two bars of 4/4 at 100 bpm from 0.25 s, eight beats ramping to 140 bpm, two bars of 3/4 at 140. */
std::vector<Beat> rampAndMetreChange()
{
    std::vector<Beat> beats;
    double t = 0.25;
    for (int i = 0; i < 8; ++i, t += 0.6)
        beats.push_back ({ t, i % 4 + 1 });
    for (int k = 0; k < 8; ++k)
    {
        beats.push_back ({ t, k % 4 + 1 });
        t += 60.0 / (100.0 + 40.0 * k / 8.0);
    }
    for (int i = 0; i < 6; ++i, t += 60.0 / 140.0)
        beats.push_back ({ t, i % 3 + 1 });
    return beats;
}

/** Where a click starts and which one it is. */
struct Click
{
    juce::int64 sample;
    bool accent;
    bool operator== (const Click& o) const { return sample == o.sample && accent == o.accent; }
};

std::ostream& operator<< (std::ostream& s, const Click& c) { return s << c.sample << (c.accent ? "A" : "n"); }

/** The beat at song time t starts on output sample floor(t x rate), the sample whose span holds
    it (the click is on the song's own clock: tempo ratio 1, no stretch latency); an accent falls
    on every beat whose number is 1 more than a multiple of the metre's numerator. */
std::vector<Click> expectedClicks (const std::vector<Beat>& beats, double rate, int numerator, juce::int64 before)
{
    std::vector<Click> out;
    for (const auto& b : beats)
    {
        const auto exact = (long double) b.time * (long double) rate;
        const auto sample = (juce::int64) std::floor (exact + 1.0e-7L);
        if (sample < before)
            out.push_back ({ sample, (b.number - 1) % numerator == 0 });
    }
    return out;
}

class SongClickEndToEnd : public ::testing::TestWithParam<std::tuple<int, int>>
{
protected:
    void SetUp() override
    {
        rate = std::get<0> (GetParam());
        block = std::get<1> (GetParam());
        // The program's installation: its front end with the click samples beside it.
        assets = uniqueTempFolder ("cx-song-click");
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_high.wav"), kHigh, rate, kClickLength));
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_low.wav"), kLow, rate, kClickLength));
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", rate, block));
        ASSERT_TRUE (maintest::startWithFrontEndFolder (main, assets));
        ASSERT_TRUE (engine().getMetronome().hasActiveBuffers());
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual Stereo");
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->getCurrentBufferSizeSamples(), block);
        ASSERT_EQ ((int) device->getCurrentSampleRate(), rate);
    }

    void TearDown() override { maintest::closeProgramWithAssets (main, assets); }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }

    /** The keys a front end sends for a song of one stem, whose samples name their own frame. */
    juce::var loadRequest (const juce::String& songId, double seconds, double bpm, const juce::var& beatmap, int numerator)
    {
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (songId).getChildFile ("drums.flac");
        frames = (juce::int64) (seconds * rate);
        EXPECT_TRUE (fixture::writeFlac (file, 0, frames, rate));
        juce::Array<juce::var> tracks;
        tracks.add (message ("", { { "id", songId + "_drums" }, { "name", "drums" }, { "url", file.getFullPathName() },
                                   { "instrumentType", "DRUMS" }, { "volume", 0.0 } }));
        juce::Array<juce::var> ts { numerator, 4 };
        return message ("LOAD_SONG", { { "songId", songId }, { "name", "Song " + songId }, { "tracks", tracks }, { "bpm", bpm },
                                       { "beatmap", beatmap }, { "timeSignature", ts }, { "numBars", 8 }, { "duration", seconds } });
    }

    /** Loads, plays from the start and captures `seconds` of output; `beforePlay` is sent
        between the load and the play. */
    std::vector<std::vector<float>> loadAndPlay (const juce::var& request, double seconds, std::vector<juce::var> beforePlay = {})
    {
        main->getWebBrowser().clearEmittedEvents();
        send (request);
        EXPECT_TRUE (pumpUntil ([&] { return ! maintest::eventsOf (main->getWebBrowser(), "SESSION_LOADED").empty(); }, 20000));
        // The stepped device runs the callback on this thread, faster than real time: it may wait for a streamed ring.
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        for (const auto& m : beforePlay)
            send (m);
        return maintest::playAndCapture (*main, *device, seconds, rate, block);
    }

    /** The clicks in the output from `from` on once the stem is taken away, and whether the music
        under them was the song's own frames: frame frameAt (i) at output sample i (frame i when
        not given), opened by the 5 ms fade-in of a plain start at fadeInAt (-1: no fade). */
    std::vector<Click> clicksIn (const std::vector<std::vector<float>>& out, bool& musicExact,
                                 std::function<juce::int64 (juce::int64)> frameAt = {}, juce::int64 from = 0,
                                 juce::int64 fadeInAt = 0) const
    {
        std::vector<Click> clicks;
        musicExact = true;
        const auto n = (juce::int64) out[0].size();
        for (juce::int64 i = from; i < n; ++i)
        {
            std::array<float, 2> rest {};
            for (int c = 0; c < 2; ++c)
            {
                const auto f = frameAt ? frameAt (i) : i;
                const float music = f >= 0 && f < frames ? (float) fixture::sampleOf (0, f, c) / 32768.0f : 0.0f;
                rest[(size_t) c] = out[(size_t) c][(size_t) i] - (float) (music * (fadeInAt >= 0 ? fadein::gainAt (i - fadeInAt, rate) : 1.0));
            }
            const bool sounding = std::abs (rest[0]) > 0.05f;
            const bool wasSounding = ! clicks.empty() && i - clicks.back().sample < kClickLength;
            if (sounding && ! wasSounding)
                clicks.push_back ({ i, rest[0] > 0 });
            // the click is mono on both channels; elsewhere only the music sounds
            if (std::abs (rest[0] - rest[1]) > 1.0e-4f || (! sounding && std::abs (rest[0]) > 1.0e-4f))
                musicExact = false;
        }
        return clicks;
    }

    int rate = 44100, block = 256;
    juce::int64 frames = 0;
    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};
} // namespace

TEST_P (SongClickEndToEnd, ASongLoadedWithItsBeatMapClicksOnEveryBeatThroughARampAndAMetreChange)
{
    const auto beats = rampAndMetreChange();
    juce::Array<juce::var> beatmap;
    for (const auto& b : beats)
        beatmap.add (message ("", { { "time", b.time }, { "beatNum", b.number } }));
    const double length = beats.back().time + 0.5;
    const auto out = loadAndPlay (loadRequest ("bm", length + 1.0, 100.0, beatmap, 4), length);

    bool musicExact = false;
    const auto clicks = clicksIn (out, musicExact);
    EXPECT_TRUE (musicExact);
    const auto expected = expectedClicks (beats, rate, 4, (juce::int64) out[0].size());
    ASSERT_EQ (expected.size(), beats.size());
    EXPECT_EQ (clicks, expected);
    // the 3/4 bars at the end: one accent every three beats
    EXPECT_TRUE (clicks[16].accent && ! clicks[18].accent && clicks[19].accent);
}

TEST_P (SongClickEndToEnd, ASongWithoutABeatMapClicksOnItsOwnTempoAndMetre)
{
    const double length = 4.0;
    const auto out = loadAndPlay (loadRequest ("ct", length + 1.0, 100.0, juce::var(), 3), length);

    bool musicExact = false;
    const auto clicks = clicksIn (out, musicExact);
    EXPECT_TRUE (musicExact);
    std::vector<Beat> beats;
    for (int i = 0; i * 0.6 < length; ++i)
        beats.push_back ({ i * 0.6, i % 3 + 1 });
    EXPECT_EQ (clicks, expectedClicks (beats, rate, 3, (juce::int64) out[0].size()));

    // The load left its breadcrumbs, and a device change names the song that plays.
    const auto crumbs = juce::StringArray::fromLines (corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("logs/memory-events.log").loadFileAsString());
    auto crumb = [&crumbs] (const juce::String& text) { for (const auto& l : crumbs) if (l.contains (" " + text)) return l; return juce::String(); };
    EXPECT_TRUE (crumb ("LOAD-BEGIN song=ct stems=1 modo=").isNotEmpty()) << crumbs.joinIntoString ("\n");
    EXPECT_TRUE (crumb ("LOAD-OK song=ct tracks=1 avail=").endsWith ("MB"));
    EXPECT_TRUE (juce::Time::fromISO8601 (crumb ("LOAD-OK song=ct").upToFirstOccurrenceOf (" ", false, false)).toMilliseconds() > 0);
    main->getWebBrowser().clearEmittedEvents();
    engine().getDeviceManager().sendChangeMessage();
    pumpFor (50);
    bool named = false;
    for (const auto& e : maintest::eventsOf (main->getWebBrowser(), "DEBUG_LOG"))
        named |= e["message"].toString().startsWith ("[CHANGE-LISTENER]") && e["message"].toString().endsWith (" | currentSongId=ct");
    EXPECT_TRUE (named);
}

TEST_P (SongClickEndToEnd, ASongWithoutABeatMapAfterOneWithAMapAtAnotherTempoClicksOnItsBeatsFromASeek)
{
    juce::Array<juce::var> beatmap;
    for (int i = 0; i < 8; ++i)
        beatmap.add (message ("", { { "time", i * 60.0 / 90.0 }, { "beatNum", i % 4 + 1 } }));
    loadAndPlay (loadRequest ("first", 3.0, 90.0, beatmap, 4), 0.5);
    send (message ("TRANSPORT_CONTROL", { { "command", "STOP" } }));
    main->getWebBrowser().clearEmittedEvents();
    send (loadRequest ("second", 5.0, 100.0, juce::var(), 4));
    ASSERT_TRUE (pumpUntil ([&] { return ! maintest::eventsOf (main->getWebBrowser(), "SESSION_LOADED").empty(); }, 20000));
    engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    device->step (2);
    device->clearCaptured();
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" }, { "startPosition", 1.0 } }));
    pumpFor (30);
    device->step ((int) std::ceil (2.0 * rate / block));
    const auto out = device->getCaptured();

    // from 1 s on: the beats at 1.2, 1.8, 2.4 and 3.0 s of a 100 bpm song, one accent a bar (at 2.4 s)
    const auto from = (juce::int64) std::llround (1.0 * rate);
    bool musicExact = false;
    const auto clicks = clicksIn (out, musicExact, [from] (juce::int64 i) { return from + i; });
    EXPECT_TRUE (musicExact);
    std::vector<Beat> beats;
    for (int i = 2; i <= 5; ++i)
        beats.push_back ({ i * 0.6 - 1.0, i % 4 + 1 });
    EXPECT_EQ (clicks, expectedClicks (beats, rate, 4, (juce::int64) out[0].size()));
}

TEST_P (SongClickEndToEnd, AfterACountInTheMusicAndTheBeatMapsClicksStartOnTheHandOffSample)
{
    // The spoken numbers stand in for the voice library, which is installed beside the front end.
    CountVoiceTable voices;
    for (int k = 1; k <= 8; ++k)
    {
        juce::AudioBuffer<float> v (1, 16);
        v.clear();
        v.setSample (0, 0, 0.01f);
        voices[juce::String (k)] = v;
    }
    engine().getCounts().setCountVoices (std::move (voices));
    const auto beats = rampAndMetreChange();
    juce::Array<juce::var> beatmap;
    for (const auto& b : beats)
        beatmap.add (message ("", { { "time", b.time }, { "beatNum", b.number } }));
    main->getWebBrowser().clearEmittedEvents();
    send (loadRequest ("ci", 6.0, 100.0, beatmap, 4));
    ASSERT_TRUE (pumpUntil ([&] { return ! maintest::eventsOf (main->getWebBrowser(), "SESSION_LOADED").empty(); }, 20000));
    engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    device->step (2);
    device->clearCaptured();
    // two bars of 4/4 at 120 bpm: 4 s, a whole number of blocks at 48 kHz (375 of 512, 3000 of 64)
    send (message ("TRANSPORT_CONTROL", { { "command", "PLAY" }, { "fromStart", true }, { "countInBpm", 120.0 }, { "countInBars", 2 } }));
    pumpFor (30);
    const auto total = (juce::int64) (4 * rate);
    device->step ((int) std::ceil ((4.0 + 3.0) * rate / block));
    const auto out = device->getCaptured();

    bool musicExact = false;
    const auto clicks = clicksIn (out, musicExact, [total] (juce::int64 i) { return i - total; }, total - 256, -1);
    EXPECT_TRUE (musicExact);   // silent to the hand-off, then the song's frames from its first
    auto expected = expectedClicks (beats, rate, 4, (juce::int64) out[0].size() - total);
    for (auto& c : expected)
        c.sample += total;
    EXPECT_EQ (clicks, expected);
}

TEST_P (SongClickEndToEnd, EveryTurnOfALoopRegionClicksOnTheSamplesOfItsBeats)
{
    const auto beats = rampAndMetreChange();
    juce::Array<juce::var> beatmap;
    for (const auto& b : beats)
        beatmap.add (message ("", { { "time", b.time }, { "beatNum", b.number } }));
    // From 0.1 s before beat 3 (1.95 s, a time whose product with 48000 falls just short of its
    // sample) to 50 ms after beat 12.
    const double start = beats[3].time - 0.1, end = beats[12].time + 0.05;
    auto region = message ("TRANSPORT_CONTROL", { { "command", "SET_LOOP_REGION" }, { "start", start }, { "end", end }, { "active", true } });
    const double seconds = end + 3.2 * (end - start);
    const auto out = loadAndPlay (loadRequest ("lp", end + 1.0, 100.0, beatmap, 4), seconds, { region });

    // The music runs to the end sample, then goes on from the start sample, turn after turn.
    const auto S = (juce::int64) std::floor ((long double) start * rate + 1.0e-7L), E = (juce::int64) std::floor ((long double) end * rate + 1.0e-7L);
    auto frameAt = [S, E] (juce::int64 i) { return i < E ? i : S + (i - E) % (E - S); };
    bool musicExact = false;
    const auto clicks = clicksIn (out, musicExact, frameAt);
    EXPECT_TRUE (musicExact);

    // Each turn clicks on the beats of the region, each on the output sample that plays its frame.
    std::vector<Click> expected;
    const auto firstTurn = expectedClicks (std::vector<Beat> (beats.begin(), beats.begin() + 13), rate, 4, E);
    expected.insert (expected.end(), firstTurn.begin(), firstTurn.end());
    for (juce::int64 turnStart = E; turnStart < (juce::int64) out[0].size(); turnStart += E - S)
        for (const auto& c : expectedClicks (std::vector<Beat> (beats.begin() + 3, beats.begin() + 13), rate, 4, E))
            if (const auto at = turnStart + c.sample - S; at < (juce::int64) out[0].size())
                expected.push_back ({ at, c.accent });
    ASSERT_GT (expected.size(), size_t (13 + 3 * 10));
    EXPECT_EQ (clicks, expected);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, SongClickEndToEnd,
                          ::testing::Values (std::make_tuple (44100, 256), std::make_tuple (48000, 512), std::make_tuple (48000, 64)),
                          [] (const auto& p) { return "device" + std::to_string (std::get<0> (p.param)) + "_block" + std::to_string (std::get<1> (p.param)); });
} // namespace songclickendtoend
