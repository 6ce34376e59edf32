// The seams a show crosses, driven only as the front end drives them: a click section that exits
// into the song, a count jump in the middle of a block, a pause and a resume with the guide
// sounding, a loop that turns on the last sample of a block, a count jump and a loop that land on
// a beat, and a song loaded after the last one ran to its end, at every device rate, song rate and
// block size. The stem is a ramp on the left and its mirror on the right, so the captured music
// tells the song frame it plays at every output sample; the click and the count sound on their
// own pair, the guide on another. Where a click or a count must sound comes from the beat map,
// the section's shape and the frames the music plays, never from the engine.
#include "tests/support/RowNames.h"
#include "tests/support/BuildKind.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/RampStem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace clickseamsendtoend
{

namespace
{
using maintest::message;

constexpr int kClickLength = 24;
constexpr float kHigh = 0.5f, kLow = -0.5f;   // the accent and the normal click, told apart by their sign
constexpr int kMusic = 2, kClick = 4, kGuide = 6;   // output pairs (the count sounds with the click)
constexpr float kVoiceLevel = 0.01f;           // the voices: quiet beside the clicks, loud on the guide's pair

/** A click in the capture: its first sample and its level. */
struct Click
{
    juce::int64 sample;
    float level;
};

using Rates = std::tuple<int, int, int>;   // device rate, song rate, block

class ClickSeamsEndToEnd : public ::testing::TestWithParam<Rates>
{
protected:
    void SetUp() override
    {
        std::tie (deviceRate, songRate, block) = GetParam();
        step = (double) songRate / deviceRate;
        assets = uniqueTempFolder ("cx-click-seams");
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_high.wav"), kHigh, deviceRate, kClickLength));
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_low.wav"), kLow, deviceRate, kClickLength));
        for (const char* key : { "1", "2", "3", "4", "5", "6", "7", "8", "intro", "verse", "chorus", "cuenta_inicial" })
            writeConstantWav (assets.getChildFile ("frontend/cues").getChildFile (juce::String (key) + ".wav"), kVoiceLevel, kClickLength, deviceRate);
        ASSERT_TRUE (maintest::saveVirtual8Setup (deviceRate, block));
        ASSERT_TRUE (maintest::startWithFrontEndFolder (main, assets));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        ASSERT_EQ ((int) device->getCurrentSampleRate(), deviceRate);
        ASSERT_EQ (device->getCurrentBufferSizeSamples(), block);
        send (message ("SET_BUS_ROUTING", { { "routing", message ("", { { "drums", maintest::stereoRoute (kMusic) }, { "click", maintest::stereoRoute (kClick) },
                                                                         { "guide", maintest::stereoRoute (kGuide) } }) } }));
        pumpFor (40);
    }

    void TearDown() override { maintest::closeProgramWithAssets (main, assets); }

    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    void sendJson (const juce::String& json) { send (juce::JSON::parse (json)); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    void transport (const juce::String& command, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    {
        maintest::transport (main->getWebBrowser(), command, keys);
    }
    /** Runs the device for about `seconds`, the tick turning every few blocks. */
    void play (double seconds)
    {
        const int blocks = (int) std::ceil (seconds * deviceRate / block);
        const int perTick = std::max (1, (int) (0.016 * deviceRate / block));
        for (int done = 0; done < blocks; done += perTick)
        {
            device->step (std::min (perTick, blocks - done));
            pumpFor (1);
        }
    }

    /** Loads a ramp song `songId` of `seconds` at `bpm` with its beat map (4/4, beats numbered in bars)
        and sections; `preloaded`: parked with PRELOAD_SONG and made current with ACTIVATE_PRELOADED. */
    void loadSong (double seconds, const std::vector<double>& beats, const juce::var& sections = {}, double bpm = 120.0,
                   const juce::String& songId = "seams", bool preloaded = false)
    {
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs/" + songId + "/drums.flac");
        ASSERT_TRUE (rampstem::write (file, (juce::int64) (seconds * songRate), songRate));
        juce::Array<juce::var> tracks, beatmap;
        tracks.add (message ("", { { "id", songId + "_drums" }, { "name", "drums" }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" },
                                   { "volume", 0.0 } }));
        for (size_t i = 0; i < beats.size(); ++i)
            beatmap.add (message ("", { { "time", beats[i] }, { "beatNum", (int) (i % 4) + 1 } }));
        juce::Array<juce::var> ts { 4, 4 };
        auto m = message (preloaded ? "PRELOAD_SONG" : "LOAD_SONG", { { "songId", songId }, { "name", songId }, { "tracks", tracks }, { "bpm", bpm },
                                         { "beatmap", beatmap }, { "timeSignature", ts }, { "numBars", 8 }, { "duration", seconds } });
        if (! sections.isVoid())
            m.getDynamicObject()->setProperty ("sections", sections);
        main->getWebBrowser().clearEmittedEvents();
        send (m);
        if (preloaded)
        {
            ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
            pumpFor (20);
            send (message ("ACTIVATE_PRELOADED", { { "songId", songId } }));
            ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().getSong().getActiveSongId() == songId; }, 20000));
        }
        else
            ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
        // the stepped device runs the callback on this thread: it may wait for a streamed ring
        main->getAudioEngine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        send (message ("SET_COUNT_IN", { { "enabled", false } }));
        pumpFor (40);
        // the first song load reads the voice set beside the front end
        ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().getCounts().hasCountVoices(); }, 20000));
    }

    /** A boundary jump from `trigger` to `target` (song seconds) counted in by one bar of 4/4 at 240 bpm. */
    void armCountJump (double trigger, double target)
    {
        sendJson (R"({"action":"SET_COUNT_JUMP_TEMPO","bpm":240,"numerator":4,"denominator":4,"truncateSec":0,"sectionKey":"verse",)"
                  R"("countTempoPropio":false,"countInBars":1})");
        send (message ("SET_BOUNDARY_SEEK_CHAIN", { { "saltos", juce::Array<juce::var> { message ("", { { "disparo", trigger }, { "destino", target },
                                                                                                         { "cuenta", true }, { "clic", false } }) } } }));
        pumpFor (20);
    }

    /** Starts from the top with the capture empty: the music begins on the capture's first sample. */
    void startPlaying()
    {
        device->step (2);
        device->clearCaptured();
        transport ("PLAY");
    }

    /** The song frame, with its fraction, that the music plays at output sample i. */
    static double frameAt (const std::vector<std::vector<float>>& out, juce::int64 i)
    {
        return rampstem::frameOf (out[kMusic][(size_t) i], out[kMusic + 1][(size_t) i]);
    }

    /** Where (in output samples, with a fraction) the music plays `frame`, read from the samples
        [from, to), where it plays on at unity without a seam; the median stands clear of a stray. */
    double wherePlays (const std::vector<std::vector<float>>& out, double frame, juce::int64 from, juce::int64 to) const
    {
        std::vector<double> at;
        for (auto i = from; i < to; ++i)
            at.push_back ((double) i + (frame - frameAt (out, i)) / step);
        std::nth_element (at.begin(), at.begin() + (long) at.size() / 2, at.end());
        return at[at.size() / 2];
    }

    /** True when sample i is the one that plays an exact position p (the sample whose span holds it). */
    static bool playsAt (juce::int64 i, double p) { return i == (juce::int64) std::floor (p - 0.01) || i == (juce::int64) std::floor (p + 0.01); }

    /** The clicks on one pair from `from` on. Each must be whole: its level for its length on
        both channels, silence between; a click on top of another or cut short fails. */
    static std::vector<Click> clicksOn (const std::vector<std::vector<float>>& out, int pair, juce::int64 from, juce::int64 to, float threshold = 0.05f)
    {
        std::vector<Click> found;
        const auto& c = out[(size_t) pair];
        to = std::min (to, (juce::int64) c.size());
        for (auto i = std::max<juce::int64> (0, from); i < to; ++i)
        {
            const float v = c[(size_t) i];
            const bool inside = ! found.empty() && i < found.back().sample + kClickLength;
            if (inside)
            {
                if (std::abs (v - found.back().level) > 1.0e-4f)
                {
                    ADD_FAILURE() << "the click at " << found.back().sample << " is not whole at " << i << ": " << v;
                    return found;
                }
                continue;
            }
            if (std::abs (v) > threshold)
                found.push_back ({ i, v });
            else if (std::abs (v) > 1.0e-4f)
            {
                ADD_FAILURE() << "a stray level " << v << " at " << i;
                return found;
            }
        }
        return found;
    }

    /** Every click on the click pair in [from, to): the beat its music plays there and whether
        it sits on the sample that plays that beat's frame. Where a landing's music fades in, its
        frames are read from `landedAt`, where it plays `landedFrame` once settled; the landing's
        own beat may instead sit where the count's grid puts its next beat (`countGrid`), the
        first sample of the landed music. The music is read on the side of each click that
        has no seam: after it where a loop turns onto a beat, before it elsewhere. Returns the
        beats in their order. */
    std::vector<int> checkClicksOnBeats (const std::vector<std::vector<float>>& out, const std::vector<double>& beats, juce::int64 from,
                                         juce::int64 to, bool readAfter, double landedAt = -1.0, double landedFrame = -1.0,
                                         juce::int64 countGrid = -1) const
    {
        std::vector<int> order;
        int wrong = 0;
        for (const auto& c : clicksOn (out, kClick, from, to))
        {
            // the music's frame just before the click; a click on the landing reads it after
            const bool onLanding = landedAt >= 0 && std::abs ((double) c.sample - landedAt) < 2.0;
            const auto lo = readAfter ? c.sample + 1 : c.sample - 16;
            const double frame = onLanding ? landedFrame : frameAt (out, lo + 4) + ((double) c.sample - (double) (lo + 4)) * step;
            size_t b = 0;
            for (size_t j = 1; j < beats.size(); ++j)
                if (std::abs (beats[j] * songRate - frame) < std::abs (beats[b] * songRate - frame))
                    b = j;
            const double at = onLanding ? landedAt + (beats[b] * songRate - landedFrame) / step : wherePlays (out, beats[b] * songRate, lo, lo + 15);
            order.push_back ((int) b);
            if (! playsAt (c.sample, at) && ! (onLanding && c.sample == countGrid) && ++wrong <= 8)
                ADD_FAILURE() << "click " << order.size() - 1 << " (beat " << b << ") at " << c.sample << ", its beat plays at " << at;
            EXPECT_EQ (c.level > 0, b % 4 == 0) << "click at " << c.sample << " (beat " << b << ")";
        }
        EXPECT_EQ (wrong, 0);
        return order;
    }

    /** Two click sections, each exiting to the downbeat at 2.1 s while the song plays; the
        song's beats (and so the target) `offset` seconds later. */
    void exitToItsTargetTwice (double offset = 0.0);

    int deviceRate = 48000, songRate = 44100, block = 512;
    double step = 1.0;   // song frames per output sample
    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};

/** Beats every half second from 0.1 s (plus `offset`). */
std::vector<double> halfSecondBeats (double seconds, double offset = 0.0)
{
    std::vector<double> t;
    for (double b = 0.1; b < seconds; b += 0.5)
        t.push_back (b + offset);
    return t;
}

/** Beats every quarter of a second (and `spread`) from 0.1 s (plus `offset`), each its own
    product so none drifts. */
std::vector<double> quarterSecondBeats (double seconds, double offset = 0.0, double spread = 0.0)
{
    std::vector<double> t;
    for (int i = 0; 0.1 + 0.25 * i < seconds; ++i)
        t.push_back (0.1 + (0.25 + spread) * i + offset);
    return t;
}

/** The songs of a set played one after another: under a sanitizer, whose render of the small
    blocks takes most of its stage, the second already follows one that ran before it. */
std::vector<juce::String> setOfSongs (std::initializer_list<const char*> names)
{
    std::vector<juce::String> songs (names.begin(), names.end());
    if (corvantix::testing::underSanitizer)
        songs.resize (2);
    return songs;
}

/** A beat map's offset that puts its beats between two samples at every rate of the tables,
    and a different fraction of a sample at each. */
constexpr double kBetweenSamples = 0.0001234;
} // namespace

void ClickSeamsEndToEnd::exitToItsTargetTwice (double offset)
{
    const auto beats = halfSecondBeats (15.0, offset);
    loadSong (15.0, beats);
    startPlaying();
    play (0.98);   // between the song's beats at 0.6 and 1.1 s, far enough from the first for the grid's first beat
    // Two bars of 4/4 whose bar is not a whole number of samples at any rate: at 105.2 bpm a block
    // may end on the whole samples just short of the section's end, at 133 bpm it falls inside a
    // block. Each goes back to the downbeat of 2.1 s, the second from where the first's music has
    // played on to, between two beats again.
    for (const double bpm : { 105.2, 133.0 })
    {
        SCOPED_TRACE (testing::Message() << bpm << " bpm");
        const double target = 2.1 + offset;
        const juce::int64 sectionFrom = (juce::int64) device->getCaptured()[0].size();
        main->getWebBrowser().clearEmittedEvents();
        sendJson (R"({"action":"START_CLICK_SECTION","entryId":"exit-)" + juce::String (bpm) + R"(","mode":"fixed","bpm":)" + juce::String (bpm)
                  + R"(,"numerator":4,"denominator":4,"bars":2,
                     "nextSeekTarget":)" + juce::String (target, 9) + R"(,"indications":[],"warningIndicationId":"","warningSectionName":"","warningSelfIndicationId":"",
                     "warningSelfSectionName":"","repeatOnce":false,"suppressFirstFire":false,"startOffsetSec":0,"nextEsClick":false,
                     "midiCues":[],"automationCues":[],"warningCount":false,"noAccent":false,"rampaDesdeBpm":0,"rampaHastaBpm":0})");
        pumpFor (20);
        ASSERT_EQ (events ("CLICK_SECTION_STARTED").size(), size_t (1));
        const double beat = 60.0 / bpm, iteration = 8 * beat * deviceRate;
        play (8 * beat + 8 * 0.5 + 0.3);
        const auto out = device->getCaptured();
        ASSERT_EQ (events ("CLICK_SECTION_COMPLETE").size(), size_t (1));

        // The section's grid: its first beat where it started, the others on its own clock, and
        // its boundary downbeat, accented, on the sample that holds the exact end of its two bars.
        const auto clicks = clicksOn (out, kClick, sectionFrom, (juce::int64) out[0].size());
        ASSERT_GE (clicks.size(), size_t (9 + 8));
        const auto s0 = clicks[0].sample;
        for (int k = 0; k <= 8; ++k)
            EXPECT_EQ (clicks[(size_t) k].sample, s0 + (juce::int64) std::floor (k * beat * deviceRate + 1.0e-6)) << "beat " << k << " of the section";
        const auto boundary = clicks[8].sample;
        const double end = (double) s0 + iteration;
        EXPECT_EQ (boundary, (juce::int64) std::floor (end + 1.0e-6));
        EXPECT_GT (clicks[8].level, 0.0f) << "the boundary downbeat is accented";

        // The music comes back with its target's frame on the section's exact end where it is
        // resampled; played frame by frame, the target's whole frame on the sample that holds
        // that end (the target a fraction of a frame after its whole one). Either way the
        // landing downbeat's click is on the sample that plays the target (read from where the
        // music plays on after its fade-in).
        const double targetFrame = target * songRate;
        const auto settled = boundary + (juce::int64) (0.01 * deviceRate) + block;
        const double landing = wherePlays (out, targetFrame, settled, settled + 16);
        const double wholeFrameEnd = std::floor (end + 1.0e-6) + (targetFrame - std::floor (targetFrame + 1.0e-6));
        EXPECT_NEAR (landing, deviceRate == songRate ? wholeFrameEnd : end, 0.01) << "the section ends at " << end;
        EXPECT_EQ (boundary, (juce::int64) std::floor (landing + 0.005)) << "the target plays at " << landing;

        // No second downbeat: the next click is the beat map's next beat, and the eight after the
        // landing each sit on the sample that plays their beat.
        for (int k = 1; k <= 8; ++k)
        {
            const auto& c = clicks[(size_t) (8 + k)];
            const double frame = (target + 0.5 * k) * songRate;
            const double at = wherePlays (out, frame, c.sample - 16, c.sample - 1);
            EXPECT_TRUE (playsAt (c.sample, at)) << "beat-map click " << k << " after the landing at " << c.sample << ", its beat plays at " << at;
            EXPECT_EQ (c.level > 0, k % 4 == 0) << "beat-map click " << k;
        }
    }
}

TEST_P (ClickSeamsEndToEnd, AnExitToItsTargetSoundsTheLandingDownbeatOnceAndTheBeatMapGoesOn)
{
    exitToItsTargetTwice();
}

TEST_P (ClickSeamsEndToEnd, ACountJumpInTheMiddleOfABlockStartsItsCountOnTheSampleThatPlaysTheJump)
{
    const auto beats = halfSecondBeats (6.0);
    loadSong (6.0, beats);
    // A jump from a frame whose first output sample falls in the middle of a block (the music
    // starts with a block), to 3.1 s, counted in by one bar of 4/4 at 240 bpm.
    const double q = 1.0 / step;   // output samples per frame
    auto frame = (juce::int64) (1.23 * songRate);
    auto inBlock = [&] (juce::int64 f) { return std::fmod (std::ceil ((double) f * q - 1.0e-9), (double) block); };
    while (inBlock (frame) < block / 4.0 || inBlock (frame) > 3.0 * block / 4.0)
        ++frame;
    const double trigger = ((double) frame + 0.5) / songRate, target = 3.1;
    armCountJump (trigger, target);
    startPlaying();
    play (trigger + 1.0 + 0.5);
    const auto out = device->getCaptured();

    // Where the jump's frame would have played: read from the music just before it.
    const auto before = (juce::int64) std::floor ((double) frame * q) - 40;
    const double jumpAt = wherePlays (out, (double) frame, before, before + 24);
    ASSERT_GE ((juce::int64) jumpAt % block, block / 8) << "the jump must fall inside a block";
    ASSERT_LE ((juce::int64) jumpAt % block, block - block / 8);

    // The count's four beats, a quarter of a second apart, from the first sample that plays the
    // jump (within what the captured ramp can tell), and none before.
    const auto counted = clicksOn (out, kClick, before, (juce::int64) jumpAt + deviceRate - deviceRate / 8, 0.1f);
    ASSERT_EQ (counted.size(), size_t (4));
    const auto first = counted[0].sample;
    EXPECT_GE ((double) first, jumpAt - 0.02);
    EXPECT_LT ((double) first, jumpAt + 1.02) << "the jump plays at " << jumpAt;
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ (counted[(size_t) k].sample, first + k * deviceRate / 4) << "count beat " << k;
    EXPECT_GT (counted[0].level, 0.0f);

    // The music waits silent through the count and goes on from its landing on the sample
    // where the count ends, no fraction of a song frame off.
    const auto settled = first + deviceRate + (juce::int64) (0.01 * deviceRate) + block;
    const double landing = wherePlays (out, target * songRate, settled, settled + 16);
    EXPECT_NEAR (landing, (double) (first + deviceRate), 0.01) << "the music lands where the count ends";
}

TEST_P (ClickSeamsEndToEnd, AfterAPauseAndAResumeTheClickSitsOnTheMusicsBeatsAndTheGuideAnnouncesOnTime)
{
    const auto beats = halfSecondBeats (6.0);
    juce::Array<juce::var> sections;
    sections.add (message ("", { { "name", "Intro" }, { "type", "intro" }, { "startTime", 0.0 } }));
    // announced a bar of the song's 120 bpm before, at 2.10031 s: inside a block at every size
    sections.add (message ("", { { "name", "Verse" }, { "type", "verse" }, { "startTime", 4.10031 } }));
    loadSong (6.0, beats, sections);
    startPlaying();
    // Paused between two beats and resumed, twice, early enough for the announcement to follow.
    play (0.93);
    transport ("PAUSE");
    device->step (4);
    transport ("RESUME");
    play (0.6);
    transport ("PAUSE");
    device->step (4);
    device->clearCaptured();
    transport ("RESUME");
    play (2.5);
    const auto out = device->getCaptured();

    // Each click after the resume on the sample that plays its beat, accented on the downbeats.
    const auto clicks = clicksOn (out, kClick, 0, (juce::int64) out[0].size());
    ASSERT_GE (clicks.size(), size_t (4));
    for (size_t k = 0; k < clicks.size(); ++k)
    {
        const auto& c = clicks[k];
        ASSERT_GE (c.sample, 20);
        const double frame = frameAt (out, c.sample - 8);
        size_t b = 0;
        for (size_t j = 1; j < beats.size(); ++j)
            if (std::abs (beats[j] * songRate - frame) < std::abs (beats[b] * songRate - frame))
                b = j;
        const double at = wherePlays (out, beats[b] * songRate, c.sample - 16, c.sample - 1);
        EXPECT_TRUE (playsAt (c.sample, at)) << "click " << k << " (beat " << b << ") at " << c.sample << ", its beat plays at " << at;
        EXPECT_EQ (c.level > 0, b % 4 == 0) << "click " << k;
    }

    // The guide names the verse in the block that holds the sample where the music plays its point.
    const double point = wherePlays (out, (4.10031 - 2.0) * songRate, 1000, 1016);
    const auto announced = clicksOn (out, kGuide, 0, (juce::int64) out[0].size(), 0.5f * kVoiceLevel);
    ASSERT_EQ (announced.size(), size_t (1));
    EXPECT_EQ (announced[0].sample, (juce::int64) std::floor (point) / block * block) << "the point plays at " << point;

    // Both followers were brought onto the music, none left alone.
    int reports = 0;
    for (const auto& e : events ("DEBUG_LOG"))
        if (const auto line = e["message"].toString(); line.startsWith ("[PAUSA-SEGUIDORES]") || line.startsWith ("[REANUDAR-SEGUIDORES]"))
        {
            ++reports;
            EXPECT_FALSE (line.contains ("sin fuente") || line.contains ("sin tocar")) << line;
        }
    EXPECT_EQ (reports, 4);
}

TEST_P (ClickSeamsEndToEnd, ALoopThatTurnsOnTheLastSampleOfABlockKeepsTheNextClicksOnTheirBeats)
{
    // Irregular beats; the loop starts a little before beat 2 and ends between beats 4 and 5.
    std::vector<double> beats;
    for (int i = 0; i < 12; ++i)
        beats.push_back (0.1 + 0.23 * i + 0.004 * i * i);
    loadSong (3.5, beats);
    const double start = beats[2] - 0.0007;
    // The end frame whose place in the output (the music starts with a block) is the block's last frame span.
    const double q = 1.0 / step;
    auto end = (juce::int64) (0.5 * (beats[4] + beats[5]) * songRate);
    auto place = [&] (juce::int64 f) { return std::fmod ((double) f * q, (double) block); };
    while (place (end) < block - std::max (1.0, q) || place (end) >= block)
        ++end;
    transport ("SET_LOOP_REGION", { { "start", start }, { "end", ((double) end + 0.5) / songRate }, { "active", true } });
    pumpFor (40);
    startPlaying();
    play ((double) end / songRate + 3 * 0.5);
    const auto out = device->getCaptured();

    // The wrap: where the end frame would have played, within the last frame's span of its block.
    const auto before = (juce::int64) std::floor ((double) end * q) - 40;
    const double wrapAt = wherePlays (out, (double) end, before, before + 24);
    const double inBlock = wrapAt - std::floor (wrapAt / block) * block;
    ASSERT_GE (inBlock, block - std::max (1.0, q) - 0.01) << "the wrap at " << wrapAt;

    // After the wrap the loop's beats 2, 3 and 4 each on the sample that plays them.
    const auto clicks = clicksOn (out, kClick, (juce::int64) std::ceil (wrapAt), (juce::int64) out[0].size());
    ASSERT_GE (clicks.size(), size_t (3));
    for (int k = 0; k < 3; ++k)
    {
        const auto& c = clicks[(size_t) k];
        const double at = wherePlays (out, beats[(size_t) (2 + k)] * songRate, c.sample - 16, c.sample - 1);
        EXPECT_TRUE (playsAt (c.sample, at)) << "click " << k << " after the wrap at " << c.sample << ", its beat plays at " << at;
    }
}

TEST_P (ClickSeamsEndToEnd, EachSongOfASetStartsWithItsCountAndNothingBefore)
{
    // Three songs one after another, each counted in from the top and played to its end.
    const auto beats = halfSecondBeats (3.0);
    for (const auto& song : setOfSongs ({ "set-one", "set-two", "set-three" }))
    {
        loadSong (3.0, beats, {}, 120.0, song, song != "set-one");
        send (message ("SET_COUNT_IN", { { "enabled", true } }));
        pumpFor (20);
        device->step (2);
        device->clearCaptured();
        transport ("PLAY", { { "fromStart", true } });
        play (4.0 + 3.6);
        const auto out = device->getCaptured();

        // Two bars of the song's 120 bpm from the capture's first block, then the song's own beats.
        const auto clicks = clicksOn (out, kClick, 0, (juce::int64) out[0].size());
        ASSERT_GE (clicks.size(), size_t (8 + 2)) << song;
        EXPECT_LT (clicks[0].sample, 2 * block) << song << ": nothing before the count";
        for (int k = 1; k < 8; ++k)
            EXPECT_EQ (clicks[(size_t) k].sample, clicks[0].sample + k * deviceRate / 2) << song << ": count beat " << k;
        const auto countEnd = clicks[0].sample + 4 * deviceRate;
        for (size_t k = 8; k < clicks.size(); ++k)
        {
            const auto& c = clicks[k];
            ASSERT_GT (c.sample, countEnd) << song;
            const double at = wherePlays (out, beats[k - 8] * songRate, c.sample - 16, c.sample - 1);
            EXPECT_TRUE (playsAt (c.sample, at)) << song << ": beat " << k - 8 << " at " << c.sample << ", it plays at " << at;
        }
    }
}

TEST_P (ClickSeamsEndToEnd, ACountJumpLandingOnABeatKeepsEveryClickOfTheNextEightBarsOnTheMusicsBeats)
{
    const auto beats = quarterSecondBeats (13.0);
    loadSong (13.0, beats, {}, 240.0);
    // From between two beats to the downbeat at 3.1 s, counted in by one bar at 240 bpm.
    const double trigger = 1.23, target = beats[12];
    armCountJump (trigger, target);
    startPlaying();
    play (trigger + 1.0 + 8.0 + 0.3);
    const auto out = device->getCaptured();

    // The count's four beats from where the jump plays; the music lands where they end.
    const auto jumpFrom = (juce::int64) std::floor (trigger * songRate / step) - 40;
    const double jumpAt = wherePlays (out, trigger * songRate, jumpFrom, jumpFrom + 24);
    const auto counted = clicksOn (out, kClick, jumpFrom, (juce::int64) jumpAt + deviceRate - deviceRate / 8, 0.1f);
    ASSERT_EQ (counted.size(), size_t (4));
    const auto countEnd = counted[0].sample + deviceRate;
    const auto settled = countEnd + (juce::int64) (0.01 * deviceRate) + block;
    const double landedAt = wherePlays (out, target * songRate, settled, settled + 16);
    ASSERT_NEAR (landedAt, (double) countEnd, 0.01) << "the music lands on the sample where the count ends";

    // The landing's downbeat and the 31 beats after it, each on the sample that plays it.
    const auto order = checkClicksOnBeats (out, beats, countEnd - 2, countEnd + 8 * deviceRate - deviceRate / 8, false, landedAt, target * songRate, countEnd);
    ASSERT_EQ (order.size(), size_t (32));
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ (order[(size_t) k], 12 + k) << "click " << k << " after the landing";
}

TEST_P (ClickSeamsEndToEnd, ALoopWhoseStartIsADownbeatKeepsEveryClickOnTheMusicsBeatsAfterEachTurn)
{
    const auto beats = quarterSecondBeats (5.0);
    loadSong (5.0, beats, {}, 240.0);
    // From the downbeat at 1.1 s to between its bar's last beat and the next downbeat: four beats a turn.
    const double start = beats[4], end = beats[7] + 0.13;
    transport ("SET_LOOP_REGION", { { "start", start }, { "end", end }, { "active", true } });
    pumpFor (40);
    startPlaying();
    const int turns = 5;
    play (end + turns * (end - start) - 0.06);   // past the last turn's last beat
    const auto out = device->getCaptured();

    const auto order = checkClicksOnBeats (out, beats, 0, (juce::int64) out[0].size() - 20, true);
    std::vector<int> expected { 0, 1, 2, 3 };
    for (int turn = 0; turn <= turns; ++turn)
        expected.insert (expected.end(), { 4, 5, 6, 7 });
    ASSERT_GE (order.size(), expected.size());
    EXPECT_EQ (std::vector<int> (order.begin(), order.begin() + (long) expected.size()), expected);
}


TEST_P (ClickSeamsEndToEnd, ASongLoadedAfterTheLastOneRanToItsEndSoundsNothingBeforeItsOwnStart)
{
    // As a set list plays without STOP: each song runs to its end, the next is loaded, and the
    // page starts it a little later. Heard from the load on, with and without a count.
    const auto beats = halfSecondBeats (3.0);
    for (const bool counted : { false, true })
        for (const auto& song : setOfSongs ({ "ran-out-one", "ran-out-two", "ran-out-three" }))
        {
            SCOPED_TRACE (testing::Message() << song << (counted ? " counted" : " plain"));
            device->clearCaptured();
            loadSong (3.0, beats, {}, 120.0, song + (counted ? "-counted" : ""));
            send (message ("SET_COUNT_IN", { { "enabled", counted } }));
            pumpFor (20);
            play (0.45);
            const auto playAt = (juce::int64) device->getCaptured()[0].size();
            transport ("PLAY", { { "fromStart", true } });
            play ((counted ? 4.0 : 0.0) + 3.6);
            const auto out = device->getCaptured();

            // Nothing from the load to the start; then the count's eight beats from the start's
            // first block, or the song's first beat where the music plays it.
            const auto clicks = clicksOn (out, kClick, 0, (juce::int64) out[0].size());
            ASSERT_GE (clicks.size(), size_t (counted ? 8 + 2 : 2));
            EXPECT_GE (clicks[0].sample, playAt) << "a click before the song starts";
            size_t first = 0;
            if (counted)
            {
                EXPECT_LT (clicks[0].sample, playAt + 2 * block) << "the count starts with the song";
                for (int k = 1; k < 8; ++k)
                    EXPECT_EQ (clicks[(size_t) k].sample, clicks[0].sample + k * deviceRate / 2) << "count beat " << k;
                first = 8;
            }
            for (size_t k = first; k < clicks.size(); ++k)
            {
                const auto& c = clicks[k];
                const double at = wherePlays (out, beats[k - first] * songRate, c.sample - 16, c.sample - 1);
                EXPECT_TRUE (playsAt (c.sample, at)) << "beat " << k - first << " at " << c.sample << ", it plays at " << at;
            }
        }
}

/** The landings where the song's rate and the device's are farthest apart or cross: songs at
    88.2 and 96 kHz on a 44.1 kHz device, 44.1 and 48 kHz either way, and equal rates beside them. */
class ClickLandingsAtSongRates : public ClickSeamsEndToEnd
{
};

TEST_P (ClickLandingsAtSongRates, ASeekToABeatKeepsEveryClickOfTheNextEightBarsOnTheMusicsBeats)
{
    // The beats fall between two samples at both rates, each at another fraction: the music
    // lands on a whole sample of its own, up to one before the beat.
    const auto beats = quarterSecondBeats (13.0, kBetweenSamples, 0.0000123);
    loadSong (13.0, beats, {}, 240.0);
    startPlaying();
    play (1.23);
    // Forward to the downbeat at 3.1 s for eight bars, then back to the second beat of the bar at 2.1 s.
    for (const auto& [beat, bars] : { std::pair { 12, 8 }, std::pair { 9, 2 } })
    {
        SCOPED_TRACE (testing::Message() << "seek to beat " << beat);
        const double target = beats[(size_t) beat];
        const auto seekAt = (juce::int64) device->getCaptured()[0].size();
        transport ("SEEK", { { "position", target } });
        play (bars + 0.12);   // short of the next beat, so the next seek starts clear of a click
        const auto out = device->getCaptured();

        // The music plays on from its landing; the target's frame plays where its first sample
        // sits, up to a frame and a sample after it, read once the jump's crossfade has passed.
        const auto settled = seekAt + deviceRate / 20;
        const double landedAt = wherePlays (out, target * songRate, settled, settled + 16);
        ASSERT_GE (landedAt, (double) seekAt - 0.01);
        ASSERT_LT (landedAt, (double) seekAt + 1.0 / step + 1.01);

        // The target's beat and every beat of the bars after it, each on the sample that plays it.
        const auto order = checkClicksOnBeats (out, beats, seekAt, seekAt + (juce::int64) ((bars + 0.1) * deviceRate), false, landedAt,
                                               target * songRate);
        ASSERT_EQ (order.size(), size_t (4 * bars + 1));
        for (int k = 0; k <= 4 * bars; ++k)
            EXPECT_EQ (order[(size_t) k], beat + k) << "click " << k << " after the seek";
    }
}

TEST_P (ClickLandingsAtSongRates, AnExitToATargetBetweenTwoSamplesLandsTheMusicOnTheSectionsEnd)
{
    exitToItsTargetTwice (kBetweenSamples);
}

/** Plays from a place as the console's play does, with its count-in switch off and on. */
class PlayFromAPlaceAtSongRates : public ClickSeamsEndToEnd
{
};

TEST_P (PlayFromAPlaceAtSongRates, APlayFromABeatCountedOrNotKeepsEightBarsOfClicksOnTheMusicsBeats)
{
    // console/console.js play(): from where the song stands, counted in when asked. The downbeat
    // falls between two samples at both rates: the music starts on a whole sample of its own, up
    // to one before it, and the click must take its clock from there.
    const auto beats = quarterSecondBeats (13.0, kBetweenSamples, 0.0000123);
    loadSong (13.0, beats, {}, 240.0);
    const double target = beats[12];
    const int bars = 8;
    for (const bool counted : { false, true })
    {
        SCOPED_TRACE (counted ? "counted in" : "plain");
        device->step (2);
        device->clearCaptured();
        std::initializer_list<std::pair<const char*, juce::var>> plain { { "fromStart", true }, { "startPosition", target } };
        std::initializer_list<std::pair<const char*, juce::var>> withCount { { "fromStart", true }, { "startPosition", target }, { "forceCountIn", true },
                                                                             { "countInBars", 1 } };
        transport ("PLAY", counted ? withCount : plain);
        play ((counted ? 1.0 : 0.0) + bars + 0.12);
        const auto out = device->getCaptured();
        juce::int64 musicStart = 0;
        while (musicStart < (juce::int64) out[kMusic].size() && out[kMusic][(size_t) musicStart] == 0.0f && out[kMusic + 1][(size_t) musicStart] == 0.0f)
            ++musicStart;
        ASSERT_LT (musicStart, (juce::int64) out[kMusic].size());
        if (counted)
        {
            ASSERT_GT (musicStart, deviceRate / 2) << "the music waits for the count";
        }
        const auto settled = musicStart + deviceRate / 20;
        const double landedAt = wherePlays (out, target * songRate, settled, settled + 16);
        ASSERT_GE (landedAt, (double) musicStart - 1.01);
        ASSERT_LT (landedAt, (double) musicStart + 1.0 / step + 1.01);
        const auto order = checkClicksOnBeats (out, beats, musicStart - 1, musicStart + (juce::int64) ((bars + 0.1) * deviceRate), false, landedAt,
                                               target * songRate);
        ASSERT_EQ (order.size(), size_t (4 * bars + 1));
        for (int k = 0; k <= 4 * bars; ++k)
            EXPECT_EQ (order[(size_t) k], 12 + k) << "click " << k << " after the start";
        transport ("STOP");
        pumpFor (40);
    }
}

INSTANTIATE_TEST_SUITE_P (DeviceSongAndBlock, PlayFromAPlaceAtSongRates,
                          ::testing::Values (Rates { 44100, 48000, 512 }, Rates { 48000, 44100, 512 }, Rates { 44100, 96000, 4096 }, Rates { 44100, 96000, 32 }),
                          [] (const auto& p)
                          { return corvantix::testing::ratesName (std::get<0> (p.param), std::get<1> (p.param), std::get<2> (p.param)); });

/** Every pair of device and song rate in the table, at each block size. */
std::vector<std::tuple<int, int, int>> landingRates()
{
    std::vector<std::tuple<int, int, int>> rows;
    for (const auto& [deviceRate, songRate] : { std::pair { 48000, 44100 }, std::pair { 44100, 48000 }, std::pair { 44100, 96000 },
                                                std::pair { 44100, 88200 }, std::pair { 48000, 96000 }, std::pair { 48000, 48000 } })
        for (const int block : { 32, 512, 4096 })
            rows.emplace_back (deviceRate, songRate, block);
    return rows;
}

INSTANTIATE_TEST_SUITE_P (DeviceSongAndBlock, ClickLandingsAtSongRates, ::testing::ValuesIn (landingRates()),
                          [] (const auto& p)
                          { return corvantix::testing::ratesName (std::get<0> (p.param), std::get<1> (p.param), std::get<2> (p.param)); });

INSTANTIATE_TEST_SUITE_P (DeviceSongAndBlock, ClickSeamsEndToEnd,
                          ::testing::Combine (::testing::Values (44100, 48000, 88200, 96000), ::testing::Values (44100, 48000),
                                              ::testing::Values (32, 512, 4096)),
                          [] (const auto& p)
                          { return corvantix::testing::ratesName (std::get<0> (p.param), std::get<1> (p.param), std::get<2> (p.param)); });

} // namespace clickseamsendtoend
