// The roads the console takes into a song's music, each message key for key as console/*.js
// sends it, heard on the stepped virtual device: the set's "next" with its count (after a stop,
// over the transition's own count, while a song plays, twice in a row), the set's advance at
// the song's end with and without a count and disarmed, and play with the count switch on from
// where the song stands. Where the music must start is computed from the song's tempo, metre
// and the count's bars; the count's first click is found on the click's own outputs.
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

#include <cmath>

namespace nextroads
{
namespace
{
using maintest::message;
using Keys = std::vector<std::pair<const char*, juce::var>>;

constexpr int kBlock = 256;
constexpr double kBpm = 120.0, kBar = 4 * 60.0 / kBpm;   // the songs' 4/4 bar, seconds
constexpr float kLevelA = 0.25f, kLevelB = 0.5f;
constexpr int kMusic = 2, kClick = 4;   // the drums bus on outputs 3-4, the click and its counts on 5-6

juce::var withKeys (const juce::String& action, const Keys& keys)
{
    auto m = message (action);
    for (const auto& [k, v] : keys)
        m.getDynamicObject()->setProperty (k, v);
    return m;
}

/** What console/setlist.js sends as "activate" and with N (activateArgs): the count when ticked. */
Keys consoleActivation (const juce::String& songId, int countBars)
{
    Keys keys { { "songId", songId }, { "autoPlay", true }, { "startPosition", -1 } };
    if (countBars > 0)
        keys.insert (keys.end(), { { "countIn", true }, { "countInBars", countBars } });
    return keys;
}

/** The first frame from `from` on where the output is not silent (its size when none). */
juce::int64 firstSound (const std::vector<float>& out, juce::int64 from = 0)
{
    for (auto i = juce::jmax<juce::int64> (0, from); i < (juce::int64) out.size(); ++i)
        if (std::abs (out[(size_t) i]) > 1.0e-6f)
            return i;
    return (juce::int64) out.size();
}

/** The last frame before `to` at which the output sounds (-1 when none). */
juce::int64 lastSound (const std::vector<float>& out, juce::int64 to)
{
    for (auto i = juce::jmin (to, (juce::int64) out.size()) - 1; i >= 0; --i)
        if (std::abs (out[(size_t) i]) > 1.0e-6f)
            return i;
    return -1;
}

/** The frames of [from, to) whose level is off `level` by more than 10 %. */
int framesOffLevel (const std::vector<float>& out, juce::int64 from, juce::int64 to, float level)
{
    int off = 0;
    for (auto i = juce::jmax<juce::int64> (0, from); i < to && i < (juce::int64) out.size(); ++i)
        off += std::abs (out[(size_t) i] - level) > 0.1f * level ? 1 : 0;
    return off;
}

struct Rates
{
    int device, song;
};
std::ostream& operator<< (std::ostream& s, const Rates& r) { return s << r.device << "/" << r.song; }

class NextRoads : public ::testing::Test
{
protected:
    void TearDown() override { finish(); }

    void start (Rates r, int deviceBlock = kBlock)
    {
        rates = r;
        block = deviceBlock;
        assets = uniqueTempFolder ("cx-next-roads");
        device = maintest::startOnVirtual8WithClicks (main, assets, r.device, block, 30.0);
        ASSERT_NE (device, nullptr);
        maintest::routeDrumsAndClickApart (main->getWebBrowser());
        engine().getCounts().setCountVoices (impulseVoices());
        // The transport's count-in switch unticked, as console/countin.js tells it.
        send (withKeys ("SET_COUNT_IN", { { "enabled", false } }));
        pumpFor (20);
    }

    void finish()
    {
        if (main != nullptr)
            maintest::closeProgramWithAssets (main, assets);
        device = nullptr;
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    /** Small blocks two at a time; a large block one at a time with about its own length of the
        message loop after it, as a device's clock gives the program between its callbacks. */
    bool stepUntil (const std::function<bool()>& condition, int maxBlocks)
    {
        if (block < 2048)
            return maintest::stepUntil (*device, condition, maxBlocks);
        for (int b = 0; b < maxBlocks; ++b)
        {
            if (condition())
                return true;
            device->step (1);
            pumpFor ((int) (block * 1000 / rates.device));
        }
        return condition();
    }
    juce::int64 frames() const { return device->getNumCapturedFrames(); }
    juce::int64 deviceFrames (double seconds) const { return (juce::int64) std::llround (seconds * rates.device); }

    /** One drum stem at the song rate: a constant level, or a ramp that names its frames. */
    juce::var songTracks (const juce::String& id, float level, double seconds, bool ramp)
    {
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (id).getChildFile (ramp ? "drums.flac" : "drums.wav");
        const auto length = (juce::int64) std::llround (seconds * rates.song);
        if (ramp)
            EXPECT_TRUE (rampstem::write (file, length, rates.song));
        else
            writeConstantWav (file, level, (int) length, rates.song, 24);
        juce::Array<juce::var> tracks;
        tracks.add (message ("", { { "id", id + "_drums" }, { "name", "drums" }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" },
                                   { "volume", 0 } }));
        return tracks;
    }

    static juce::var beatmap (double seconds)
    {
        juce::Array<juce::var> beats;
        for (int i = 0; i * 60.0 / kBpm < seconds; ++i)
            beats.add (message ("", { { "time", i * 60.0 / kBpm }, { "beatNum", i % 4 + 1 } }));
        return beats;
    }

    /** LOAD_SONG as console/console.js's loadSong sends it. */
    bool loadSong (const juce::String& id, float level, double seconds, bool ramp = false)
    {
        main->getWebBrowser().clearEmittedEvents();
        juce::Array<juce::var> ts { 4, 4 };
        send (withKeys ("LOAD_SONG", { { "songId", id }, { "name", id }, { "bpm", kBpm }, { "timeSignature", ts }, { "numBars", (int) std::ceil (seconds / kBar) },
                                       { "beatmap", beatmap (seconds) }, { "sections", juce::Array<juce::var>() }, { "duration", seconds },
                                       { "tracks", songTracks (id, level, seconds, ramp) } }));
        return pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000);
    }

    /** PRELOAD_SONG as console/setlist.js's prepareNext sends it, until the preload is parked. */
    bool preloadSong (const juce::String& id, float level, double seconds, bool waitForIt = true, double countRegionSec = 0.0)
    {
        juce::Array<juce::var> ts { 4, 4 };
        // A song with a count region opens with its count section; the page sends the region with it.
        juce::Array<juce::var> sections;
        if (countRegionSec > 0)
        {
            sections.add (message ("", { { "name", "Cuenta inicial" }, { "startTime", 0.0 } }));
            sections.add (message ("", { { "name", "Intro" }, { "startTime", countRegionSec } }));
        }
        Keys keys { { "songId", id }, { "bpm", kBpm }, { "beatmap", beatmap (seconds) }, { "numBars", (int) std::ceil (seconds / kBar) },
                    { "timeSignature", ts }, { "stretchBpm", 0 }, { "stretchSemitones", 0 }, { "cacheOnly", false } };
        if (countRegionSec > 0)
            keys.push_back ({ "countOverlay", message ("", { { "startSec", 0.0 }, { "endSec", countRegionSec } }) });
        keys.insert (keys.end(), { { "durationSec", seconds }, { "headOnly", false }, { "audioLeadPadSec", 0 }, { "skipPeaks", false },
                                   { "tracks", songTracks (id, level, seconds, false) }, { "sections", sections } });
        send (withKeys ("PRELOAD_SONG", keys));
        if (! waitForIt)
            return true;
        const bool parked = pumpUntil ([&] {
            for (const auto& e : events ("PRELOAD_COMPLETE"))
                if (e["songId"].toString() == id)
                    return true;
            return false;
        }, 20000);
        pumpFor (20);
        return parked;
    }

    /** PLAY as console/console.js's play sends it: from where the song stands, counted when asked. */
    void play (double standsAt, int countBars)
    {
        Keys keys { { "command", "PLAY" }, { "fromStart", true } };
        if (standsAt > 0.05)
            keys.push_back ({ "startPosition", standsAt });
        if (countBars > 0)
            keys.insert (keys.end(), { { "forceCountIn", true }, { "countInBars", countBars } });
        send (withKeys ("TRANSPORT_CONTROL", keys));
        pumpFor (30);
    }

    /** The program plays the song's music and reports it so: not counting in. */
    bool playsMusicAndSaysSo()
    {
        if (! pumpUntil ([&] {
                const auto updates = events ("PLAYBACK_UPDATE");
                return ! updates.empty() && ! (bool) updates.back()["isCountingIn"] && (bool) updates.back()["isPlaying"];
            }))
            return false;
        return engine().getMasterTransport().isPlaying();
    }

    /** From a count's first click, where its hand-off lands: `bars` of the song's 4/4 at its tempo. */
    juce::int64 handOffAfter (juce::int64 countStart, int bars) const { return countStart + deviceFrames (bars * kBar); }

    std::unique_ptr<MainComponent> main;
    juce::File assets;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
    Rates rates { 44100, 44100 };
    int block = kBlock;
};

/** One program per rate pair: a row of the rate table runs in a test of its own. */
class NextRoadsAtRates : public NextRoads, public ::testing::WithParamInterface<Rates>
{
};
} // namespace

TEST_P (NextRoadsAtRates, TheConsolesCountedNextStartsTheNextSongOnTheCountsHandOffSample)
{
    enum class Before { stopped, transitionCount, playing };
    struct Row
    {
        Rates rates;
        Before before;
    };
    std::vector<Row> rows;
    for (const auto before : { Before::stopped, Before::transitionCount, Before::playing })
        rows.push_back ({ GetParam(), before });
    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.rates << (row.before == Before::stopped ? " after a stop" : row.before == Before::playing ? " while A plays" : " over the transition's count"));
        start (row.rates);
        ASSERT_TRUE (loadSong ("songA", kLevelA, 8.0));
        play (0.0, 0);
        device->step (40);
        if (row.before == Before::stopped)
        {
            send (withKeys ("TRANSPORT_CONTROL", { { "command", "STOP" } }));
            pumpFor (30);
            device->step (40);
        }
        ASSERT_TRUE (preloadSong ("songB", kLevelB, 6.0));
        if (row.before == Before::transitionCount)
        {
            // The set's transition with its count armed (console/setlist.js arm), then N: the
            // page takes both back and asks for B counted in, in one turn.
            send (withKeys ("SCHEDULE_OVERLAP_TRANSITION", { { "songId", "songB" }, { "startPosition", 0 }, { "songEndTime", 8.0 }, { "fadeIn", false },
                                                             { "fadeDuration", 5 }, { "startImmediately", false }, { "playCountOverlay", false },
                                                             { "overlayDrivesHandoff", false } }));
            send (withKeys ("START_COUNT_IN", { { "bpm", kBpm }, { "numerator", 4 }, { "denominator", 4 }, { "countInBars", 1 }, { "sectionKey", "intro" },
                                                { "atSec", 6.0 } }));
            pumpFor (30);
            device->step (4);
            send (withKeys ("CANCEL_OVERLAP_TRANSITION", {}));
            send (withKeys ("STOP_COUNT_IN", {}));
        }
        device->clearCaptured();
        main->getWebBrowser().clearEmittedEvents();
        send (withKeys ("ACTIVATE_PRELOADED", consoleActivation ("songB", 1)));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("COUNT_IN_STARTED_BY_NATIVE").empty(); }));
        ASSERT_TRUE (stepUntil ([&] { return frames() > deviceFrames (kBar + 1.0); }, 4000));
        ASSERT_TRUE (playsMusicAndSaysSo()) << "the song plays after its count and the page is told it no longer counts in";
        const auto out = device->getCaptured();
        const auto countStart = firstSound (out[kClick]);
        const auto handOff = handOffAfter (countStart, 1);
        ASSERT_LT (countStart, deviceFrames (0.1)) << "the count starts with the activation";
        // A is gone before B's count: nothing of it sounds under the count.
        EXPECT_LE (lastSound (out[kMusic], handOff), countStart);
        EXPECT_EQ (firstSound (out[kMusic], countStart + 1), handOff) << "B's first music sample is the count's hand-off";
        EXPECT_EQ (framesOffLevel (out[kMusic], handOff + deviceFrames (0.01), (juce::int64) out[kMusic].size(), kLevelB), 0) << "B plays on whole";
        finish();
    }
}

INSTANTIATE_TEST_SUITE_P (DeviceAndSongRates, NextRoadsAtRates,
                          ::testing::Values (Rates { 44100, 44100 }, Rates { 44100, 48000 }, Rates { 44100, 96000 }, Rates { 48000, 44100 },
                                             Rates { 48000, 48000 }, Rates { 48000, 96000 }),
                          [] (const ::testing::TestParamInfo<Rates>& p)
                          { return "device" + std::to_string (p.param.device) + "_song" + std::to_string (p.param.song); });

TEST_F (NextRoads, PlayWithTheCountSwitchOnCountsInFromWhereTheSongStands)
{
    struct Row
    {
        Rates rates;
        int bars;
    };
    for (const auto& row : { Row { { 44100, 44100 }, 1 }, Row { { 48000, 96000 }, 2 }, Row { { 48000, 44100 }, 1 }, Row { { 44100, 48000 }, 2 },
                              Row { { 44100, 96000 }, 1 } })
    {
        SCOPED_TRACE (::testing::Message() << row.rates << ", " << row.bars << " bar(s)");
        start (row.rates);
        ASSERT_TRUE (loadSong ("songA", kLevelA, 8.0, true));
        constexpr double standsAt = 1.25;
        send (withKeys ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", standsAt } }));
        pumpFor (30);
        device->step (4);
        device->clearCaptured();
        main->getWebBrowser().clearEmittedEvents();
        play (standsAt, row.bars);
        ASSERT_TRUE (stepUntil ([&] { return frames() > deviceFrames (row.bars * kBar + 0.5); }, 6000));
        ASSERT_TRUE (playsMusicAndSaysSo());
        const auto out = device->getCaptured();
        const auto countStart = firstSound (out[kClick]);
        ASSERT_LT (countStart, deviceFrames (0.1));
        const auto handOff = handOffAfter (countStart, row.bars);
        EXPECT_EQ (firstSound (out[kMusic]), handOff) << "the music waits for the whole count";
        // From the hand-off the song's own frames run on from where it stood.
        const auto later = handOff + deviceFrames (0.25);
        ASSERT_LT (later, (juce::int64) out[kMusic].size());
        const double heard = rampstem::frameOf (out[kMusic][(size_t) later], out[kMusic + 1][(size_t) later]);
        EXPECT_NEAR (heard, (standsAt + 0.25) * row.rates.song, 2.0);
        finish();
    }
}

TEST_F (NextRoads, TheSetsAdvanceAtTheSongsEndPlaysTheNextSongWithOrWithoutItsCount)
{
    struct Row
    {
        Rates rates;
        int countBars;   // 0: the set's count unticked
    };
    constexpr double lengthA = 3.0;
    for (const auto& row : { Row { { 44100, 44100 }, 0 }, Row { { 48000, 44100 }, 0 }, Row { { 48000, 96000 }, 0 }, Row { { 44100, 48000 }, 0 },
                             Row { { 44100, 96000 }, 0 }, Row { { 44100, 44100 }, 1 }, Row { { 48000, 44100 }, 1 }, Row { { 48000, 96000 }, 2 },
                             Row { { 44100, 48000 }, 1 }, Row { { 44100, 96000 }, 1 } })
    {
        SCOPED_TRACE (::testing::Message() << row.rates << (row.countBars > 0 ? " counted" : " uncounted"));
        start (row.rates);
        ASSERT_TRUE (loadSong ("songA", kLevelA, lengthA));
        ASSERT_TRUE (preloadSong ("songB", kLevelB, 4.0));
        // console/setlist.js arm() with the set's advance "at the song's end".
        auto activate = withKeys ("", consoleActivation ("songB", row.countBars));
        activate.getDynamicObject()->removeProperty ("action");
        send (withKeys ("SET_NEXT_PLAN", { { "kind", "AUTOLINK" }, { "forSongId", "songA" }, { "nextSongId", "songB" }, { "endSec", lengthA },
                                           { "continuePad", false }, { "activate", activate }, { "finPorClic", "" } }));
        pumpFor (20);
        device->clearCaptured();
        main->getWebBrowser().clearEmittedEvents();
        play (0.0, 0);
        const double lead = row.countBars * kBar;
        ASSERT_TRUE (stepUntil ([&] { return engine().getSong().getActiveSongId() == "songB" && frames() > deviceFrames (lengthA + lead + 0.5); }, 12000));
        ASSERT_TRUE (playsMusicAndSaysSo());
        const auto advanced = events ("ENGINE_ADVANCE_RESULT");
        ASSERT_EQ (advanced.size(), 1u);
        EXPECT_EQ (advanced[0]["result"].toString(), "advanced-playing");
        const auto out = device->getCaptured();
        const auto startA = firstSound (out[kMusic]);
        const auto endA = startA + deviceFrames (lengthA);   // A's last sample heard is the one before
        // A to its last sample: at its level up to a frame before its end.
        EXPECT_EQ (framesOffLevel (out[kMusic], startA + deviceFrames (0.01), endA - 1, kLevelA), 0) << "A plays whole";
        const auto firstB = firstSound (out[kMusic], endA + 1);
        if (row.countBars == 0)
        {
            EXPECT_NEAR ((double) lastSound (out[kMusic], endA + deviceFrames (0.5)), (double) (endA + deviceFrames (0.5) - 1), 0.0) << "no silent frame";
            EXPECT_EQ (framesOffLevel (out[kMusic], endA + 1, endA + deviceFrames (0.5), kLevelB), 0) << "B follows A's last frame";
        }
        else
        {
            const auto countStart = firstSound (out[kClick], endA - deviceFrames (0.01));
            EXPECT_NEAR ((double) countStart, (double) endA, (double) kBlock) << "the count follows A's end";
            EXPECT_LE (lastSound (out[kMusic], countStart + deviceFrames (lead) - 1), endA) << "silence under the count";
            EXPECT_EQ (firstB, handOffAfter (countStart, row.countBars)) << "B's first music sample is the count's hand-off";
            EXPECT_EQ (framesOffLevel (out[kMusic], firstB + deviceFrames (0.01), firstB + deviceFrames (0.4), kLevelB), 0);
        }
        finish();
    }
}

TEST_F (NextRoads, ADisarmedPlanLetsTheSongEndWithNoAdvance)
{
    start ({ 48000, 44100 });
    ASSERT_TRUE (loadSong ("songA", kLevelA, 2.0));
    ASSERT_TRUE (preloadSong ("songB", kLevelB, 4.0));
    auto activate = withKeys ("", consoleActivation ("songB", 1));
    activate.getDynamicObject()->removeProperty ("action");
    send (withKeys ("SET_NEXT_PLAN", { { "kind", "AUTOLINK" }, { "forSongId", "songA" }, { "nextSongId", "songB" }, { "endSec", 2.0 },
                                       { "continuePad", false }, { "activate", activate }, { "finPorClic", "" } }));
    // console/setlist.js disarm(): the person took the advance back.
    send (withKeys ("SET_NEXT_PLAN", { { "kind", "NONE" } }));
    pumpFor (20);
    device->clearCaptured();
    main->getWebBrowser().clearEmittedEvents();
    play (0.0, 0);
    ASSERT_TRUE (stepUntil ([&] { return frames() > deviceFrames (3.5); }, 8000));
    pumpFor (40);
    EXPECT_TRUE (events ("ENGINE_ADVANCE_RESULT").empty());
    EXPECT_TRUE (events ("COUNT_IN_STARTED_BY_NATIVE").empty());
    EXPECT_EQ (engine().getSong().getActiveSongId(), "songA");
    EXPECT_FALSE (engine().getMasterTransport().isPlaying());
    const auto out = device->getCaptured();
    const auto startA = firstSound (out[kMusic]);
    EXPECT_EQ (lastSound (out[kMusic], (juce::int64) out[kMusic].size()), startA + deviceFrames (2.0) - 1) << "A ends on its last sample and nothing follows";
    EXPECT_EQ (firstSound (out[kClick], startA + deviceFrames (2.0)), (juce::int64) out[kClick].size()) << "no count after it";
}

TEST_F (NextRoads, ASecondNextDuringTheCountTakesOverAndItsSongPlays)
{
    // The set's N twice, 0.4 s apart: B is counted in, and its SESSION_LOADED has the page
    // prepare C. C parked by then, the page asks for it counted in (console/setlist.js next);
    // not yet, it loads C and, the set being under way, plays it counted in once it is loaded.
    struct Row
    {
        Rates rates;
        bool cParked;
    };
    for (const auto& row : { Row { { 48000, 44100 }, true }, Row { { 44100, 48000 }, true }, Row { { 48000, 44100 }, false }, Row { { 44100, 96000 }, false } })
    {
        SCOPED_TRACE (::testing::Message() << row.rates << (row.cParked ? " C parked" : " C loaded"));
        start (row.rates);
        ASSERT_TRUE (loadSong ("songA", kLevelA, 8.0));
        play (0.0, 0);
        device->step (40);
        ASSERT_TRUE (preloadSong ("songB", kLevelB, 6.0));
        send (withKeys ("ACTIVATE_PRELOADED", consoleActivation ("songB", 1)));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("COUNT_IN_STARTED_BY_NATIVE").empty(); }));
        if (row.cParked)
        {
            ASSERT_TRUE (preloadSong ("songC", kLevelA, 6.0));
        }
        device->clearCaptured();
        ASSERT_TRUE (stepUntil ([&] { return frames() >= deviceFrames (0.4); }, 1000));
        main->getWebBrowser().clearEmittedEvents();
        const auto secondAt = frames();
        if (row.cParked)
            send (withKeys ("ACTIVATE_PRELOADED", consoleActivation ("songC", 1)));
        else
        {
            ASSERT_TRUE (loadSong ("songC", kLevelA, 6.0));
            // Until the page plays C the program says it stands: no count sounds.
            ASSERT_TRUE (pumpUntil ([&] { const auto u = events ("PLAYBACK_UPDATE"); return ! u.empty() && ! (bool) u.back()["isCountingIn"]; }));
            EXPECT_FALSE (engine().getMasterTransport().isPlaying());
            const auto quiet = frames();
            device->step (8);
            const auto cut = device->getCaptured();
            EXPECT_EQ (firstSound (cut[kClick], quiet + kBlock), (juce::int64) cut[kClick].size()) << "B's count is cut";
            play (0.0, 1);
        }
        ASSERT_TRUE (pumpUntil ([&] { return engine().getSong().getActiveSongId() == "songC"; }));
        ASSERT_TRUE (stepUntil ([&] { return frames() > secondAt + deviceFrames (kBar + 1.0); }, 4000));
        ASSERT_TRUE (playsMusicAndSaysSo()) << "C plays and the page is told so";
        EXPECT_TRUE (events ("ACTIVATE_PRELOADED_FAILED").empty());
        const auto out = device->getCaptured();
        // C's count from the second press on: its first click after the last of B's.
        juce::int64 countStart = -1;
        for (auto i = secondAt; i < (juce::int64) out[kClick].size() && countStart < 0; ++i)
            if (std::abs (out[kClick][(size_t) i]) > 0.4f && (i == 0 || std::abs (out[kClick][(size_t) i - 1]) < 1.0e-6f)
                && lastSound (out[kClick], i) < i - deviceFrames (0.01))
                countStart = i;
        ASSERT_GE (countStart, secondAt);
        const auto handOff = handOffAfter (countStart, 1);
        EXPECT_EQ (firstSound (out[kMusic], secondAt), handOff) << "nothing of B sounds, and C starts on its count's hand-off";
        EXPECT_EQ (framesOffLevel (out[kMusic], handOff + deviceFrames (0.01), (juce::int64) out[kMusic].size(), kLevelA), 0) << "C plays on whole";
        finish();
    }
}

/** The set's counted transition: console/setlist.js arm() with the set's advance "transition"
    and its count ticked. For a next song that opens with a count region, that region laid over
    A's last bars (its end starts B after the region); for one without, the program's count on
    B's tempo, placed on A's clock to end where A does and B from its first bar line on the
    count's hand-off. A is heard to its last sample; B's first music sample is the count's
    hand-off, with only silence between when the count runs on. */
class CountedTransition : public NextRoads
{
protected:
    struct Row
    {
        bool region;
        int bars;
        double lengthA;
    };

    void playEachRow (Rates rates, int deviceBlock, std::initializer_list<Row> rows);
};

void CountedTransition::playEachRow (Rates rates, int deviceBlock, std::initializer_list<Row> rows)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << rates << " block " << deviceBlock << (row.region ? " count region" : " program's count") << ", "
                                           << row.bars << " bar(s), A " << row.lengthA << " s");
        const double count = row.bars * kBar;
        start (rates, deviceBlock);
        ASSERT_TRUE (loadSong ("songA", kLevelA, row.lengthA));
        ASSERT_TRUE (preloadSong ("songB", kLevelB, count + 4.0, true, row.region ? count : 0.0));
        device->clearCaptured();
        play (0.0, 0);
        device->step (4);
        pumpFor (30);
        const double at = row.lengthA, countAt = juce::jmax (0.0, at - count);
        Keys keys { { "songId", "songB" }, { "startPosition", 0 }, { "songEndTime", at }, { "fadeIn", false }, { "fadeDuration", 5 },
                    { "startImmediately", false }, { "playCountOverlay", row.region } };
        if (row.region)
            keys.insert (keys.end(), { { "countOverlayStartSec", 0.0 }, { "countOverlayEndSec", count }, { "overlayDrivesHandoff", true },
                                       { "countOverlaySuppressClick", false }, { "countOverlaySuppressVoice", false }, { "countOverlayAtSec", countAt },
                                       { "countOverlayDelaySec", juce::jmax (0.0, countAt - (double) engine().getMasterTransport().getNextReadPosition() / rates.song) } });
        else
            keys.push_back ({ "overlayDrivesHandoff", false });
        if (row.region)
            keys[1].second = count;   // B from the end of its region
        send (withKeys ("SCHEDULE_OVERLAP_TRANSITION", keys));
        if (! row.region)
            send (withKeys ("START_COUNT_IN", { { "bpm", kBpm }, { "numerator", 4 }, { "denominator", 4 }, { "countInBars", row.bars }, { "sectionKey", "intro" },
                                                { "atSec", countAt } }));
        pumpFor (30);
        const double handOffSec = countAt + count;
        ASSERT_TRUE (stepUntil ([&] { return engine().getSong().getActiveSongId() == "songB" && frames() > deviceFrames (handOffSec + 1.0); }, 16000));
        ASSERT_TRUE (playsMusicAndSaysSo());
        EXPECT_TRUE (events ("TRANSICION_TARDE").empty());
        const auto out = device->getCaptured();
        const auto startA = firstSound (out[kMusic]);
        const auto endA = startA + deviceFrames (at);   // A's last sample heard is the one before
        const auto handOff = startA + deviceFrames (handOffSec);
        EXPECT_EQ (framesOffLevel (out[kMusic], startA + deviceFrames (0.01), endA - 1, kLevelA), 0) << "A plays whole";
        // A count that reaches the program after its place starts from where A is, to the
        // nearest device sample: its hand-off may come a sample early.
        const juce::int64 slack = handOff == endA ? 0 : 1;
        EXPECT_EQ (lastSound (out[kMusic], handOff - slack), endA - 1) << "A's last sample, and silence after it until the count hands over";
        EXPECT_NEAR ((double) firstSound (out[kMusic], endA), (double) handOff, (double) slack) << "B's first music sample is the count's hand-off";
        EXPECT_EQ (framesOffLevel (out[kMusic], handOff, handOff + deviceFrames (0.5), kLevelB), 0) << "B plays on whole";
        if (! row.region && handOff == endA)
        {
            // B's click from its own first beat, on the same sample as its music.
            const auto lastCountClick = lastSound (out[kClick], endA);
            EXPECT_LT (lastCountClick, endA - deviceFrames (kBar / 4 - 0.05)) << "the count's last beat is a beat before A's end";
            EXPECT_EQ (firstSound (out[kClick], lastCountClick + deviceFrames (0.1)), endA) << "B's first click";
        }
        finish();
    }
}

/** At one rate pair, a test of its own per pair. */
class CountedTransitionAtRates : public CountedTransition, public ::testing::WithParamInterface<Rates>
{
};

TEST_P (CountedTransitionAtRates, TheSongPlaysToItsLastSampleUnderTheNextSongsCountAndTheNextFollowsOnItsHandOff)
{
    playEachRow (GetParam(), kBlock, { Row { false, 1, 6.0 }, Row { false, 2, 6.0 }, Row { true, 1, 6.0 }, Row { true, 2, 6.0 }, Row { false, 2, 3.0 } });
}

INSTANTIATE_TEST_SUITE_P (DeviceAndSongRates, CountedTransitionAtRates,
                          ::testing::Values (Rates { 48000, 44100 }, Rates { 44100, 48000 }, Rates { 44100, 96000 }, Rates { 96000, 44100 }),
                          [] (const ::testing::TestParamInfo<Rates>& p)
                          { return "device" + std::to_string (p.param.device) + "_song" + std::to_string (p.param.song); });

/** A device block as large as the part of A rendered ahead to its end: A's end is asked for
    before a block's worth of it plays out, at a rate pair and a block. */
struct RatesAndBlock
{
    Rates rates;
    int block;
};

class CountedTransitionAtLargeBlocks : public CountedTransition, public ::testing::WithParamInterface<RatesAndBlock>
{
};

TEST_P (CountedTransitionAtLargeBlocks, TheSongPlaysToItsLastSampleUnderTheNextSongsCountAndTheNextFollowsOnTime)
{
    playEachRow (GetParam().rates, GetParam().block, { Row { false, 1, 6.0 }, Row { true, 2, 6.0 }, Row { false, 2, 3.0 } });
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlock, CountedTransitionAtLargeBlocks,
                          ::testing::Values (RatesAndBlock { { 48000, 44100 }, 2048 }, RatesAndBlock { { 48000, 44100 }, 4096 },
                                             RatesAndBlock { { 44100, 96000 }, 2048 }, RatesAndBlock { { 44100, 96000 }, 4096 }),
                          [] (const ::testing::TestParamInfo<RatesAndBlock>& p)
                          {
                              return "dev" + std::to_string (p.param.rates.device) + "_song" + std::to_string (p.param.rates.song) + "_block"
                                     + std::to_string (p.param.block);
                          });

} // namespace nextroads
