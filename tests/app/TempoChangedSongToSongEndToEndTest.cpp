// A song whose tempo was changed while it played (the console's road: PAUSE, "SET_BPM" ±8 %,
// RESUME, its stems then stretched live by the workers), played to the end of its file under
// the set list's linked advance ("SET_NEXT_PLAN" AUTOLINK) into the next song, driven only as
// the front end drives it on the stepped device. Proven from the captured samples: the
// outgoing song's end is heard whole where its length at the new pace puts it, the next song's
// first frame follows its last with no silent frame between, and a seek or a loop made after
// the program asked for the song's last part ahead (while it renders it, or once it holds it)
// withdraws that hold and moves the change to where the song then ends; so does a pause and a
// resume there, the song going on from where the listener had it.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/BuildKind.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/RowNames.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tempochangedsongtosong
{
namespace
{
using maintest::message;

constexpr double kBpm = 120.0;
constexpr double kASeconds = 2.5, kBSeconds = 1.5;
constexpr double kStandsAt = 0.6;        // where A is paused for the new tempo (song seconds)
constexpr double kTone = 0.2, kEndMarker = 0.5, kDip = 0.1, kBMarker = 0.5;
constexpr double kEndMarkerSec = 0.05;   // A's last 50 ms sound louder
constexpr double kDipAt = kASeconds - 0.6, kDipSec = 0.06;   // and a dip before them
constexpr double kHz = 440.0;
constexpr int kA = 2, kB = 4;            // output pairs: A's bus on 3-4, B's on 5-6

enum class Move { none, seek, loop, pause };

struct Row
{
    int device, song, block;
    double factor;   // the new tempo over the song's
    Move move = Move::none;
    bool onceRendered = false;   // the move comes once the song's last part is rendered ahead, not while it is
};

std::ostream& operator<< (std::ostream& s, const Row& r) { return s << r.device << "/" << r.song << "/" << r.block << " x" << r.factor; }

/** A stereo stem at `rate`: a tone whose level is level (t) on the left, the same a quarter
    period later on the right, so the two are never silent together; where dc (t) is not zero
    it sounds instead on both. */
bool writeToneStem (const juce::File& f, double rate, double seconds, const std::function<double (double)>& level,
                    const std::function<double (double)>& dc = {})
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    const auto frames = (int) std::llround (seconds * rate);
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate, a = level (t);
        const double extra = dc ? dc (t) : 0.0;
        b.setSample (0, i, (float) (extra != 0.0 ? extra : a * std::sin (2 * M_PI * kHz * t)));
        b.setSample (1, i, (float) (extra != 0.0 ? extra : a * std::cos (2 * M_PI * kHz * t)));
    }
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), rate, 2, 24, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer (b, 0, frames);
}

/** A channel pair's level over the `window` frames up to each frame: the tone's amplitude
    (the root of the mean of both channels' squares, which a quarter period apart sum to it). */
std::vector<float> envelope (const std::vector<std::vector<float>>& out, int pair, int window)
{
    const auto& l = out[(size_t) pair];
    const auto& r = out[(size_t) pair + 1];
    std::vector<float> env (l.size(), 0.0f);
    double sum = 0.0;
    for (size_t i = 0; i < l.size(); ++i)
    {
        sum += (double) l[i] * l[i] + (double) r[i] * r[i];
        if (i >= (size_t) window)
            sum -= (double) l[i - (size_t) window] * l[i - (size_t) window] + (double) r[i - (size_t) window] * r[i - (size_t) window];
        env[i] = (float) std::sqrt (std::max (0.0, sum) / window);
    }
    return env;
}

/** The frames from `from` to `to` at which every output channel is silent, as runs: first frame and length. */
std::vector<std::pair<juce::int64, juce::int64>> silentRuns (const std::vector<std::vector<float>>& out, juce::int64 from, juce::int64 to)
{
    std::vector<std::pair<juce::int64, juce::int64>> runs;
    for (auto i = std::max<juce::int64> (0, from); i < to && i < (juce::int64) out[0].size(); ++i)
    {
        bool quiet = true;
        for (const auto& ch : out)
            quiet = quiet && std::abs (ch[(size_t) i]) < 1.0e-4f;
        if (! quiet)
            continue;
        if (! runs.empty() && runs.back().first + runs.back().second == i)
            ++runs.back().second;
        else
            runs.push_back ({ i, 1 });
    }
    return runs;
}

/** The frames from `from` on where `env` crosses `threshold` upwards (rising) or downwards,
    each at least `gap` frames after the last. */
std::vector<juce::int64> crossings (const std::vector<float>& env, juce::int64 from, juce::int64 to, float threshold, bool rising, juce::int64 gap)
{
    std::vector<juce::int64> at;
    for (auto i = std::max<juce::int64> (1, from); i < to && i < (juce::int64) env.size(); ++i)
    {
        const bool crossed = rising ? env[(size_t) i - 1] <= threshold && env[(size_t) i] > threshold
                                    : env[(size_t) i - 1] >= threshold && env[(size_t) i] < threshold;
        if (crossed && (at.empty() || i - at.back() >= gap))
            at.push_back (i);
    }
    return at;
}

class TempoChangedSongToSong : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        row = GetParam();
        if (corvantix::testing::underSanitizer && row.block < 128)
            GTEST_SKIP() << "thousands of stepped blocks, each waiting for the workers, are too slow under a sanitizer; the longer blocks cover the same road";
        assets = uniqueTempFolder ("cx-tempo-song-to-song");
        startProgram();
    }

    /** The program on the 8-output virtual device of the row, A's bus on outputs 3-4, B's on 5-6. */
    void startProgram()
    {
        device = maintest::startOnVirtual8WithClicks (main, assets, row.device, row.block, 12.0);
        ASSERT_NE (device, nullptr);
        send (message ("SET_BUS_ROUTING", { { "routing", message ("", { { "keys", maintest::stereoRoute (kA) }, { "bass", maintest::stereoRoute (kB) } }) } }));
        pumpFor (40);
        stepped = 0;
    }

    void TearDown() override { maintest::closeProgramWithAssets (main, assets); }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    void transport (const juce::String& command, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    { maintest::transport (main->getWebBrowser(), command, keys); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    bool logged (const juce::String& start) const { return maintest::hasLogStartingWith (main->getWebBrowser(), start); }
    juce::int64 frames() const { return device->getNumCapturedFrames(); }

    /** LOAD_SONG or PRELOAD_SONG of one stem of `type` with the song's beat map, as the page sends it. */
    juce::var song (const juce::String& action, const juce::String& id, const char* type, double seconds, const std::function<double (double)>& level,
                    const std::function<double (double)>& dc = {})
    {
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs/" + id + "/stem.wav");
        EXPECT_TRUE (writeToneStem (file, row.song, seconds, level, dc));
        juce::Array<juce::var> tracks, beats;
        tracks.add (message ("", { { "id", id + "_stem" }, { "name", "stem" }, { "url", file.getFullPathName() }, { "instrumentType", type },
                                   { "volume", 0.0 } }));
        for (int i = 0; i * 60.0 / kBpm < seconds; ++i)
            beats.add (message ("", { { "time", i * 60.0 / kBpm }, { "beatNum", i % 4 + 1 } }));
        juce::Array<juce::var> ts { 4, 4 };
        return message (action, { { "songId", id }, { "name", id }, { "tracks", tracks }, { "bpm", kBpm }, { "beatmap", beats },
                                  { "timeSignature", ts }, { "numBars", (int) std::ceil (seconds / 2.0) }, { "duration", seconds },
                                  { "durationSec", seconds } });
    }

    /** `blocks` device blocks, each once the song's live tracks have what it and the part of
        the song rendered ahead of it read (the workers keep up with any device clock), and once
        a seek taken has landed (its stems seed it within a few blocks of a real device), with a
        tick of the engine after every 10 ms of audio, however busy the machine. */
    void step (int blocks, bool ticks = true)
    {
        const int every = std::max (1, (int) std::ceil (0.01 * row.device / row.block));
        const auto ahead = (juce::int64) std::ceil (2.0 * (row.block + MultiBusRouter::changeAheadStepFor (row.block)) * row.song / row.device);
        for (int b = 0; b < blocks; ++b)
        {
            if (engine().getTransport().isLandingPending())
                pumpUntil ([&] { return ! engine().getTransport().isLandingPending(); }, 5000);
            for (const auto& [id, t] : engine().getSong().getTracks())
                if (const auto* live = t != nullptr ? dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
                    for (int spin = 0; spin < 2000 && ! live->isFilledAhead (ahead); ++spin)
                        juce::Thread::sleep (1);
            device->step (1);
            if (++stepped % every == 0 && ticks)
            {
                const auto ticked = engine().getTickCount();
                pumpUntil ([&] { return engine().getTickCount() >= ticked + 1; });
            }
        }
    }
    int blocksFor (double seconds) const { return (int) std::ceil (seconds * row.device / row.block); }

    /** A plays from its start, is paused at kStandsAt, gets its new tempo and resumes; B is parked
        and the linked advance at A's end armed as the page arms it. */
    void playAAtItsNewTempoWithBPlanned()
    {
        send (song ("LOAD_SONG", "songA", "KEYS", kASeconds, [] (double t) {
            if (t >= kASeconds - kEndMarkerSec)
                return kEndMarker;
            return t >= kDipAt && t < kDipAt + kDipSec ? kDip : kTone;
        }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        send (message ("SET_COUNT_IN", { { "enabled", false } }));
        send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
        pumpFor (30);
        device->step (2);
        device->clearCaptured();
        transport ("PLAY");
        step (blocksFor (kStandsAt));
        stood = (double) frames() / row.device;
        transport ("PAUSE");
        device->step (3);
        const double bpm = kBpm * row.factor;
        send (message ("SET_BPM", { { "bpm", bpm } }));
        ASSERT_TRUE (pumpUntil ([&] { return logged ("AudioEngine: setBpm " + juce::String (bpm)); }, 10000)) << "the new tempo never landed";
        device->step (2);
        resumed = frames();
        transport ("RESUME");
        // The start waits for the live-stretched stems, from the message loop.
        ASSERT_TRUE (maintest::musicStarted (*main));

        send (song ("PRELOAD_SONG", "songB", "BASS", kBSeconds, [] (double) { return kTone; },
                    [] (double t) { return t < 0.002 ? kBMarker : 0.0; }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
        juce::DynamicObject::Ptr activate = new juce::DynamicObject();
        activate->setProperty ("songId", "songB");
        activate->setProperty ("autoPlay", true);
        main->getWebBrowser().clearEmittedEvents();
        send (message ("SET_NEXT_PLAN", { { "kind", "AUTOLINK" }, { "forSongId", "songA" }, { "nextSongId", "songB" }, { "endSec", kASeconds },
                                          { "continuePad", false }, { "activate", juce::var (activate.get()) } }));
        pumpFor (20);
    }

    /** The output frame at which A, playing on from the resume at the new pace, plays its second `t`. */
    double aAt (double t) const { return (double) resumed + (t - stood) / row.factor * row.device; }

    /** Plays on until the device stands at the output frame `until`. */
    void playTo (double until) { step (std::max (0, (int) std::floor ((until - (double) frames()) / row.block))); }

    /** On until the plan fired and half a second of B; the capture since A's start. */
    std::vector<std::vector<float>> playThroughTheAdvance()
    {
        for (int turn = 0; turn < blocksFor (6.0) && events ("ENGINE_ADVANCE_RESULT").empty(); ++turn)
            step (1);
        EXPECT_FALSE (events ("ENGINE_ADVANCE_RESULT").empty()) << "the plan never fired";
        step (blocksFor (0.5));
        pumpFor (20);
        return device->getCaptured();
    }

    /** How far the stretcher smears a change of level on the output, its window's reach: a
        step of the tone's level spreads over about 20 ms of output at either pace. */
    double smear() const { return std::ceil (0.025 * row.device); }

    /** B's first sounding frame on its outputs (the capture's length when none). */
    static juce::int64 firstOfB (const std::vector<std::vector<float>>& out)
    {
        const auto& b = out[(size_t) kB];
        for (size_t i = 0; i < b.size(); ++i)
            if (std::abs (b[i]) > 1.0e-4f)
                return (juce::int64) i;
        return (juce::int64) b.size();
    }

    /** Where A's dip starts to sound from `from` on, before A's end (B's first frame). */
    std::vector<juce::int64> dipsOfA (const std::vector<std::vector<float>>& out, juce::int64 from) const
    {
        const auto env = envelope (out, kA, (int) std::ceil (2.0 * row.device / kHz));
        return crossings (env, from, firstOfB (out) - (juce::int64) (0.3 * row.device), (float) (0.5 * (kTone + kDip)), false, row.device / 10);
    }

    /** What every row proves at the seam, given where A's end belongs on the output. */
    void expectTheSeam (const std::vector<std::vector<float>>& out, double aEnd, juce::int64 from)
    {
        ASSERT_FALSE (events ("ENGINE_ADVANCE_RESULT").empty());
        EXPECT_EQ (events ("ENGINE_ADVANCE_RESULT")[0]["result"].toString(), "advanced-playing");
        EXPECT_FALSE (logged ("[NEXT-PLAN] fin de la cancion por adelantado retirado | never reached the end")) << "the hold fell back";
        EXPECT_TRUE (logged ("[TRANSITION] outgoing song held over the change")) << "the outgoing song was not held: the change ran with the song live";
        const auto& bOut = out[(size_t) kB];
        // B's first frame: its marker, once; nothing of B before it.
        juce::int64 bStart = -1;
        for (size_t i = 0; i < bOut.size() && bStart < 0; ++i)
            if (std::abs (bOut[i]) > 1.0e-4f)
                bStart = (juce::int64) i;
        ASSERT_GE (bStart, 0) << "B never sounded";
        EXPECT_GT (bOut[(size_t) bStart], 0.9f * (float) kBMarker) << "B's first sample is not its first frame";
        int bMarkers = 0;
        for (size_t i = (size_t) bStart; i + 1 < bOut.size(); ++i)
            bMarkers += bOut[i] > 0.45f && bOut[i + 1] > 0.45f && (i == 0 || bOut[i - 1] <= 0.45f) ? 1 : 0;
        EXPECT_EQ (bMarkers, 1) << "B started more than once";

        // A's end where its length at the new pace puts it: the transport's samples of the
        // stretched song, to its rounding and the two resamplings' interpolation.
        const double frame = 2.0 + (double) row.device / row.song;
        EXPECT_NEAR ((double) bStart, aEnd, 2.0 * frame) << "B's first sample against A's end at the new pace";

        // A's last 50 ms heard up to B's start: its louder tone rises where the stretch puts the
        // file's last 50 ms, to the stretcher's window, and is still loud a window before B's
        // first sample (over the last window it fades, the stretch reaching past the file's end;
        // the silence below shows it sounds to its last frame).
        const int window = (int) std::ceil (2.0 * row.device / kHz);
        const auto env = envelope (out, kA, window);
        const auto rise = crossings (env, from, bStart, (float) (0.5 * (kTone + kEndMarker)), true, row.device / 10);
        ASSERT_FALSE (rise.empty()) << "A's last 50 ms never sounded before B";
        EXPECT_NEAR ((double) rise.back(), aEnd - kEndMarkerSec / row.factor * row.device, smear()) << "A's last 50 ms";
        EXPECT_GT (env[(size_t) (bStart - (juce::int64) smear())], (float) (0.5 * (kTone + kEndMarker))) << "A's end is not heard up to B";

        // No frame between A and B where the device is silent.
        const auto gaps = silentRuns (out, from, bStart + row.device / 10);
        juce::String where;
        for (const auto& [at, n] : gaps)
            where << juce::String (at) << "+" << juce::String (n) << " ";
        EXPECT_TRUE (gaps.empty()) << "silent frames (first+count): " << where << "B starts at " << bStart;
    }

    Row row {};
    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
    double stood = 0.0;
    juce::int64 resumed = 0;
    int stepped = 0;   // blocks stepped, for the ticks between them
};
} // namespace

TEST_P (TempoChangedSongToSong, ASongAtANewTempoIsFollowedAtItsEndWithoutASilentFrame)
{
    if (row.move == Move::none)
    {
        playAAtItsNewTempoWithBPlanned();
        if (HasFatalFailure())
            return;
        const auto out = playThroughTheAdvance();
        // The dip at the new pace from the resume: the song's clock on the output.
        const auto dips = dipsOfA (out, resumed);
        ASSERT_EQ (dips.size(), 1u) << "the dip before A's end";
        EXPECT_NEAR ((double) dips[0], aAt (kDipAt), smear()) << "A's dip at the new pace";
        expectTheSeam (out, aAt (kASeconds), (juce::int64) aAt (kDipAt + kDipSec + 0.05));
        return;
    }

    // The blocks play on one at a time until the program asks for the song's last part ahead.
    // The page's message leaves just after a tick, so it is taken before the next one; in some
    // rows the blocks render the song's last part to its end before it is taken. A machine so
    // busy that the blocks took longer than a tick lets the tick come first, and the change
    // with it: that run proves nothing, and the program starts again (twice at most).
    constexpr double kLoopEnd = kASeconds - 0.1;
    juce::int64 before = 0;
    for (int attempt = 0;; ++attempt)
    {
        playAAtItsNewTempoWithBPlanned();
        if (HasFatalFailure())
            return;
        auto& plan = engine().getNextPlan();
        for (int b = 0; b < blocksFor (kASeconds) && ! plan.isHoldingToTheSongsEnd() && events ("ENGINE_ADVANCE_RESULT").empty(); ++b)
            step (1);
        ASSERT_TRUE (plan.isHoldingToTheSongsEnd()) << "the hold was never asked";
        ASSERT_FALSE (engine().getRouter().isHeldToItsEnd());
        const auto ticks = engine().getTickCount();
        ASSERT_TRUE (pumpUntil ([&] { return engine().getTickCount() > ticks; }));
        if (row.move == Move::pause)
            send (message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }));
        else if (row.move == Move::seek)
            send (message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", kASeconds - 0.9 } }));
        else
            send (message ("TRANSPORT_CONTROL", { { "command", "SET_LOOP_REGION" }, { "start", kASeconds - 1.0 }, { "end", kLoopEnd }, { "active", true } }));
        for (int b = 0; row.onceRendered && b < blocksFor (0.25) && ! engine().getRouter().isHeldToItsEnd(); ++b)
            step (1, false);
        ASSERT_EQ (engine().getRouter().isHeldToItsEnd(), row.onceRendered) << "the song's last part rendered ahead";
        before = frames();
        pumpFor (30);
        const bool tickCameFirst = ! events ("ENGINE_ADVANCE_RESULT").empty() && ! logged ("[NEXT-PLAN] fin de la cancion por adelantado retirado");
        if (! tickCameFirst || attempt == 2)
            break;
        maintest::closeProgram (main);
        startProgram();
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE (events ("ENGINE_ADVANCE_RESULT").empty()) << "the song moved on past the page's message";
    juce::int64 resumedAgain = 0;
    if (row.move == Move::pause)
    {
        // A pause there and a resume: the hold is withdrawn and the song goes on from where the
        // listener had it, its end that much later.
        device->step (3);
        resumedAgain = frames();
        transport ("RESUME");
        // The start waits for the live-stretched stems, from the message loop.
        ASSERT_TRUE (maintest::musicStarted (*main));
    }
    else if (row.move == Move::loop)
    {
        // A loop over the song's last second but its last 0.1 s: the hold is withdrawn and the
        // loop turns; let go after the turn, the song plays to its end and the change comes there.
        playTo ((double) before + (kLoopEnd - (kASeconds - 0.25) + 0.5) / row.factor * row.device);
        EXPECT_TRUE (events ("ENGINE_ADVANCE_RESULT").empty()) << "the song moved on with its loop on";
        transport ("SET_LOOP_REGION", { { "start", kASeconds - 1.0 }, { "end", kLoopEnd }, { "active", false } });
    }
    const auto out = playThroughTheAdvance();
    int asked = 0;
    for (const auto& e : events ("DEBUG_LOG"))
        asked += e["message"].toString().startsWith ("[NEXT-PLAN] fin de la cancion pedido por adelantado") ? 1 : 0;
    EXPECT_TRUE (logged ("[NEXT-PLAN] fin de la cancion por adelantado retirado")) << "the hold was not withdrawn";
    EXPECT_EQ (asked, 2) << "the hold was not asked again at the song's new end";
    if (row.move == Move::pause)
    {
        expectTheSeam (out, (double) resumedAgain + aAt (kASeconds) - (double) before, resumedAgain + (juce::int64) (0.06 * row.device));
        return;
    }
    // Where the dip sounds after the move is where the song's clock stands on the output: the
    // seek lands on the block after its message, the loop turns on A's clock from the resume.
    // (The move's own crossover, its first few milliseconds, and the loop's turn, where the
    // workers may still be seeding its start, are left out.)
    const auto dips = dipsOfA (out, (juce::int64) (row.move == Move::loop ? aAt (kLoopEnd) : (double) before) + (juce::int64) (0.06 * row.device));
    juce::String dipsAt;
    for (const auto d : dips)
        dipsAt << juce::String (d) << " ";
    ASSERT_EQ (dips.size(), 1u) << (row.move == Move::seek ? "the dip after the seek's place" : "the dip in the loop's turn") << " at " << dipsAt
                                << "from " << before << ", the loop's end at " << aAt (kLoopEnd);
    const double moved = row.move == Move::seek ? (double) before - (kASeconds - 0.9) / row.factor * row.device
                                                : aAt (kLoopEnd) - (kASeconds - 1.0) / row.factor * row.device;
    EXPECT_NEAR ((double) dips[0], moved + kDipAt / row.factor * row.device, smear()) << "the dip after the move";
    expectTheSeam (out, moved + kASeconds / row.factor * row.device, dips[0] + (juce::int64) (0.1 * row.device));
}

INSTANTIATE_TEST_SUITE_P (DeviceSongAndBlock, TempoChangedSongToSong,
                          ::testing::Values (Row { 48000, 48000, 128, 1.08 }, Row { 44100, 48000, 256, 0.92 }, Row { 48000, 44100, 32, 1.08 },
                                             Row { 96000, 48000, 512, 0.92 }, Row { 48000, 48000, 128, 0.92 }, Row { 44100, 44100, 512, 1.08 },
                                             Row { 48000, 48000, 128, 1.08, Move::seek }, Row { 44100, 48000, 256, 0.92, Move::seek, true },
                                             Row { 96000, 48000, 512, 1.08, Move::seek, true }, Row { 48000, 48000, 128, 0.92, Move::loop, true },
                                             Row { 48000, 44100, 256, 1.08, Move::loop }, Row { 48000, 44100, 32, 0.92, Move::loop, true },
                                             Row { 48000, 44100, 128, 1.08, Move::pause, true }, Row { 44100, 48000, 256, 0.92, Move::pause, true }),
                          [] (const auto& p)
                          {
                              return corvantix::testing::ratesName (p.param.device, p.param.song, p.param.block)
                                     + (p.param.factor > 1.0 ? "_faster" : "_slower")
                                     + (p.param.move == Move::seek ? "_seek" : p.param.move == Move::loop ? "_loop" : p.param.move == Move::pause ? "_pause" : "")
                                     + (p.param.move == Move::none ? "" : p.param.onceRendered ? "OnceRendered" : "WhileRendering");
                          });

} // namespace tempochangedsongtosong
