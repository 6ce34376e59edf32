// Songs at another rate than the device's, driven only as the front end drives them: the click
// after a pause and a resume, a count started over a playing song, a change to the next song that
// comes where the outgoing song ends, and the set list's advance into a song at another rate.
// Where things must land is read from the song's beat map through the music itself (its stems
// sound a burst on every beat), never from the engine's positions.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/BuildKind.h"
#include "tests/support/ClickFixtures.h"
#include "tests/support/ConstantWav.h"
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
#include <functional>
#include <utility>

namespace ratepairsendtoend
{

namespace
{
using maintest::message;

constexpr int kClickLength = 24;
constexpr float kHigh = 0.5f, kLow = -0.5f;   // accent and normal click, told apart by their sign
constexpr double kFirstBeat = 0.25, kBeat = 0.5;   // 120 bpm from 0.25 s
constexpr int kMusic = 2, kClick = 4, kCount = 0;  // output channels: the drums pair, the click pair, the rest

struct Rates
{
    int device, song, block;
};

std::ostream& operator<< (std::ostream& s, const Rates& r) { return s << r.device << "/" << r.song << "/" << r.block; }

/** A stereo 16-bit FLAC of `seconds` at `rate` whose frame i holds value (i). */
bool writeStem (const juce::File& file, double rate, double seconds, const std::function<float (juce::int64)>& value)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> w (juce::FlacAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    if (w == nullptr)
        return false;
    const auto frames = (juce::int64) (seconds * rate);
    juce::AudioBuffer<float> b (2, 4096);
    for (juce::int64 at = 0; at < frames; at += b.getNumSamples())
    {
        const int n = (int) juce::jmin<juce::int64> (b.getNumSamples(), frames - at);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, value (at + i));
        if (! w->writeFromAudioSampleBuffer (b, 0, n))
            return false;
    }
    return true;
}

/** Where a sound starts on one output channel, and its sign. */
struct Onset
{
    juce::int64 sample;
    bool positive;
};

std::vector<Onset> onsets (const std::vector<float>& out, juce::int64 from, float threshold, juce::int64 minGap)
{
    std::vector<Onset> found;
    for (auto i = juce::jmax<juce::int64> (from, 0); i < (juce::int64) out.size(); ++i)
        if (std::abs (out[(size_t) i]) > threshold && (found.empty() || i - found.back().sample >= minGap))
            found.push_back ({ i, out[(size_t) i] > 0 });
    return found;
}

/** The program on the 8-output virtual device at `rates`' device rate and block: the music on
    outputs 3-4, the song's click alone on 5-6. */
class RatesRig : public ::testing::Test
{
protected:
    void startProgram()
    {
        assets = uniqueTempFolder ("cx-rate-pairs");
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_high.wav"), kHigh, rates.device, kClickLength));
        ASSERT_TRUE (writeClickSound (assets.getChildFile ("frontend/clicks/clic_low.wav"), kLow, rates.device, kClickLength));
        // The count's spoken numbers, quiet beside its clicks, in the voice set the program loads.
        for (const char* key : { "1", "2", "3", "4", "5", "6", "7", "8", "intro" })
            writeConstantWav (assets.getChildFile ("frontend/cues").getChildFile (juce::String (key) + ".wav"), 0.01f, 32, rates.device);
        ASSERT_TRUE (maintest::saveVirtual8Setup (rates.device, rates.block));
        ASSERT_TRUE (maintest::startWithFrontEndFolder (main, assets));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        ASSERT_EQ ((int) device->getCurrentSampleRate(), rates.device);
        // The music on outputs 3-4, the song's click alone on 5-6; the count stays on 1-2.
        send (message ("SET_BUS_ROUTING", { { "routing", message ("", { { "drums", maintest::stereoRoute (kMusic) }, { "click", maintest::stereoRoute (kClick) } }) } }));
        pumpFor (40);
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
    void transport (const juce::String& command) { maintest::transport (main->getWebBrowser(), command); }
    int blocksFor (double seconds) const { return (int) std::ceil (seconds * rates.device / rates.block); }

    /** Beats every half second from 0.25 s. */
    static std::vector<double> everyBeat (double seconds)
    {
        std::vector<double> times;
        for (double t = kFirstBeat; t < seconds; t += kBeat)
            times.push_back (t);
        return times;
    }

    static juce::var beatmap (const std::vector<double>& times)
    {
        juce::Array<juce::var> beats;
        for (size_t i = 0; i < times.size(); ++i)
            beats.add (message ("", { { "time", times[i] }, { "beatNum", (int) i % 4 + 1 } }));
        return beats;
    }

    /** A song of one drums stem at the song rate; `value` gives its frames. */
    juce::var song (const juce::String& action, const juce::String& id, double seconds, const std::function<float (juce::int64)>& value,
                    std::initializer_list<std::pair<const char*, juce::var>> extra = {}, std::vector<double> beats = {}, int songRate = 0)
    {
        if (beats.empty())
            beats = everyBeat (seconds);
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (id).getChildFile ("drums.flac");
        EXPECT_TRUE (writeStem (file, songRate > 0 ? songRate : rates.song, seconds, value));
        juce::Array<juce::var> tracks;
        tracks.add (message ("", { { "id", id + "_drums" }, { "name", "drums" }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" },
                                   { "volume", 0.0 } }));
        juce::Array<juce::var> ts { 4, 4 };
        auto m = message (action, { { "songId", id }, { "tracks", tracks }, { "bpm", 120.0 }, { "beatmap", beatmap (beats) },
                                    { "timeSignature", ts }, { "numBars", 8 }, { "duration", seconds }, { "durationSec", seconds } });
        for (const auto& [k, v] : extra)
            m.getDynamicObject()->setProperty (k, v);
        return m;
    }

    /** A burst of 2 ms on every beat of the song's beat map: where the music plays a beat. */
    std::function<float (juce::int64)> burstsOn (std::vector<double> beats, int songRate = 0, float level = 0.5f) const
    {
        const double rate = songRate > 0 ? songRate : rates.song;
        return [rate, beats, level] (juce::int64 frame)
        {
            const double t = (double) frame / rate;
            for (const double b : beats)
                if (t >= b && t < b + 0.002)
                    return level;
            return 0.0f;
        };
    }

    /** Loads a song that sounds its beats (every half second unless given) and plays it from the start. */
    void loadAndPlayBeats (double seconds, std::vector<double> beats = {})
    {
        if (beats.empty())
            beats = everyBeat (seconds);
        send (song ("LOAD_SONG", "beats", seconds, burstsOn (beats), {}, beats));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
        // The stepped device runs the callback on this thread: it may wait for a streamed ring.
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        device->step (2);
        device->clearCaptured();
        transport ("PLAY");
    }

    /** Every beat the music plays from `from` on has its click on the same sample (within the
        resampler's interpolation), and no click sounds without its beat. */
    void expectClicksOnTheMusicsBeats (const std::vector<std::vector<float>>& out, juce::int64 from, int expectedBeats, const char* when)
    {
        SCOPED_TRACE (when);
        const auto beats = onsets (out[kMusic], from, 0.1f, rates.device / 10);
        const auto clicks = onsets (out[kClick], from, 0.1f, rates.device / 10);
        ASSERT_GE ((int) beats.size(), expectedBeats);
        ASSERT_EQ (clicks.size(), beats.size());
        const juce::int64 tolerance = 2 + rates.device / rates.song;
        for (size_t i = 0; i < beats.size(); ++i)
            EXPECT_NEAR ((double) clicks[i].sample, (double) beats[i].sample, (double) tolerance)
                << "beat " << i << " of the music at " << beats[i].sample << ", its click at " << clicks[i].sample;
    }

    /** From shortly before the change, a tick after every 10 ms of audio until songB plays. */
    void stepThroughTheChange()
    {
        const int fine = juce::jmax (1, blocksFor (0.01));
        for (int turn = 0; turn < 400 && ! (engine().getSong().getActiveSongId() == "songB" && engine().getMasterTransport().isPlaying()); ++turn)
        {
            device->step (fine);
            const auto ticks = engine().getTickCount();
            pumpUntil ([&] { return engine().getTickCount() >= ticks + 2; });
        }
    }

    /** A's first sample (A sounds above zero) and B's (B sounds below it) on the music's channel; -1 when none. */
    static std::pair<juce::int64, juce::int64> songStarts (const std::vector<float>& music)
    {
        juce::int64 aStart = -1, bStart = -1;
        for (size_t i = 0; i < music.size() && bStart < 0; ++i)
        {
            if (aStart < 0 && music[i] > 1.0e-4f)
                aStart = (juce::int64) i;
            if (music[i] < -0.1f)
                bStart = (juce::int64) i;
        }
        return { aStart, bStart };
    }

    Rates rates {};
    juce::File assets;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};

class RatePairsEndToEnd : public RatesRig, public ::testing::WithParamInterface<Rates>
{
protected:
    void SetUp() override
    {
        rates = GetParam();
        startProgram();
    }

    // A counted change: A ends at 4 s; B, an 80 bpm song whose first bar is music, starts on
    // its first bar line at 0.2 s once a count on A's clock ends at A's end.
    static constexpr double aEnd = 4.0, bBeat = 0.75, bFirstBar = 0.2;

    /** A sounds +0.25 throughout (a 2 ms burst of 0.6 at each of `markers`: where A plays them
        is where the output sits on A's clock), its one beat (and click) at 0.25 s; it plays from
        its start for 0.2 s, B is parked, and the change to B at A's end is scheduled as the page
        asks for it, without B's own count region. */
    void playAIntoACountedChange (std::vector<double> markers = {})
    {
        const double rate = rates.song;
        send (song ("LOAD_SONG", "songA", 5.0, [rate, markers] (juce::int64 frame)
                    {
                        const double t = (double) frame / rate;
                        for (const double m : markers)
                            if (t >= m && t < m + 0.002)
                                return 0.6f;
                        return 0.25f;
                    }, {}, { 0.25 }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        device->step (2);
        device->clearCaptured();
        transport ("PLAY");
        device->step (blocksFor (0.2));
        aNow = 0.2;
        std::vector<double> bBeats;
        for (double t = bFirstBar; t < 3.0; t += bBeat)
            bBeats.push_back (t);
        send (song ("PRELOAD_SONG", "songB", 3.0, [] (juce::int64) { return -0.25f; }, { { "bpm", 80.0 } }, bBeats));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
        send (message ("SCHEDULE_OVERLAP_TRANSITION", { { "songId", "songB" }, { "startPosition", bFirstBar }, { "songEndTime", aEnd },
                                                        { "playCountOverlay", false } }));
    }

    /** The page's count: one bar of 4/4 at `bpm`, placed at `atSec` of A's transport. */
    void placeCount (double bpm, double atSec)
    {
        send (message ("START_COUNT_IN", { { "bpm", bpm }, { "numerator", 4 }, { "denominator", 4 }, { "countInBars", 1 },
                                           { "sectionKey", "intro" }, { "atSec", atSec } }));
        // Taken before the device plays on, however busy the machine.
        const auto place = (juce::int64) std::llround (atSec * rates.song);
        ASSERT_TRUE (pumpUntil ([&] { return engine().getCounts().source().placeFollowed() == place; }, 20000)) << "the count never arrived";
    }

    /** The device plays on until A's transport stands at `seconds` (from where the test put it). */
    void playATo (double seconds)
    {
        device->step (blocksFor (seconds - aNow));
        aNow = seconds;
    }

    void seekA (double seconds)
    {
        maintest::transport (main->getWebBrowser(), "SEEK", { { "position", seconds } });
        const auto target = (juce::int64) std::llround (seconds * rates.song);
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (engine().getMasterTransport().getNextReadPosition() - target) <= 1; }, 20000))
            << "the seek never arrived";
        aNow = seconds;
    }

    /** Through the change to B and a second of B; the capture since A's start. */
    std::vector<std::vector<float>> playThroughTheChange()
    {
        playATo (aEnd - 0.8);
        stepThroughTheChange();
        device->step (blocksFor (1.0));
        pumpFor (30);
        return device->getCaptured();
    }

    double tolerance() const { return 2.0 + (double) rates.device / rates.song; }

    /** A's clock through the output, from where A played its marker at `markerSec` (the
        `index`th burst of the capture): the output sample of A's second `a`. */
    std::function<double (double)> aClockFrom (const std::vector<float>& music, size_t index, double markerSec) const
    {
        const auto markers = onsets (music, 0, 0.45f, rates.device / 10);
        EXPECT_GT (markers.size(), index) << "A's marker at " << markerSec << " s";
        const double heard = markers.size() > index ? (double) markers[index].sample : 0.0;
        const double rate = rates.device;
        return [heard, markerSec, rate] (double a) { return heard + (a - markerSec) * rate; };
    }

    /** Where B starts in the capture (-1: never, or not after A), with A's clock through the
        output from its marker at 0.5 s. */
    juce::int64 bStartOnAClock (const std::vector<float>& music, std::function<double (double)>& at) const
    {
        const auto [aStart, bStart] = songStarts (music);
        at = aClockFrom (music, 0, 0.5);
        return aStart >= 0 && bStart > aStart ? bStart : -1;
    }

    /** The count's clicks before B starts: each at its output sample (from A's clock), the
        bar's first accented; nothing else sounds on the click between `from` and B. */
    void expectCountClicks (const std::vector<float>& click, juce::int64 from, juce::int64 bStart, const std::vector<std::pair<double, bool>>& expected)
    {
        std::vector<Onset> sounds;
        for (const auto& o : onsets (click, from, 0.1f, rates.device / 10))
            if (o.sample < bStart - (juce::int64) tolerance())
                sounds.push_back (o);
        ASSERT_EQ (sounds.size(), expected.size()) << "the count's beats from A's clock, none doubled and none left over";
        for (size_t k = 0; k < expected.size(); ++k)
        {
            EXPECT_EQ (sounds[k].positive, expected[k].second) << "count click " << k;
            EXPECT_NEAR ((double) sounds[k].sample, expected[k].first, tolerance()) << "count click " << k;
        }
    }

    /** B from its first bar line where A's clock reaches its end (`aEndHeard`), and on after. */
    void expectBOnItsBarLineAt (const std::vector<float>& music, juce::int64 bStart, double aEndHeard)
    {
        EXPECT_NEAR ((double) bStart, aEndHeard, 2 * tolerance() + rates.device / 500.0) << "B's first bar, after the count";
        int notB = 0;
        for (auto i = bStart + (juce::int64) tolerance(); i < bStart + rates.device / 2 && i < (juce::int64) music.size(); ++i)
            notB += std::abs (music[(size_t) i] + 0.25f) > 0.01f ? 1 : 0;
        EXPECT_EQ (notB, 0) << "B goes on from its first bar";
        EXPECT_EQ (engine().getSong().getActiveSongId(), "songB");
    }

    double aNow = 0.0;   // where the test has put A's transport
};
} // namespace

TEST_P (RatePairsEndToEnd, AfterAPauseAndAResumeEarlyOrLateInTheSongTheClickStaysOnTheMusicsBeats)
{
    loadAndPlayBeats (5.0);
    // Paused between two beats, early (0.4 s in) and late (3.6 s in), and resumed a little later.
    double at = 0.0;
    for (const double pauseAt : { 0.4, 3.6 })
    {
        device->step (blocksFor (pauseAt - at));
        expectClicksOnTheMusicsBeats (device->getCaptured(), 0, 1, "before the pause");
        transport ("PAUSE");
        device->step (blocksFor (0.1));
        device->clearCaptured();
        transport ("RESUME");
        device->step (blocksFor (1.1));
        at = pauseAt + 1.1;
        expectClicksOnTheMusicsBeats (device->getCaptured(), 0, 2, pauseAt < 2 ? "resumed early in the song" : "resumed late in the song");
        device->clearCaptured();
    }
    // The engine's own report of the catch-up finds no gap it would leave alone.
    int reports = 0;
    for (const auto& e : events ("DEBUG_LOG"))
        if (const auto line = e["message"].toString(); line.startsWith ("[PAUSA-SEGUIDORES]") || line.startsWith ("[REANUDAR-SEGUIDORES]"))
        {
            ++reports;
            EXPECT_FALSE (line.contains ("fuera del tope")) << line;
        }
    EXPECT_EQ (reports, 4);
}

TEST_P (RatePairsEndToEnd, ACountStartedOverAPlayingSongSoundsOnItsBeatsBesideTheMusic)
{
    // The count sounds where the click does: the song has no beat while it lasts.
    loadAndPlayBeats (3.5, { 0.25, 2.75 });
    device->step (blocksFor (0.4));
    device->clearCaptured();
    // One bar of 4/4 at 240 bpm, as the page starts a count of its own over the song.
    send (message ("START_COUNT_IN", { { "bpm", 240.0 }, { "numerator", 4 }, { "denominator", 4 }, { "countInBars", 1 } }));
    pumpFor (30);
    device->step (blocksFor (2.6));
    const auto out = device->getCaptured();

    auto sounds = onsets (out[kClick], 0, 0.1f, rates.device / 10);
    ASSERT_EQ (sounds.size(), 5u) << "the count's four beats, then the song's beat at 2.75 s";
    const std::vector<Onset> count (sounds.begin(), sounds.begin() + 4);
    EXPECT_TRUE (count[0].positive) << "the bar's first beat is accented";
    const double beat = 0.25 * rates.device;
    for (size_t i = 1; i < count.size(); ++i)
    {
        EXPECT_FALSE (count[i].positive);
        EXPECT_NEAR ((double) (count[i].sample - count[0].sample), beat * (double) i, 1.0) << "beat " << i;
    }
    EXPECT_TRUE (onsets (out[kCount], 0, 1.0e-4f, 1).empty()) << "nothing else sounds";
    // The music went on under the count: its beat at 2.75 s, with its click.
    expectClicksOnTheMusicsBeats (out, count.back().sample + rates.device / 8, 1, "after the count");
}

TEST_P (RatePairsEndToEnd, AChangeWithoutACountStartsTheNextSongWhereTheOutgoingSongEndsWithNothingCutAndNoGap)
{
    // A sounds +0.25 throughout, B -0.25: the output shows which song plays.
    send (song ("LOAD_SONG", "songA", 4.0, [] (juce::int64) { return 0.25f; }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    EXPECT_TRUE ((bool) events ("SESSION_LOADED").back()["bodyReady"]) << "a loaded song holds its bodies";
    engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    device->step (blocksFor (0.2));
    // B is parked with only its head read, so the change opens its tracks ahead and reads their
    // bodies once it has fired.
    send (song ("PRELOAD_SONG", "songB", 3.0, [] (juce::int64) { return -0.25f; }, { { "headOnly", true }, { "headLengthSec", 1.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    main->getWebBrowser().clearEmittedEvents();
    constexpr double endTime = 1.5;
    send (message ("SCHEDULE_OVERLAP_TRANSITION", { { "songId", "songB" }, { "startPosition", 0.5 }, { "songEndTime", endTime } }));
    pumpFor (30);

    // Up to shortly before A's end at once; from there a tick after every 10 ms of audio.
    device->step (blocksFor (endTime - 0.2 - 0.15));
    stepThroughTheChange();
    device->step (blocksFor (0.05));
    const auto out = device->getCaptured();

    const auto [aStart, bStart] = songStarts (out[kMusic]);
    ASSERT_GE (aStart, 0);
    ASSERT_GT (bStart, aStart) << "B never started";
    // A plays from its start: its song time at B's first sample is the output time since then.
    // With no count to wait for, the change comes at A's end, and A sounds up to B's first sample.
    const double firedAt = (double) (bStart - aStart) / rates.device;
    const double blockSec = (double) rates.block / rates.device;
    EXPECT_GE (firedAt, endTime);
    EXPECT_LE (firedAt, endTime + 0.01 + 0.04 + 2 * blockSec) << "within a tick of A's end";
    int notA = 0;
    for (auto i = aStart + rates.device / 100; i < bStart; ++i)   // past A's own opening from silence
        notA += std::abs (out[kMusic][(size_t) i] - 0.25f) > 0.01f ? 1 : 0;
    EXPECT_EQ (notA, 0) << "A is cut, or silence falls between A and B";

    bool armed = false;
    for (const auto& e : events ("DEBUG_LOG"))
        armed = armed || e["message"].toString().startsWith ("[TRANSITION] TRN-15 siguiente armada al empezar la cuenta | song=songB");
    EXPECT_TRUE (armed) << "B's tracks were opened from their heads before the change";
    // B's activation still had its bodies to read: the page hears it, then that they are in.
    const auto loaded = events ("SESSION_LOADED");
    ASSERT_EQ (loaded.size(), 1u);
    EXPECT_EQ (loaded[0]["songId"].toString(), "songB");
    EXPECT_FALSE ((bool) loaded[0]["bodyReady"]);
    EXPECT_TRUE (pumpUntil ([&] { return ! events ("SESSION_BODY_READY").empty(); }, 20000));
}

TEST_P (RatePairsEndToEnd, ACountOnTheNextSongsTempoOverTheEndOfThePlayingOneStartsTheNextOnItsFirstBarLine)
{
    // One bar of the program's count on B's tempo and metre, placed on A's clock to end at A's end.
    const double bar = 4 * 60.0 / 80.0;
    playAIntoACountedChange ({ 0.5 });
    placeCount (80.0, aEnd - bar);
    const auto out = playThroughTheChange();

    const auto [aStart, bStart] = songStarts (out[kMusic]);
    ASSERT_GE (aStart, 0);
    ASSERT_GT (bStart, aStart) << "B never started";
    // A's song time through the output, from where it played its marker.
    const auto at = aClockFrom (out[kMusic], 0, 0.5);
    // The count: four beats of B's tempo over A's last bar, the first accented, B's first bar
    // line a beat after the last, where the count's bar ends: on the sample, all on A's clock.
    std::vector<std::pair<double, bool>> beats;
    for (int k = 0; k < 4; ++k)
        beats.push_back ({ at (aEnd - bar + bBeat * k), k == 0 });
    expectCountClicks (out[kClick], aStart + (juce::int64) (0.5 * rates.device), bStart, beats);
    expectBOnItsBarLineAt (out[kMusic], bStart, at (aEnd));
    // A on every sample up to the change (0.4 s before its end, when B is activated; this
    // stepped device gives the outgoing song no blocks to hold it on in its last part), and
    // nothing of B under A.
    int notA = 0, bUnderA = 0;
    for (auto i = aStart + rates.device / 100; i < bStart - (juce::int64) tolerance(); ++i)
    {
        const float v = out[kMusic][(size_t) i];
        const bool marker = std::abs ((double) i - at (0.5)) < 0.003 * rates.device;
        notA += ! marker && i < (juce::int64) at (aEnd - 0.45) && std::abs (v - 0.25f) > 0.01f ? 1 : 0;
        bUnderA += v < -1.0e-3f ? 1 : 0;
    }
    EXPECT_EQ (notA, 0) << "A is cut or silence falls in it before the change";
    EXPECT_EQ (bUnderA, 0) << "B's music sounds under A";
}

TEST_P (RatePairsEndToEnd, ACountPlacedOnTheSongsClockFollowsTheSongsSeeksAndStillStartsTheNextSongOnItsBarLine)
{
    // The count's bar from 1 s to A's end at 4 s. Where A plays its markers (0.75 and 1.6 s)
    // tells where the output stands on A's clock after each seek.
    playAIntoACountedChange ({ 0.75, 1.6 });
    placeCount (80.0, 1.0);
    // Before the count starts, a seek past its place: the count sounds from where A is, half a
    // second into itself, its later beats on A's clock.
    playATo (0.4);
    seekA (1.5);
    // While it sounds (two of its beats heard, the next at 3.25 s), a seek back before its
    // place: it goes quiet, and sounds again whole from its place when A reaches it again.
    playATo (2.6);
    seekA (0.5);
    const auto out = playThroughTheChange();

    const auto afterFirst = aClockFrom (out[kMusic], 0, 1.6), afterSecond = aClockFrom (out[kMusic], 1, 0.75);
    ASSERT_NEAR (aClockFrom (out[kMusic], 2, 1.6) (1.6), afterSecond (1.6), tolerance()) << "A plays on from the second seek";
    const auto [aStart, bStart] = songStarts (out[kMusic]);
    ASSERT_GT ((double) bStart, afterSecond (1.6)) << "B never started";

    expectCountClicks (out[kClick], (juce::int64) afterFirst (1.5) - 1, bStart,
                       { { afterFirst (1.75), false }, { afterFirst (2.5), false },
                         { afterSecond (1.0), true }, { afterSecond (1.75), false }, { afterSecond (2.5), false }, { afterSecond (3.25), false } });
    // Quiet from the seek back until its place: neither a click nor a spoken number.
    const auto quietFrom = (juce::int64) afterSecond (0.5), quietTo = (juce::int64) (afterSecond (1.0) - tolerance());
    int sounding = 0;
    for (auto i = quietFrom; i < quietTo; ++i)
        sounding += std::abs (out[kClick][(size_t) i]) > 1.0e-4f || std::abs (out[kCount][(size_t) i]) > 1.0e-4f ? 1 : 0;
    EXPECT_EQ (sounding, 0) << "the count sounds between the seek back and its place";
    expectBOnItsBarLineAt (out[kMusic], bStart, afterSecond (aEnd));
}

TEST_P (RatePairsEndToEnd, APlacedCountThatReachesTheProgramAfterItsPlaceSoundsFromWhereTheSongIs)
{
    // The page's count for 1 s of A's clock reaches the program when A is at 1.4 s, long
    // blocks after its place: it sounds from 0.4 s into itself, so its later beats and B's start
    // stay on their samples.
    playAIntoACountedChange ({ 0.5 });
    playATo (1.4);
    placeCount (80.0, 1.0);
    const auto out = playThroughTheChange();

    std::function<double (double)> at;
    const auto bStart = bStartOnAClock (out[kMusic], at);
    ASSERT_GT (bStart, 0) << "B never started";
    expectCountClicks (out[kClick], (juce::int64) at (0.5), bStart, { { at (1.75), false }, { at (2.5), false }, { at (3.25), false } });
    expectBOnItsBarLineAt (out[kMusic], bStart, at (aEnd));
}

TEST_P (RatePairsEndToEnd, APlacedCountArrivingWhileAnotherSoundsReplacesItAndGivesItsHoldBackOnce)
{
    // The page's count at 80 bpm from 1 s sounds two beats; then a count at 120 bpm placed at
    // 2 s (ending at A's end too) takes its place.
    playAIntoACountedChange ({ 0.5 });
    placeCount (80.0, 1.0);
    playATo (1.9);
    placeCount (120.0, 2.0);
    const auto out = playThroughTheChange();

    std::function<double (double)> at;
    const auto bStart = bStartOnAClock (out[kMusic], at);
    ASSERT_GT (bStart, 0) << "B never started";
    expectCountClicks (out[kClick], (juce::int64) at (0.5), bStart,
                       { { at (1.0), true }, { at (1.75), false }, { at (2.0), true }, { at (2.5), false }, { at (3.0), false }, { at (3.5), false } });
    expectBOnItsBarLineAt (out[kMusic], bStart, at (aEnd));
    // Both counts gave back what they held, each once: the flags clear, and a count started
    // now holds its hand-off again.
    auto& counts = engine().getCounts();
    EXPECT_TRUE (pumpUntil ([&] { return ! counts.countSoundingFlag().load() && ! counts.isHandoffSuspended(); }, 10000));
    send (message ("START_COUNT_IN", { { "bpm", 120.0 }, { "numerator", 4 }, { "denominator", 4 }, { "countInBars", 1 } }));
    EXPECT_TRUE (pumpUntil ([&] { return counts.isHandoffSuspended(); }, 10000)) << "a hold given back twice";
}

INSTANTIATE_TEST_SUITE_P (DeviceAndSongRates, RatePairsEndToEnd,
                          ::testing::Values (Rates { 44100, 44100, 512 }, Rates { 48000, 44100, 512 }, Rates { 96000, 44100, 512 },
                                             Rates { 44100, 48000, 512 }, Rates { 48000, 48000, 512 }, Rates { 96000, 48000, 512 },
                                             Rates { 48000, 44100, 32 }),
                          [] (const auto& p) { return corvantix::testing::ratesName (p.param.device, p.param.song, p.param.block); });

namespace
{
/** A set-list advance from a song at one rate into a song at another, on one device. */
struct SongToSong
{
    int device, songA, songB, block;
    bool countIn;   // the next song is counted in; else it plays at once
    bool realTime = false;   // the device calls back on its own clock, as on stage
    bool fastReset = false;  // the activation's light teardown: the music chain is kept and set to B's rate
};

std::ostream& operator<< (std::ostream& s, const SongToSong& r)
{
    return s << r.songA << "->" << r.songB << " on " << r.device << "/" << r.block << (r.countIn ? " counted" : "") << (r.realTime ? " real-time" : "");
}

class SongToSongEndToEnd : public RatesRig, public ::testing::WithParamInterface<SongToSong>
{
protected:
    void SetUp() override
    {
        const auto p = GetParam();
        rates = { p.device, p.songA, p.block };
        startProgram();
    }

    void advanceAt (double endSec);
};
} // namespace

/** The set list's linked advance from A (2 s, +0.25 throughout) into B (a burst of -0.5 on its
    first frame and on every beat) at A's second `endSec`, armed as the page arms it. */
void SongToSongEndToEnd::advanceAt (double endSec)
{
    const auto p = GetParam();
    if (p.realTime && corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the device's own clock needs the plain build's speed; the stepped rows cover these paths";
    constexpr double aSeconds = 2.0, bSeconds = 3.0, countBpm = 240.0;
    send (song ("LOAD_SONG", "songA", aSeconds, [] (juce::int64) { return 0.25f; }, {}, {}, p.songA));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    auto bBeats = everyBeat (bSeconds);
    auto bSounds = bBeats;
    bSounds.insert (bSounds.begin(), 0.0);
    send (song ("PRELOAD_SONG", "songB", bSeconds, burstsOn (bSounds, p.songB, -0.5f), {}, bBeats, p.songB));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));

    juce::DynamicObject::Ptr activate = new juce::DynamicObject();
    activate->setProperty ("songId", "songB");
    if (p.fastReset)
        activate->setProperty ("fastReset", true);
    if (p.countIn)
    {
        activate->setProperty ("countIn", true);
        activate->setProperty ("countInBpm", countBpm);
        activate->setProperty ("countInNumerator", 4);
        activate->setProperty ("countInDenominator", 4);
        activate->setProperty ("countInBars", 1);
    }
    else
        activate->setProperty ("autoPlay", true);
    device->step (2);
    device->clearCaptured();
    using Pace = corvantix::platform::VirtualAudioDevice::Pace;
    if (p.realTime)
    {
        device->setPace (Pace::realTime);
        pumpFor (50);
    }
    transport ("PLAY");
    main->getWebBrowser().clearEmittedEvents();
    send (message ("SET_NEXT_PLAN", { { "kind", "AUTOLINK" }, { "forSongId", "songA" }, { "nextSongId", "songB" }, { "endSec", endSec },
                                      { "continuePad", false }, { "activate", juce::var (activate.get()) } }));
    const double after = (p.countIn ? 1.0 : 0.0) + 1.4;
    if (p.realTime)
    {
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("ENGINE_ADVANCE_RESULT").empty(); }, 10000)) << "the plan never fired";
        const auto until = device->getNumCapturedFrames() + (juce::int64) std::ceil (after * p.device);
        ASSERT_TRUE (pumpUntil ([&] { return device->getNumCapturedFrames() >= until; }, 10000));
        device->setPace (Pace::stepped);
    }
    else
    {
        // Two blocks at a time, each followed by a tick of the engine, however busy the machine.
        // Near A's end the running report never runs ahead of what the device has played, though
        // the song's last part is rendered ahead of it.
        pumpFor (20);
        double reportAhead = 0.0;
        for (int b = 0; b < blocksFor (aSeconds + 0.5) && events ("ENGINE_ADVANCE_RESULT").empty(); b += 2)
        {
            device->step (2);
            const auto ticks = engine().getTickCount();
            pumpUntil ([&] { return engine().getTickCount() >= ticks + 1; });
            const double played = (double) device->getNumCapturedFrames() / p.device;
            if (played < endSec - 0.4)
                continue;
            const auto reports = events ("PLAYBACK_UPDATE");
            if (! reports.empty() && (bool) reports.back()["isPlaying"])
                reportAhead = juce::jmax (reportAhead, (double) reports.back()["time"] - played);
        }
        ASSERT_FALSE (events ("ENGINE_ADVANCE_RESULT").empty()) << "the plan never fired";
        EXPECT_LT (reportAhead, 0.02) << "the report ran ahead of the music heard";
        for (int b = 0; b < blocksFor (after); b += 2)
        {
            device->step (2);
            const auto ticks = engine().getTickCount();
            pumpUntil ([&] { return engine().getTickCount() >= ticks + 1; });
        }
    }
    ASSERT_EQ (events ("ENGINE_ADVANCE_RESULT")[0]["result"].toString(), "advanced-playing");
    const auto out = device->getCaptured();
    const auto& musicOut = out[kMusic];

    // A from its first sample (past the opening of its start from silence) up to its last, then
    // B's first frame: the advance is the sample after A's last.
    juce::int64 aStart = 0;
    while (aStart < (juce::int64) musicOut.size() && musicOut[(size_t) aStart] < 1.0e-4f)
        ++aStart;
    juce::int64 firstB = aStart;
    while (firstB < (juce::int64) musicOut.size() && musicOut[(size_t) firstB] > -0.1f)
        ++firstB;
    ASSERT_LT (firstB, (juce::int64) musicOut.size()) << "B never sounded";
    juce::int64 lastA = firstB - 1;
    while (lastA > aStart && musicOut[(size_t) lastA] < 1.0e-4f)
        --lastA;
    const juce::int64 advancedAt = lastA + 1;
    // (the output samples that interpolate A's last frame towards what follows it are A's own edge)
    const double songFrame = 2.0 + (double) p.device / p.songA;
    int aBreaks = 0;
    for (auto i = aStart + p.device / 100; i < lastA - (juce::int64) songFrame; ++i)
        aBreaks += std::abs (musicOut[(size_t) i] - 0.25f) > 0.01f ? 1 : 0;
    EXPECT_EQ (aBreaks, 0) << "A's music is cut or broken before the advance";
    // Where the plan puts the change: A's second endSec, to the two resamplings' interpolation
    // (the song's, and each routed bus's to the device). On the device's own clock a tick late
    // by more than the lead on a busy machine moves it; the stepped rows hold it to the sample.
    if (! p.realTime)
    {
        EXPECT_NEAR ((double) (advancedAt - aStart), endSec * p.device, 2.0 * songFrame) << "A's end on the output";
    }

    // B's first frame on the advance's sample, or on the count's last sample with the count on
    // the advance's; no music between.
    const juce::int64 countLength = p.countIn ? std::llround (4 * 60.0 / countBpm * p.device) : 0;
    const juce::int64 bStart = advancedAt + countLength;
    EXPECT_EQ (firstB, bStart) << "B's first sample, A's last on " << lastA;

    // B's beats where its beat map puts them from its first frame, and exactly these clicks:
    // the count's four from the advance (the first accented), then B's own on its beats.
    const auto music = onsets (musicOut, bStart, 0.1f, p.device / 10);
    // (a click too near the capture's end to be told from a cut one is left out on both sides)
    auto clicks = onsets (out[kClick], advancedAt, 0.1f, p.device / 10);
    clicks.erase (std::remove_if (clicks.begin(), clicks.end(), [&] (const Onset& c) { return c.sample + p.device / 20 >= (juce::int64) out[kClick].size(); }),
                  clicks.end());
    std::vector<std::pair<juce::int64, bool>> expectedClicks;
    for (int i = 0; p.countIn && i < 4; ++i)
        expectedClicks.push_back ({ advancedAt + std::llround (i * 60.0 / countBpm * p.device), i == 0 });
    for (size_t i = 0; i < bBeats.size(); ++i)
        if (const auto at = bStart + std::llround (bBeats[i] * p.device); at + p.device / 20 < (juce::int64) out[kClick].size())
            expectedClicks.push_back ({ at, i % 4 == 0 });
    juce::String heard, wanted;
    for (const auto& c : clicks)
        heard << juce::String (c.sample - advancedAt) << (c.positive ? "+ " : "- ");
    for (const auto& c : expectedClicks)
        wanted << juce::String (c.first - advancedAt) << (c.second ? "+ " : "- ");
    SCOPED_TRACE ("clicks from the advance: heard " + heard + "| wanted " + wanted);
    ASSERT_EQ (clicks.size(), expectedClicks.size()) << "a click B's beat map and its count do not have, or one missing";
    for (size_t i = 0; i < clicks.size(); ++i)
    {
        EXPECT_EQ (clicks[i].sample, expectedClicks[i].first) << "click " << i;
        EXPECT_EQ (clicks[i].positive, expectedClicks[i].second) << "click " << i << " accent";
    }
    const juce::int64 interpolation = 1;   // a burst's edge resampled to the device rate
    ASSERT_GE (music.size(), 2u);
    EXPECT_EQ (music[0].sample, bStart);
    for (size_t i = 1; i < music.size() && i <= bBeats.size(); ++i)
        EXPECT_NEAR ((double) music[i].sample, (double) (bStart + std::llround (bBeats[i - 1] * p.device)), (double) interpolation) << "B's beat " << i;
}

TEST_P (SongToSongEndToEnd, TheNextSongAndItsCountStartOnTheSampleAfterTheAdvance)
{
    // The plan ends A in its middle: A is cut on the plan's sample.
    advanceAt (0.7);
}

TEST_P (SongToSongEndToEnd, ASongPlayedToTheEndOfItsFileIsFollowedByTheNextWithoutASilentFrame)
{
    // The plan's end is the file's: B's first frame follows A's last.
    advanceAt (2.0);
}

namespace
{
std::string songToSongName (const ::testing::TestParamInfo<SongToSong>& p)
{
    return "from" + std::to_string (p.param.songA) + "_to" + std::to_string (p.param.songB) + "_device" + std::to_string (p.param.device)
           + "_block" + std::to_string (p.param.block) + (p.param.countIn ? "_counted" : "") + (p.param.fastReset ? "_fast" : "");
}
}

INSTANTIATE_TEST_SUITE_P (SongAndDeviceRates, SongToSongEndToEnd,
                          ::testing::Values (SongToSong { 44100, 44100, 48000, 512, false }, SongToSong { 48000, 44100, 48000, 512, false },
                                             SongToSong { 96000, 44100, 48000, 512, false }, SongToSong { 44100, 48000, 44100, 512, false },
                                             SongToSong { 48000, 48000, 44100, 128, false }, SongToSong { 96000, 48000, 44100, 512, false },
                                             SongToSong { 44100, 44100, 44100, 512, false }, SongToSong { 48000, 44100, 44100, 128, false },
                                             SongToSong { 96000, 44100, 44100, 4096, false }, SongToSong { 48000, 44100, 48000, 512, true },
                                             SongToSong { 44100, 48000, 44100, 128, true }, SongToSong { 96000, 44100, 44100, 512, true }, SongToSong { 44100, 48000, 48000, 128, true },
                                             SongToSong { 48000, 44100, 48000, 512, false, false, true }, SongToSong { 44100, 48000, 44100, 128, true, false, true }),
                          songToSongName);

// On the device's own clock the callbacks go on while the message thread changes the song: the
// outgoing song must sound through them up to the block where the next one (or its count) starts.
INSTANTIATE_TEST_SUITE_P (OnTheDevicesClock, SongToSongEndToEnd,
                          ::testing::Values (SongToSong { 48000, 44100, 48000, 512, false, true }, SongToSong { 48000, 48000, 44100, 512, false, true },
                                             SongToSong { 44100, 44100, 48000, 128, true, true }, SongToSong { 48000, 44100, 44100, 512, false, true },
                                             SongToSong { 44100, 48000, 48000, 128, true, true }),
                          songToSongName);

} // namespace ratepairsendtoend
