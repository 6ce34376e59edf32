// The next song's activation as the front end asks for it: PRELOAD_SONG, then ACTIVATE_PRELOADED
// or the set list's own advance through SET_NEXT_PLAN, with the keys of the activation object.
// What they ask for is heard on the virtual device: the click's level, mute, solo, layers and
// timbre on its own outputs, the music on its outputs, and a count region playing from its start.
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
#include <cstring>

namespace
{
using maintest::message;
using Keys = std::vector<std::pair<const char*, juce::var>>;

// The odd click length puts the pulse's peak exactly on a sample: index 64 of 0 to 128, where the
// cosine is -1. With an even length the written peak would fall just short of the level the tests
// compare against.
constexpr int kBlock = 256, kSongRate = 44100, kClickLength = 129;
constexpr double kBpm = 120.0, kFirstBeat = 0.25;   // B's beats: 4/4 from 0.25 s, the accent on 0.25 and 2.25
// The sign tells the sounds apart in a capture: high sounds are positive pulses and low sounds
// negative ones. The wood pair has half the amplitude, so a change of timbre shows up as a change
// of level.
constexpr float kHigh = 0.5f, kLow = -0.5f, kWoodHigh = 0.25f, kWoodLow = -0.25f;

/** A click sound whose peak is `level`: a raised-cosine pulse, smooth enough that resampling it
    to another device rate neither overshoots nor rings. */
bool writeSmoothClick (const juce::File& file, float level)
{
    file.getParentDirectory().createDirectory();
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), kSongRate, 1, 24, {}, 0));
    if (w == nullptr)
        return false;
    juce::AudioBuffer<float> b (1, kClickLength);
    // The pulse starts and ends at zero and reaches `level` at the middle: 0.5 * (1 - (-1)) = 1 at
    // i = 64.
    for (int i = 0; i < kClickLength; ++i)
        b.setSample (0, i, level * 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) (kClickLength - 1))));
    return w->writeFromAudioSampleBuffer (b, 0, kClickLength);
}

// Decibels to linear gain, with -60 and below giving exact silence instead of 0.001. For example
// -6 gives about 0.501 and -12 about 0.251.
float db (double d) { return d <= -60.0 ? 0.0f : (float) std::pow (10.0, d / 20.0); }
// About 0.708, so a plain beat of the low sound is expected at 0.5 * 0.708 = 0.354 unless a row
// changes the layers.
const float kQuarter = db (-3.0);   // the quarter layer's own level

// Sixteen beats half a second apart, from 0.25 s to 7.75 s, numbered 1 to 4 over and over. They
// reach past the end of both songs used here, 4 s and 6 s long.
juce::var beatmap()
{
    juce::Array<juce::var> beats;
    for (int i = 0; i < 16; ++i)
        beats.add (message ("", { { "time", kFirstBeat + i * 60.0 / kBpm }, { "beatNum", i % 4 + 1 } }));
    return beats;
}

/** The largest sample of each sign in [from, to) of one output. */
std::pair<float, float> peaks (const std::vector<float>& out, size_t from, size_t to)
{
    // Both peaks start at zero, so an empty or silent range gives { 0, 0 }. The negative peak is
    // returned as a positive magnitude.
    float high = 0.0f, low = 0.0f;
    for (size_t i = from; i < juce::jmin (to, out.size()); ++i)
    {
        high = juce::jmax (high, out[i]);
        low = juce::jmin (low, out[i]);
    }
    return { high, -low };
}

float loudest (const std::vector<float>& out, size_t from)
{
    // Unlike peaks(), this ignores the sign, which suits the music, where only heard or silent
    // matters.
    const auto [h, l] = peaks (out, from, out.size());
    return juce::jmax (h, l);
}

/** The song frame a captured sample of stem 5's left channel encodes, modulo its 60000-frame ramp. */
double frameOfSample (float v)
{
    // One 16-bit step stands for 8 frames, so a decoded frame is accurate to a few frames at best;
    // the 24-frame tolerances in the tests are three such steps. The sample's level is the code
    // itself, so this holds only while the stem plays at unity gain.
    const double ramp = std::round (v * 32768.0f) * 8.0 + 30000.0;
    // Takes off stem 5's offset, 5 * 7919 = 39595. The added 600000 is a multiple of the ramp and
    // keeps the value positive, because fmod keeps the sign of its input. For example v = 0 gives
    // 30000 - 39595 + 600000 = 590405, which is frame 50405.
    return std::fmod (ramp - 5 * 7919 + 600000.0, 60000.0);
}

/** Distance of two frames on the 60000-frame ramp. */
double rampDistance (double a, double b)
{
    const double d = std::fmod (std::abs (a - b), 60000.0);
    // Takes the shorter way round the ramp: 59990 and 10 are 20 apart, not 59980. Frames a whole
    // ramp apart, 60000 frames or about 1.36 s, cannot be told from each other.
    return juce::jmin (d, 60000.0 - d);
}

// Owns one running program and its temporary assets. A test calls start(), then activateB(), then
// clears the capture and steps the device to hear the result; a test with several rows calls
// finish() before the next start().
class NextSongActivation : public ::testing::Test
{
protected:
    // Also cleans up when an ASSERT leaves a test early. After a loop that has already called
    // finish() it runs a second time, on members that are already reset.
    void TearDown() override { finish(); }

    /** The program on the 8-output virtual device at deviceRate: music on outputs 3-4, the click alone on 5-6. */
    void start (int deviceRate)
    {
        assets = uniqueTempFolder ("cx-next-song");
        // The four click files must exist before the program starts on this folder, because the
        // metronome's buffers are checked right after the start.
        ASSERT_TRUE (writeSmoothClick (assets.getChildFile ("frontend/clicks/clic_high.wav"), kHigh));
        ASSERT_TRUE (writeSmoothClick (assets.getChildFile ("frontend/clicks/clic_low.wav"), kLow));
        ASSERT_TRUE (writeSmoothClick (assets.getChildFile ("frontend/clicks/clic_madera_high.wav"), kWoodHigh));
        ASSERT_TRUE (writeSmoothClick (assets.getChildFile ("frontend/clicks/clic_madera_low.wav"), kWoodLow));
        ASSERT_TRUE (maintest::saveVirtual8Setup (deviceRate, kBlock));
        ASSERT_TRUE (maintest::startWithFrontEndFolder (main, assets));
        ASSERT_TRUE (engine().getMetronome().hasActiveBuffers());
        // The device can be looked up only once the program has opened it. The pointer is
        // borrowed, so finish() drops it after closing the program.
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        maintest::routeDrumsAndClickApart (main->getWebBrowser());
        // seconds() converts with this rate, so it must match the device before a test measures
        // anything.
        rate = deviceRate;
    }

    void finish()
    {
        maintest::closeProgram (main);
        // Puts the remembered mode back to "player", so the next start does not depend on what the
        // last program left there.
        corvantix::modo_recordado::guardar ("player");
        // The empty-file check skips the deletion when start() never set a folder or an earlier
        // finish() has already removed it.
        if (assets != juce::File())
            assets.deleteRecursively();
        assets = juce::File();
        device = nullptr;
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    // Requests enter through the same "toNative" event the page uses, so message parsing is part
    // of what is tested.
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    bool stepUntil (const std::function<bool()>& condition, int maxBlocks) { return maintest::stepUntil (*device, condition, maxBlocks); }
    bool logged (const juce::String& start) const { return maintest::hasLogStartingWith (main->getWebBrowser(), start); }

    /** A song of one 44.1 kHz drum stem, as LOAD_SONG or PRELOAD_SONG sends it. */
    juce::var song (const juce::String& action, const juce::String& id, int stem, double seconds)
    {
        // Each song id has its own folder, so A's and B's stems do not overwrite each other.
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (id).getChildFile ("drums.flac");
        // The stem number selects the encoded ramp: A is written as stem 0 and B as stem 5, the
        // one frameOfSample() decodes. An EXPECT is used because ASSERT cannot return from a
        // function with a result.
        EXPECT_TRUE (fixture::writeFlac (file, stem, (juce::int64) (seconds * kSongRate)));
        juce::Array<juce::var> tracks;
        tracks.add (message ("", { { "id", id + "_drums" }, { "name", "drums" }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" },
                                   { "volume", 0.0 } }));
        juce::Array<juce::var> ts { 4, 4 };
        return message (action, { { "songId", id }, { "tracks", tracks }, { "bpm", kBpm }, { "beatmap", beatmap() }, { "timeSignature", ts },
                                  { "numBars", 8 }, { "duration", seconds }, { "durationSec", seconds } });
    }

    // The row's keys are set after the defaults, so a row may replace "songId" itself, as the
    // empty songId row does.
    static juce::var activation (const Keys& keys)
    {
        auto m = message ("ACTIVATE_PRELOADED", { { "songId", "songB" } });
        for (const auto& [k, v] : keys)
            m.getDynamicObject()->setProperty (k, v);
        return m;
    }

    /** Song B (stem 5, 6 s) parked; with viaPlan song A plays and the set list's plan advances to
        B at A's 0.3 s, else the page asks for B itself. True once B is the current song. Without
        namesTheSong the plan's activation object carries no "songId". */
    bool activateB (const Keys& keys, bool viaPlan, bool namesTheSong = true)
    {
        if (viaPlan)
        {
            send (song ("LOAD_SONG", "songA", 0, 4.0));
            if (! pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000)) return false;
            engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
            maintest::transport (main->getWebBrowser(), "PLAY");
            // Past the plan's end before it is armed: the advance comes at once, with nothing of
            // A left to play out before B, so what is heard next is B from its top.
            if (! stepUntil ([&] { return engine().getMasterTransport().getNextReadPosition() >= (juce::int64) (0.35 * kSongRate); }, 2000))
                return false;
        }
        // B is preloaded after A is loaded and playing, so in the plan case it is parked beside a
        // current song.
        send (song ("PRELOAD_SONG", "songB", 5, 6.0));
        if (! pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000)) return false;
        pumpFor (20);
        // Drops the events of A's load and B's preload. Otherwise A's SESSION_LOADED would satisfy
        // the wait for B's at once.
        main->getWebBrowser().clearEmittedEvents();
        auto activate = activation (keys);
        // Inside the plan the activation is a plain object of keys, so the "action" that makes it
        // a message of its own is taken out.
        activate.getDynamicObject()->removeProperty ("action");
        if (! namesTheSong)
            activate.getDynamicObject()->removeProperty ("songId");
        if (viaPlan)
        {
            // The plan ends at 0.3 s while A's read position is already at 0.35 s or later, so the
            // plan is due as soon as the device steps.
            send (message ("SET_NEXT_PLAN", { { "kind", "AUTOLINK" }, { "forSongId", "songA" }, { "nextSongId", "songB" }, { "endSec", 0.3 },
                                              { "continuePad", false }, { "activate", activate } }));
            pumpFor (20);
            // The advance needs audio blocks to pass, so this waits by stepping the device,
            // whereas the direct request below is awaited by pumping messages.
            if (! stepUntil ([&] { return engine().getSong().getActiveSongId() == "songB"; }, 2000)) return false;
            // Exactly one result is demanded, so an advance reported twice fails as well as one
            // reported with another outcome.
            const auto result = events ("ENGINE_ADVANCE_RESULT");
            return result.size() == 1 && result[0]["result"].toString() == "advanced-playing";
        }
        send (activation (keys));
        return pumpUntil ([&] { return engine().getSong().getActiveSongId() == "songB" && ! events ("SESSION_LOADED").empty(); });
    }

    // One activation and what should be heard from it. `accent` and `normal` are peak magnitudes,
    // both positive although plain beats are negative pulses; 0 means silence.
    struct StripRow
    {
        const char* name;
        int deviceRate;
        bool viaPlan;
        Keys keys;
        float accent, normal;   // the click's accented and plain levels
        bool music;             // the drums are heard
    };

    /** Each row on a program of its own: B activated with the row's keys, then its first second heard. */
    void hearRows (const std::vector<StripRow>& rows)
    {
        // Every row gets a fresh program, so no strip, solo or layer setting carries over from the
        // row before.
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + " @" + juce::String (row.deviceRate) + (row.viaPlan ? " via SET_NEXT_PLAN" : " via ACTIVATE_PRELOADED"));
            start (row.deviceRate);
            ASSERT_TRUE (activateB (row.keys, row.viaPlan));
            device->clearCaptured();
            // The added block makes up for the division rounding down: at 48000 Hz, 48000 / 256
            // gives 187 blocks, or 47872 frames, and 188 blocks cover the whole second.
            device->step ((int) (seconds (1.0) / kBlock) + 1);
            const auto out = device->getCaptured();
            // The accent on 0.25 s, plain beats from 0.75 s (eighths between them when that layer sounds).
            const auto [accent, accentLow] = peaks (out[4], seconds (0.2), seconds (0.3));
            // This window holds the plain beat at 0.75 s and stops before the one at 1.25 s. The
            // accent's window leaves 50 ms on either side of 0.25 s, room for a few blocks already
            // played before the capture was cleared.
            const auto [plainHigh, plain] = peaks (out[4], seconds (0.3), seconds (1.0));
            EXPECT_NEAR (accent, row.accent, 0.01f);
            EXPECT_NEAR (plain, row.normal, 0.01f);
            EXPECT_LT (accentLow + plainHigh, 0.01f) << "an accent is the high sound, a plain beat the low one";
            // Music is looked for after 0.1 s, past the opening fade, but silence is demanded from
            // the first captured sample, so even a brief leak at the start fails.
            if (row.music)
                EXPECT_GT (loudest (out[2], seconds (0.1)), 0.05f);
            else
                EXPECT_LT (loudest (out[2], 0), 1.0e-4f);
            finish();
        }
    }

    /** Captured frames of one song second at the device rate. */
    size_t seconds (double s) const { return (size_t) std::llround (s * rate); }

    // The temporary front end folder, which holds the generated click sounds.
    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
    int rate = kSongRate;
};
} // namespace

// At -6 dB the accent is expected at 0.5 * 0.501 = 0.25 and a plain beat at 0.354 * 0.501 = 0.18.
// The off and muted rows still expect the drums, so silencing the click must not silence the
// music.
TEST_F (NextSongActivation, TheNextSongsClickLevelAndMuteAreHeardFromItsFirstClick)
{
    hearRows ({
        { "nothing given: the strip and layers stay", 44100, false, { { "autoPlay", true } }, kHigh, -kLow * kQuarter, true },
        { "click volume", 48000, true, { { "autoPlay", true }, { "countClickVolumeDb", -6.0 } }, kHigh * db (-6), -kLow * db (-6) * kQuarter, true },
        { "click volume at -60 dB is off", 48000, false, { { "autoPlay", true }, { "countClickVolumeDb", -60.0 } }, 0.0f, 0.0f, true },
        { "click muted", 48000, false, { { "autoPlay", true }, { "countClickVolumeDb", 0.0 }, { "countClickMuted", true } }, 0.0f, 0.0f, true },
    });
}

// A soloed click keeps its levels and silences the drums; a soloed guide silences both. The fast
// reset must leave the click's levels as they were.
TEST_F (NextSongActivation, TheNextSongsSolosAndAFastResetAreHeardFromItsFirstClick)
{
    hearRows ({
        { "fast reset", 48000, true, { { "autoPlay", true }, { "fastReset", true } }, kHigh, -kLow * kQuarter, true },
        { "click soloed", 44100, true, { { "autoPlay", true }, { "countClickVolumeDb", 0.0 }, { "countClickSoloed", true } }, kHigh, -kLow * kQuarter, false },
        { "guide soloed", 48000, false, { { "autoPlay", true }, { "countClickVolumeDb", 0.0 }, { "countGuideSoloed", true } }, 0.0f, 0.0f, false },
    });
}

// Giving the accent alone raises plain beats from 0.354 to 0.5, because the quarter layer goes to
// 0 dB. With the three other layers at -60 dB only the accent remains, and "madera" halves both
// peaks, to 0.25 and 0.177.
TEST_F (NextSongActivation, TheNextSongsClickLayersAndTimbreAreHeardFromItsFirstClick)
{
    hearRows ({
        // Given with the accent, a missing layer is 0 dB, not its default.
        { "accent layer alone", 44100, false, { { "autoPlay", true }, { "countAccentDb", -6.0 } }, kHigh * db (-6), -kLow, true },
        { "all four layers", 48000, true,
          { { "autoPlay", true }, { "countAccentDb", 0.0 }, { "countQuarterDb", -60.0 }, { "countEighthDb", -60.0 }, { "countSixteenthDb", -60.0 } },
          kHigh, 0.0f, true },
        { "click sound", 44100, false, { { "autoPlay", true }, { "countClickSound", "madera" } }, kWoodHigh, -kWoodLow * kQuarter, true },
    });
}

// The guide is checked by reading its strip from the mixer instead of by listening. The click gets
// a different volume, -6 dB against -12 dB, so mixing up the two strips would show.
TEST_F (NextSongActivation, TheNextSongsGuideStripIsTakenOverWithTheClicks)
{
    start (48000);
    ASSERT_TRUE (activateB ({ { "countClickVolumeDb", -6.0 }, { "countGuideVolumeDb", -12.0 }, { "countGuideMuted", true } }, true));
    float level = 0.0f;
    // Both flags start opposite to the expected result, so a read that writes nothing fails the
    // test.
    bool muted = false, soloed = true;
    auto& mixer = engine().getSong().getMixer();
    using Control = corvantix::loading::MezcladorDePistas::Control;
    mixer.leerClicOGuia (true, Control::volume, level, muted);
    mixer.leerClicOGuia (true, Control::mute, level, muted);
    mixer.leerClicOGuia (true, Control::solo, level, soloed);
    EXPECT_NEAR (level, db (-12.0), 1.0e-4f);
    EXPECT_TRUE (muted);
    EXPECT_FALSE (soloed);
}

TEST_F (NextSongActivation, ACountRegionStartsTheNextSongAtTheRegionsStart)
{
    // The rows cover both ways of activation, with and without a spoken count, each at both device
    // rates over the table as a whole.
    struct Row
    {
        int deviceRate;
        bool viaPlan, spoken;
    };
    for (const auto& row : { Row { 44100, false, false }, Row { 48000, false, true }, Row { 48000, true, false }, Row { 44100, true, true } })
    {
        SCOPED_TRACE (juce::String (row.deviceRate) + (row.viaPlan ? " via SET_NEXT_PLAN" : " via ACTIVATE_PRELOADED") + (row.spoken ? " spoken" : ""));
        start (row.deviceRate);
        // The voices are set before the activation, since the spoken rows start their count as
        // part of it.
        engine().getCounts().setCountVoices (impulseVoices());
        Keys keys { { "countInRegion", true }, { "regionStartPos", 2.0 }, { "regionEndPos", 3.0 } };
        // The delay and span add up to 0.1 + 0.9 = 1.0 s, the length of the region from 2.0 to
        // 3.0.
        if (row.spoken)
            keys.insert (keys.end(), { { "regionVoiceInt", true }, { "countInBpm", 120.0 }, { "countInNumerator", 4 }, { "countInDenominator", 4 },
                                       { "countInBars", 1 }, { "regionVoiceDelaySec", 0.1 }, { "regionVoiceSpanSec", 0.9 } });
        ASSERT_TRUE (activateB (keys, row.viaPlan));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("COUNT_IN_STARTED_BY_NATIVE").empty(); }));
        EXPECT_EQ (events ("COUNT_IN_STARTED_BY_NATIVE")[0]["songId"].toString(), "songB");
        EXPECT_TRUE (engine().getMasterTransport().isPlaying());
        if (row.spoken)
        {
            EXPECT_EQ (engine().getCounts().getCountRegion(), std::make_pair (2.0, 3.0));
            EXPECT_TRUE (logged ("[COUNT-VOICE] region voice overlay (designed) | voices=")) << "the count is spoken over the region";
            bool shaped = false;
            // The delay and span stand in the middle of a log line, so every message is searched
            // instead of matching its beginning.
            for (const auto& e : events ("DEBUG_LOG"))
                shaped = shaped || e["message"].toString().contains ("| delaySec=0.100 | spanSec=0.900 |");
            EXPECT_TRUE (shaped) << "with the asked delay and span";
        }
        else
            EXPECT_FALSE (logged ("[COUNT-VOICE] region voice overlay"));

        device->clearCaptured();
        // Rounding down is enough here: at 48000 Hz it gives 93 blocks, or 23808 frames, and the
        // last sample read is at 19200.
        device->step ((int) (seconds (0.5) / kBlock));
        const auto out = device->getCaptured();
        // Past the opening fade: B's frames run on from 2.0 s at the song's rate.
        const auto at = seconds (0.1), later = seconds (0.4);
        const double frame = frameOfSample (out[2][at]);
        // Song frames that should pass between the two samples: 0.3 s * 44100 = 13230 at either
        // device rate. Without rate conversion a 48000 Hz device would advance 14400, far outside
        // the 24-frame tolerance.
        const double step = (double) (later - at) * kSongRate / row.deviceRate;
        EXPECT_LT (rampDistance (frameOfSample (out[2][later]), frame + step), 24.0);
        // The region starts at frame 88200, which is 28200 on the ramp. After 0.1 s B should be
        // about 4410 frames further, within the 6615 allowed; from its top it would be near 4410,
        // some 23790 away.
        EXPECT_LT (rampDistance (frame, 2.0 * kSongRate), 0.15 * kSongRate) << "B plays from its region, not from its top";
        finish();
    }
}

TEST_F (NextSongActivation, ACountInLeadsTheMusicByTheAskedLeadIntoItsStartAndTakesPrecedenceOverARegion)
{
    struct Row
    {
        int deviceRate;
        double startSec;
        Keys sectionKeys;
        const char* spokenSection;
    };
    const auto b64 = [] (const char* text) { return juce::Base64::toBase64 (text, std::strlen (text)); };
    // The section name comes from the base64 key when that decodes, and from the plain key when it
    // is absent or, as in the last row, unusable. The rows also start the music before the top, at
    // 1.0 s and at 0.5 s.
    const std::vector<Row> rows {
        { 44100, -1.0, { { "countInSectionKey", "verso" } }, "verso" },
        { 48000, 1.0, { { "countInSectionKey", "verso" }, { "countInSectionKeyB64", b64 ("coro \xc3\xbanico") } }, "coro \xc3\xbanico" },
        { 48000, 0.5, { { "countInSectionKey", "verso" }, { "countInSectionKeyB64", "%%%" } }, "verso" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.deviceRate) + " from " + juce::String (row.startSec));
        start (row.deviceRate);
        engine().getCounts().setCountVoices (impulseVoices());
        // One bar of 4/4 at 240 bpm lasts 1 s. The region keys are sent along on purpose: their
        // 2.0 s start must lose to the count-in's own start position.
        Keys keys { { "countIn", true }, { "countInBpm", 240.0 }, { "countInNumerator", 4 }, { "countInDenominator", 4 }, { "countInBars", 1 },
                    { "countInMusicLeadSec", 0.05 }, { "countInStartPosition", row.startSec }, { "countInRegion", true }, { "regionStartPos", 2.0 } };
        keys.insert (keys.end(), row.sectionKeys.begin(), row.sectionKeys.end());
        ASSERT_TRUE (activateB (keys, false));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("COUNT_IN_STARTED_BY_NATIVE").empty(); }));
        // Gives a second start, from the region, time to be reported before the events are
        // counted.
        pumpFor (20);
        EXPECT_EQ (events ("COUNT_IN_STARTED_BY_NATIVE").size(), 1u) << "only the count-in starts";
        EXPECT_FALSE (engine().getMasterTransport().isPlaying()) << "the music waits for the count";
        EXPECT_TRUE (logged (juce::String::fromUTF8 ("[COUNT-IN] section=\"") + juce::String::fromUTF8 (row.spokenSection) + "\""));
        auto& count = engine().getCounts().source();
        const auto lead = count.getMusicLeadSamples();
        // The lead is held in device samples: 0.05 s is 2205 at 44100 Hz and 2400 at 48000 Hz.
        EXPECT_EQ (lead, std::llround (0.05 * row.deviceRate));
        EXPECT_EQ (count.musicLeadRequestSec.load(), 0.0) << "a later count does not inherit the lead";

        const auto total = count.totalSamples.load();
        device->clearCaptured();
        // Eight extra blocks, 2048 frames, cover the remainder lost in the division and leave some
        // music after the count to decode.
        device->step ((int) (total / kBlock) + 8);
        const auto captured = device->getCaptured();
        const auto& drums = captured[2];
        size_t first = 0;
        // The drums' output must be exactly zero until the music enters. If nothing sounds,
        // `first` ends at the capture's size and the checks below fail.
        while (first < drums.size() && drums[first] == 0.0f)
            ++first;
        EXPECT_NEAR ((double) first, (double) (total - lead), 3.0) << "the music starts the lead before the count ends";
        // Guards the read that follows, which would otherwise run past the capture if the music
        // came late or not at all.
        ASSERT_LT (first + seconds (0.05), drums.size());
        // A start before the top is taken as 0, so -1.0 expects frame 2205 and 1.0 expects 1.05 *
        // 44100 = 46305. Starting from the region would give 90405, or 30405 on the ramp.
        const double expected = (juce::jmax (row.startSec, 0.0) + 0.05) * kSongRate;
        EXPECT_LT (rampDistance (frameOfSample (drums[first + seconds (0.05)]), expected), 24.0) << "from the count's start, not the region's";
        finish();
    }
}

TEST_F (NextSongActivation, AnAdvanceWhoseActivationNamesNoSongPlaysThePlannedNextSong)
{
    struct Row
    {
        const char* name;
        bool namesTheSong;
        Keys keys;
    };
    // The first row removes "songId" from the plan's activation, while the second keeps it and
    // overwrites it with an empty string. Both must fall back to the plan's "nextSongId".
    for (const auto& row : { Row { "no songId", false, { { "autoPlay", true } } }, Row { "an empty songId", true, { { "autoPlay", true }, { "songId", "" } } } })
    {
        SCOPED_TRACE (row.name);
        start (48000);
        ASSERT_TRUE (activateB (row.keys, true, row.namesTheSong)) << "the advance reports B playing and B is the current song";
        // Lets a late failure or a second SESSION_LOADED arrive before the events are checked.
        pumpFor (20);
        EXPECT_TRUE (events ("ACTIVATE_PRELOADED_FAILED").empty());
        const auto loaded = events ("SESSION_LOADED");
        ASSERT_EQ (loaded.size(), 1u);
        EXPECT_EQ (loaded[0]["songId"].toString(), "songB");
        EXPECT_TRUE (engine().getMasterTransport().isPlaying());
        // B is heard from its top: its frames run on at the song's rate.
        device->clearCaptured();
        device->step ((int) (seconds (0.5) / kBlock));
        const auto out = device->getCaptured();
        const auto at = seconds (0.1), later = seconds (0.4);
        const double frame = frameOfSample (out[2][at]);
        EXPECT_LT (rampDistance (frameOfSample (out[2][later]), frame + (double) (later - at) * kSongRate / 48000.0), 24.0);
        // At 0.1 s B should be near frame 4410. The tolerance is as wide, so frames 0 to 8820, the
        // first 0.2 s of the song, are accepted.
        EXPECT_LT (rampDistance (frame, 0.1 * kSongRate), 0.1 * kSongRate) << "B plays from its top";
        finish();
    }
}
