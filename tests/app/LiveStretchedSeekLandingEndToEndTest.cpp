// A jump while the stems play stretched live (their tempo changed with the song playing, on the
// console's road: PAUSE, "SET_BPM", RESUME), driven only as the front end drives it on the stepped device: a
// "TRANSPORT_CONTROL" SEEK, a LOOP_SEEK, or a SET_LOOP_REGION behind the play head. Before the
// play head moves, the program readies the stems' landing at the jump's target, so the target's
// audio sounds from the jump's first frame on. Proven from the captured samples: the stems are
// silent where the play head stands and sound from their target on, so a landing that was not
// ready shows as silent frames after the jump; their level rises with the song's time, so the
// level heard tells where the song plays. Song and device rates differ in most rows, where the
// device's samples and the song's are not the same count.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/BuildKind.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/MessageLoopTurns.h"
#include "tests/support/RealtimeAsOnStage.h"
#include "tests/support/RowNames.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "engine/transport/Transport.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace livestretchedseeklanding
{
namespace
{
using maintest::message;

constexpr double kBpm = 120.0, kFactor = 1.08;   // the tempo set while the song plays, over the song's
constexpr double kSeconds = 6.0;
constexpr double kSoundFrom = 2.0, kSoundTo = 4.0;   // the stems sound only here, song seconds
constexpr double kHz = 440.0;
const char* const kNotReady = "[PRACTICA-VIVO] el destino del salto no quedo listo";
// Each stem's own output pair on the 8-output device.
const char* const kTypes[] = { "KEYS", "BASS", "DRUMS" };
const char* const kBuses[] = { "keys", "bass", "drums" };
constexpr int kPairs[] = { 2, 4, 6 };

/** The stems' level at song second t: silent outside their sounding part, rising 0.2 a second in it. */
double levelAt (double t) { return t >= kSoundFrom && t < kSoundTo ? 0.1 + 0.2 * (t - kSoundFrom) : 0.0; }

enum class Jump { seek, loopSeek, loopBehind };

struct Row
{
    int device, song, block;
    Jump jump;
};

std::ostream& operator<< (std::ostream& s, const Row& r) { return s << r.device << "/" << r.song << "/" << r.block; }

/** A stereo stem: the tone at levelAt (t) on the left, the same a quarter period later on the right. */
bool writeStem (const juce::File& f, double rate)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    const auto frames = (int) std::llround (kSeconds * rate);
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate, a = levelAt (t);
        b.setSample (0, i, (float) (a * std::sin (2 * M_PI * kHz * t)));
        b.setSample (1, i, (float) (a * std::cos (2 * M_PI * kHz * t)));
    }
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), rate, 2, 24, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer (b, 0, frames);
}

/** A pair's level over the `window` frames up to frame `at`: the tone's amplitude. */
double levelOn (const std::vector<std::vector<float>>& out, int pair, juce::int64 at, int window)
{
    double sum = 0.0;
    for (auto i = std::max<juce::int64> (0, at - window); i < at && i < (juce::int64) out[0].size(); ++i)
        for (int c = pair; c < pair + 2; ++c)
            sum += (double) out[(size_t) c][(size_t) i] * out[(size_t) c][(size_t) i];
    return std::sqrt (sum / window);
}

/** The first frame from `from` on at which the pair sounds (the capture's length when none). */
juce::int64 firstSound (const std::vector<std::vector<float>>& out, int pair, juce::int64 from)
{
    for (auto i = std::max<juce::int64> (0, from); i < (juce::int64) out[0].size(); ++i)
        if (std::abs (out[(size_t) pair][(size_t) i]) > 1.0e-4f || std::abs (out[(size_t) pair + 1][(size_t) i]) > 1.0e-4f)
            return i;
    return (juce::int64) out[0].size();
}

/** The longest run of frames in [from, to) at which the pair is silent. */
juce::int64 longestSilence (const std::vector<std::vector<float>>& out, int pair, juce::int64 from, juce::int64 to)
{
    juce::int64 run = 0, longest = 0;
    for (auto i = std::max<juce::int64> (0, from); i < to && i < (juce::int64) out[0].size(); ++i)
    {
        const bool quiet = std::abs (out[(size_t) pair][(size_t) i]) < 1.0e-4f && std::abs (out[(size_t) pair + 1][(size_t) i]) < 1.0e-4f;
        run = quiet ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

class LiveStretchedSeekLanding : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        row = GetParam();
        if (corvantix::testing::underSanitizer)
            GTEST_SKIP() << "the landing's bound is a wall-clock one a sanitized build's stems cannot seed within";
        // The stems seed their landing within 250 ms of the wall clock: their threads ask for
        // real-time scheduling as on stage, so a machine full of other work does not outrun them.
        asOnStage.emplace();
        assets = uniqueTempFolder ("cx-live-seek-landing");
        startProgram();
    }

    /** The program on the row's 8-output virtual device, each stem's bus on its own pair. */
    void startProgram()
    {
        device = maintest::startOnVirtual8WithClicks (main, assets, row.device, row.block, 12.0);
        ASSERT_NE (device, nullptr);
        juce::DynamicObject::Ptr routing = new juce::DynamicObject();
        for (int k = 0; k < 3; ++k)
            routing->setProperty (kBuses[k], maintest::stereoRoute (kPairs[k]));
        send (message ("SET_BUS_ROUTING", { { "routing", juce::var (routing.get()) } }));
        pumpFor (40);
    }

    void TearDown() override
    {
        maintest::closeProgramWithAssets (main, assets);
        asOnStage.reset();
    }

    std::optional<RealtimeAsOnStage> asOnStage;

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    bool logged (const juce::String& start) const { return maintest::hasLogStartingWith (main->getWebBrowser(), start); }
    juce::int64 frames() const { return device->getNumCapturedFrames(); }
    int blocksFor (double seconds) const { return (int) std::ceil (seconds * row.device / row.block); }

    std::vector<const corvantix::stretch::PracticeStretchSource*> liveTracks()
    {
        std::vector<const corvantix::stretch::PracticeStretchSource*> live;
        for (const auto& [id, t] : engine().getSong().getTracks())
            if (const auto* s = t != nullptr ? dynamic_cast<const corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
                live.push_back (s);
        return live;
    }

    /** `blocks` device blocks, each once the live tracks hold what it reads (the workers keep up
        with any device clock), with a tick of the engine after every 10 ms of audio. */
    void step (int blocks)
    {
        const int every = std::max (1, (int) std::ceil (0.01 * row.device / row.block));
        const auto ahead = (juce::int64) std::ceil (2.0 * (row.block + MultiBusRouter::changeAheadStepFor (row.block)) * row.song / row.device);
        for (int b = 0; b < blocks; ++b)
        {
            for (const auto* live : liveTracks())
                for (int spin = 0; spin < 2000 && ! live->isFilledAhead (ahead); ++spin)
                    juce::Thread::sleep (1);
            device->step (1);
            if (++stepped % every == 0)
            {
                const auto ticks = engine().getTickCount();
                pumpUntil ([&] { return engine().getTickCount() >= ticks + 1; });
            }
        }
    }

    /** The three stems loaded as the page loads them, played from the start, their tempo
        changed as the console changes it while they play, and heard at it. */
    void playAtANewTempo()
    {
        juce::Array<juce::var> tracks, beats;
        for (int k = 0; k < 3; ++k)
        {
            const auto file = corvantix::storage::getRoot().getChildFile ("Songs/landing/" + juce::String (kBuses[k]) + ".wav");
            ASSERT_TRUE (writeStem (file, row.song));
            tracks.add (message ("", { { "id", "landing_" + juce::String (kBuses[k]) }, { "name", kBuses[k] }, { "url", file.getFullPathName() },
                                       { "instrumentType", kTypes[k] }, { "volume", 0.0 } }));
        }
        for (int i = 0; i * 60.0 / kBpm < kSeconds; ++i)
            beats.add (message ("", { { "time", i * 60.0 / kBpm }, { "beatNum", i % 4 + 1 } }));
        juce::Array<juce::var> ts { 4, 4 };
        send (message ("LOAD_SONG", { { "songId", "landing" }, { "name", "landing" }, { "tracks", tracks }, { "bpm", kBpm }, { "beatmap", beats },
                                      { "timeSignature", ts }, { "numBars", (int) std::ceil (kSeconds / 2.0) }, { "duration", kSeconds },
                                      { "durationSec", kSeconds } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        send (message ("SET_COUNT_IN", { { "enabled", false } }));
        send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
        pumpFor (30);
        device->step (2);
        device->clearCaptured();
        maintest::transport (main->getWebBrowser(), "PLAY");
        ASSERT_TRUE (maintest::musicStarted (*main));
        step (blocksFor (0.3));
        // The console's road for its tempo buttons: the page pauses, sets the tempo and resumes.
        maintest::transport (main->getWebBrowser(), "PAUSE");
        device->step (3);
        const double bpm = kBpm * kFactor;
        send (message ("SET_BPM", { { "bpm", bpm } }));
        ASSERT_TRUE (pumpUntil ([&] { return logged ("AudioEngine: setBpm " + juce::String (bpm)); }, 10000)) << "the new tempo never landed";
        device->step (2);
        maintest::transport (main->getWebBrowser(), "RESUME");
        // The start waits for the live-stretched stems, from the message loop.
        ASSERT_TRUE (maintest::musicStarted (*main));
        ASSERT_EQ (liveTracks().size(), 3u) << "the stems are not stretched live";
        step (blocksFor (0.3));
        ASSERT_LT (engine().getTransport().musicSongTime(), kSoundFrom - 0.5) << "the play head is already near the stems' sound";
    }

    /** Sends the page's message for the jump and turns the message loop until the program took
        it; returns how long that took on the wall clock (ms). The stepped device runs its
        callback on this thread, so the jump reaches the stems at once; a device's own clock
        calls back within a block, before the workers could seed a place they were not readied
        for. So the first blocks after it run at once, on what was readied before the jump. */
    double jump (const juce::var& m, const std::function<bool()>& taken)
    {
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        send (m);
        EXPECT_TRUE (pumpUntil (taken, 5000)) << "the jump was never taken";
        const double ms = juce::Time::getMillisecondCounterHiRes() - t0;
        device->step (2);
        stepped += 2;
        return ms;
    }

    /** What every jump proves from the output frame it lands on: each stem sounds from there,
        with no silent frame past the first milliseconds of its crossfade, at the level of the
        target's song time, then plays on at the new tempo. */
    void expectLandedReady (const std::vector<std::vector<float>>& out, juce::int64 landed, double target, const char* what)
    {
        EXPECT_FALSE (logged (kNotReady)) << what << ": the stems' landing was not ready in time, four times over";
        const int window = (int) std::ceil (4.0 * row.device / kHz);
        // The two crossfades over a ready landing leave its first frames under the silence threshold; an
        // unready one sounds only once its stems were seeded after the jump, a block or more later.
        const auto quietAllowed = (juce::int64) std::ceil (0.001 * row.device);
        for (int k = 0; k < 3; ++k)
        {
            const int pair = kPairs[k];
            const auto first = firstSound (out, pair, landed);
            EXPECT_LE (first - landed, quietAllowed) << what << ": " << kBuses[k] << " first sounds " << (first - landed) << " frames after the jump";
            const auto gap = longestSilence (out, pair, first, landed + (juce::int64) (0.3 * row.device));
            EXPECT_EQ (gap, 0) << what << ": " << kBuses[k] << " falls silent after the jump for " << gap << " frames";
            for (const double after : { 0.1, 0.25 })
            {
                const auto at = landed + (juce::int64) (after * row.device);
                EXPECT_NEAR (levelOn (out, pair, at, window), levelAt (target + after * kFactor), 0.02)
                    << what << ": " << kBuses[k] << " " << after << " s after the jump does not play the target's song time";
            }
        }
    }

    Row row {};
    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
    int stepped = 0;
};

/** The page's transport commands sent right behind a seek, as it sends them: the seek's landing
    is awaited from the message loop, which keeps turning, and the commands take effect after it
    in the order sent. Run in every build: the order does not hang on the landing's bound. */
class LiveStretchedSeekOrder : public LiveStretchedSeekLanding
{
protected:
    void SetUp() override
    {
        row = GetParam();
        assets = uniqueTempFolder ("cx-live-seek-order");
        startProgram();
    }

    /** Where the first "DEBUG_LOG" line that begins with the text stands among them; -1 when none. */
    int logIndex (const juce::String& start) const
    {
        const auto lines = events ("DEBUG_LOG");
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i]["message"].toString().startsWith (start))
                return (int) i;
        return -1;
    }

    struct Sent
    {
        double longestTurnMs = 0;
        bool awaited = false;   // the landing was awaited from the message loop
    };

    /** The messages one behind the other, as the page sends them, then the message loop turned
        until `done` holds with no landing awaited. */
    Sent sendAtOnce (const std::vector<juce::var>& messages, const std::function<bool()>& done)
    {
        auto& transport = engine().getTransport();
        MessageLoopTurns turns;
        Sent sent;
        turns.begin();
        for (const auto& m : messages)
            send (m);
        EXPECT_TRUE (pumpUntil ([&] {
            sent.awaited = sent.awaited || transport.isLandingPending();
            return done() && ! transport.isLandingPending();
        }, 10000)) << "the commands never took effect";
        sent.longestTurnMs = turns.end();
        return sent;
    }

    /** From the landing on: the stems play the song from `target` on, at `factor` song seconds
        a second. The stepped device stood still since, so the first captured frame is the landing's. */
    void expectPlaysFrom (double target, double factor, const char* what)
    {
        device->clearCaptured();
        step (blocksFor (0.4));
        const auto out = device->getCaptured();
        const int window = (int) std::ceil (4.0 * row.device / kHz);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR (levelOn (out, kPairs[k], (juce::int64) (0.25 * row.device), window), levelAt (target + 0.25 * factor), 0.02)
                << what << ": " << kBuses[k] << " does not play from " << target << " s";
    }

    void expectTheLoopTurned (const Sent& sent, const char* what)
    {
        EXPECT_TRUE (sent.awaited) << what << ": the stems were ready at once: the road shows nothing";
        RecordProperty (std::string ("longestLoopTurnMs_") + what, juce::String (sent.longestTurnMs, 1).toStdString());
        // A sanitized build's own turns (the tick's events) run slower than any page's bound.
        if (! corvantix::testing::underSanitizer)
        {
            EXPECT_LT (sent.longestTurnMs, 100.0) << what << ": ms a message waited for the loop";
        }
    }
};
} // namespace

TEST_P (LiveStretchedSeekLanding, AJumpWhileTheStemsPlayStretchedLiveLandsOnItsTargetsAudioReady)
{
    const bool loop = row.jump == Jump::loopBehind;
    // Behind the play head: the play head stands past the stems' sound when the loop is set on
    // it, the loop's start past what the stems made ahead before the seek there.
    constexpr double kTarget = 3.2, kLoopStart = 3.0, kLoopEnd = 3.6;
    // The stems have 250 ms of the wall clock to ready their landing. A machine so busy that they
    // could not (the program says so) proves nothing about where they were readied: the program
    // starts again, three times at most.
    juce::int64 landed = 0;
    double ms = 0.0;
    for (int attempt = 0;; ++attempt)
    {
        playAtANewTempo();
        if (HasFatalFailure())
            return;
        auto& transport = engine().getTransport();
        const auto seeks = transport.getSeekCount();
        if (loop)
        {
            jump (message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", 4.6 } }), [&] { return transport.getSeekCount() > seeks; });
            step (blocksFor (0.3));
            ASSERT_LT (levelOn (device->getCaptured(), kPairs[0], frames(), 64), 1.0e-4) << "the stems sound past their end";
        }
        main->getWebBrowser().clearEmittedEvents();
        landed = frames();
        if (loop)
            ms = jump (message ("TRANSPORT_CONTROL", { { "command", "SET_LOOP_REGION" }, { "start", kLoopStart }, { "end", kLoopEnd }, { "active", true } }),
                       [&] { return engine().getTransportJumps().isLoopActive(); });
        else
            ms = jump (message ("TRANSPORT_CONTROL", { { "command", row.jump == Jump::seek ? "SEEK" : "LOOP_SEEK" }, { "position", kTarget } }),
                       [&] { return transport.getSeekCount() > seeks; });
        if (! logged (kNotReady) || attempt == 3)
            break;
        maintest::closeProgram (main);
        startProgram();
        if (HasFatalFailure())
            return;
    }
    RecordProperty ("jumpTurnMs", juce::String (ms, 1).toStdString());

    if (! loop)
    {
        step (blocksFor (0.4));
        expectLandedReady (device->getCaptured(), landed, kTarget, row.jump == Jump::seek ? "the seek" : "the loop seek");
        return;
    }
    // The loop's start, then its turn from its end back to it (the audio thread's own jump, which
    // the stems ready as the turn nears).
    const double lap = (kLoopEnd - kLoopStart) / kFactor;
    step (blocksFor (lap + 0.4));
    const auto out = device->getCaptured();
    expectLandedReady (out, landed, kLoopStart, "the loop behind the play head");
    const auto turned = landed + (juce::int64) std::llround (lap * row.device);
    const int window = (int) std::ceil (4.0 * row.device / kHz);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (longestSilence (out, kPairs[k], turned - row.device / 10, turned + row.device / 4), 0) << kBuses[k] << " falls silent at the loop's turn";
        EXPECT_NEAR (levelOn (out, kPairs[k], turned + (juce::int64) (0.15 * row.device), window), levelAt (kLoopStart + 0.15 * kFactor), 0.02)
            << kBuses[k] << " after the loop's turn does not play its start";
    }
}

INSTANTIATE_TEST_SUITE_P (DeviceSongAndBlock, LiveStretchedSeekLanding,
                          ::testing::Values (Row { 48000, 48000, 128, Jump::seek }, Row { 48000, 44100, 128, Jump::seek },
                                             Row { 48000, 44100, 480, Jump::seek }, Row { 44100, 48000, 128, Jump::seek },
                                             Row { 44100, 48000, 480, Jump::seek }, Row { 48000, 44100, 480, Jump::loopSeek },
                                             Row { 44100, 48000, 128, Jump::loopSeek }, Row { 44100, 44100, 128, Jump::loopSeek },
                                             Row { 48000, 44100, 128, Jump::loopBehind }, Row { 44100, 48000, 480, Jump::loopBehind },
                                             Row { 48000, 48000, 480, Jump::loopBehind }, Row { 48000, 96000, 128, Jump::seek },
                                             Row { 48000, 96000, 480, Jump::seek }, Row { 48000, 96000, 128, Jump::loopSeek },
                                             Row { 48000, 96000, 480, Jump::loopBehind }),
                          [] (const auto& p)
                          {
                              return corvantix::testing::ratesName (p.param.device, p.param.song, p.param.block)
                                     + (p.param.jump == Jump::seek ? "_seek" : p.param.jump == Jump::loopSeek ? "_loopSeek" : "_loopBehindThePlayHead");
                          });

// A SEEK and at once a PAUSE: the pause takes the song where the seek landed, and the song resumes there.
TEST_P (LiveStretchedSeekOrder, APauseSentRightAfterASeekPausesWhereTheSeekLanded)
{
    playAtANewTempo();
    if (HasFatalFailure())
        return;
    auto& music = engine().getMasterTransport();
    main->getWebBrowser().clearEmittedEvents();
    const auto sent = sendAtOnce ({ message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", 3.2 } }),
                                    message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }) },
                                  [&] { return ! music.isPlaying() && ! engine().getTransport().isStartHeld(); });
    expectTheLoopTurned (sent, "pause");
    const int landed = logIndex ("[STRETCH-DIAG] SEEK_POST tgt=3.200"), paused = logIndex ("Pause called");
    ASSERT_GE (landed, 0) << "the seek never landed";
    EXPECT_GT (paused, landed) << "the pause took effect before the seek";
    EXPECT_NEAR (engine().getTransport().musicSongTime(), 3.2, 0.02);
    maintest::transport (main->getWebBrowser(), "RESUME");
    ASSERT_TRUE (maintest::musicStarted (*main));
    expectPlaysFrom (3.2, kFactor, "after the pause");
}

// Two SEEKs at once: both land, in the order sent, and the music plays from the second.
TEST_P (LiveStretchedSeekOrder, ASeekSentRightAfterASeekLandsAfterIt)
{
    playAtANewTempo();
    if (HasFatalFailure())
        return;
    auto& transport = engine().getTransport();
    const auto seeks = transport.getSeekCount();
    main->getWebBrowser().clearEmittedEvents();
    const auto sent = sendAtOnce ({ message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", 3.2 } }),
                                    message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", 2.4 } }) },
                                  [&] { return transport.getSeekCount() >= seeks + 2; });
    expectTheLoopTurned (sent, "seek");
    const int first = logIndex ("[STRETCH-DIAG] SEEK_POST tgt=3.200"), second = logIndex ("[STRETCH-DIAG] SEEK_POST tgt=2.400");
    ASSERT_GE (first, 0);
    EXPECT_GT (second, first) << "the second seek landed before the first";
    EXPECT_EQ (transport.getLastSeekTarget(), 2.4);
    expectPlaysFrom (2.4, kFactor, "after the second seek");
}

// A SEEK and at once the console's road for its tempo buttons (PAUSE, SET_BPM, SET_PITCH,
// RESUME): the tempo is set once the song stands where the seek landed, which it could not be
// while it played, and the song resumes there at the new tempo.
TEST_P (LiveStretchedSeekOrder, TheConsolesTempoRoadSentRightAfterASeekRetunesTheSongWhereTheSeekLanded)
{
    playAtANewTempo();
    if (HasFatalFailure())
        return;
    auto& music = engine().getMasterTransport();
    const double bpm = kBpm * 0.96;
    main->getWebBrowser().clearEmittedEvents();
    const auto sent = sendAtOnce ({ message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", 3.2 } }),
                                    message ("TRANSPORT_CONTROL", { { "command", "PAUSE" } }), message ("SET_BPM", { { "bpm", bpm } }),
                                    message ("SET_PITCH", { { "pitch", 0 } }), message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }) },
                                  [&] { return logged ("AudioEngine: setBpm " + juce::String (bpm)) && music.isPlaying(); });
    expectTheLoopTurned (sent, "tempo");
    const int landed = logIndex ("[STRETCH-DIAG] SEEK_POST tgt=3.200"), paused = logIndex ("Pause called"),
              retuned = logIndex ("AudioEngine: setBpm " + juce::String (bpm));
    ASSERT_GE (landed, 0) << "the seek never landed";
    EXPECT_GT (paused, landed) << "the pause took effect before the seek";
    EXPECT_GT (retuned, paused) << "the tempo was not set once the song stood";
    EXPECT_EQ (engine().getCurrentBpm(), bpm) << "the tempo was asked while the song still played";
    EXPECT_NEAR (engine().getTransport().musicSongTime(), 3.2, 0.02);
    expectPlaysFrom (3.2, 0.96, "after the tempo");
}

INSTANTIATE_TEST_SUITE_P (DeviceSongAndBlock, LiveStretchedSeekOrder,
                          ::testing::Values (Row { 48000, 48000, 128, Jump::seek }, Row { 48000, 44100, 480, Jump::seek },
                                             Row { 44100, 48000, 256, Jump::seek }),
                          [] (const auto& p) { return corvantix::testing::ratesName (p.param.device, p.param.song, p.param.block); });

} // namespace livestretchedseeklanding
