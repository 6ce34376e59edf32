// The spoken guide driven as the front end drives it: voice sets beside the front end, a song
// whose beat map changes tempo, then PLAY, a language change, a count-in and a standalone count,
// all read from the virtual device's captured samples.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/EspeakVoices.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"
#include "tests/support/VoiceFit.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

namespace guideendtoend
{

namespace
{
using maintest::message;

constexpr int kBlock = 256;
constexpr double kRate = 44100.0;
constexpr int kGuideChannel = 4;   // the guide's pair: 4 and 5; the count speaks on 0 and 1

/** 120 bpm for four bars, then 160 bpm (beats 0.375 s apart), numbered 1 to 4. */
juce::var beatMap (std::vector<double>& times)
{
    juce::Array<juce::var> a;
    for (int i = 0; i < 40; ++i)
    {
        const double t = i < 16 ? 0.5 * i : 8.0 + 0.375 * (i - 16);
        times.push_back (t);
        a.add (message ("", { { "time", t }, { "beatNum", i % 4 + 1 } }));
    }
    return a;
}

juce::var sections()
{
    juce::Array<juce::var> a;
    a.add (message ("", { { "name", "Intro" }, { "type", "intro" }, { "startTime", 0.0 } }));
    a.add (message ("", { { "name", "Verse" }, { "type", "verse" }, { "startTime", 4.0 } }));
    a.add (message ("", { { "name", "Chorus" }, { "type", "chorus" }, { "startTime", 8.0 } }));
    // one bar of the new tempo ahead: the section says when it is announced
    a.add (message ("", { { "name", "Bridge" }, { "type", "bridge" }, { "startTime", 11.0 }, { "triggerTime", 9.5 } }));
    return a;
}

/** A voice that starts at a captured sample; it plays until its end or until the next one of the
    same player starts. */
struct Spoken { juce::int64 at; juce::String key; int player; };

std::vector<float> expectedSignal (const std::vector<Spoken>& spoken, const std::map<juce::String, juce::AudioBuffer<float>>& voices, size_t length)
{
    std::vector<float> out (length, 0.0f);
    for (size_t i = 0; i < spoken.size(); ++i)
    {
        const auto& s = spoken[i];
        const auto& v = voices.at (s.key);
        juce::int64 end = s.at + v.getNumSamples();
        for (size_t j = i + 1; j < spoken.size(); ++j)
            if (spoken[j].player == s.player) { end = std::min (end, spoken[j].at); break; }
        for (auto p = s.at; p < end && p < (juce::int64) length; ++p)
            out[(size_t) p] += v.getSample (0, (int) (p - s.at));
    }
    return out;
}

/** Checks each spoken beat of a count against its voice in the capture, the count starting at
    origin; the number of beats that were spoken. */
int expectSpokenBeats (const std::vector<float>& captured, juce::int64 origin, const std::vector<CountInAudioSource::CountInBeat>& beats,
                       const std::map<juce::String, juce::AudioBuffer<float>>& voices)
{
    int spoken = 0;
    for (const auto& b : beats)
    {
        if (b.level >= 0 || voices.count (b.key) == 0) continue;
        const auto [g, residual] = fitVoice (captured, origin + b.trigger, voices.at (b.key), 1500);
        EXPECT_GT (g, 0.1) << b.key;
        EXPECT_LT (residual, 0.01) << b.key << " at " << b.trigger;
        ++spoken;
    }
    return spoken;
}

class GuideEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtual8Setup ((int) kRate, kBlock));
        corvantix::modo_recordado::guardar ("charts");   // on standby, so the folders are set before it starts
        install = uniqueTempFolder ("guide-install");
        ASSERT_TRUE (espeakvoices::makeVoiceSet (install.getChildFile ("frontend/cues"), "es"));
        ASSERT_TRUE (espeakvoices::makeVoiceSet (install.getChildFile ("frontend/cues-en"), "en"));
        main = std::make_unique<MainComponent>();
        engine().getAssets().setFrontEndFolder (install.getChildFile ("frontend"));   // the front end this program loaded
        engine().getAssets().setAssetSearchStart (install);
        send (message ("SET_APP_MODE", { { "mode", "player" } }));
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && ! events ("BACKEND_READY").empty(); }));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        engine().getRouter().setBusRouting ("drums", 2, true);
        engine().getRouter().setBusRouting ("cueTap", kGuideChannel, true);
    }

    void TearDown() override
    {
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        install.deleteRecursively();
        corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    void transport (const juce::String& command, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    {
        auto m = message ("TRANSPORT_CONTROL", keys);
        m.getDynamicObject()->setProperty ("command", command);
        send (m);
        pumpFor (30);
    }

    void loadSong()
    {
        const auto stem = corvantix::storage::getRoot().getChildFile ("Songs/g1/silence.wav");
        stem.getParentDirectory().createDirectory();
        {
            juce::AudioBuffer<float> b (2, (int) (12.5 * kRate));
            b.clear();
            std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (stem), kRate, 2, 16, {}, 0));
            ASSERT_NE (w, nullptr);
            w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        }
        juce::Array<juce::var> tracks;
        tracks.add (message ("", { { "id", "g1_drums" }, { "name", "drums" }, { "url", stem.getFullPathName() }, { "instrumentType", "DRUMS" } }));
        main->getWebBrowser().clearEmittedEvents();
        send (message ("LOAD_SONG", { { "songId", "g1" }, { "name", "Guide song" }, { "bpm", 120.0 }, { "tracks", tracks },
                                      { "beatmap", beatMap (beatTimes) }, { "sections", sections() },
                                      { "timeSignature", juce::Array<juce::var> { 4, 4 } }, { "duration", 12.5 } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    }

    std::vector<float> channel (int c) const { return device->getCaptured()[(size_t) c]; }
    std::map<juce::String, juce::AudioBuffer<float>> voices() { return engine().getSpokenGuide().source().copiarVocesParaLaCuenta(); }
    static juce::int64 block (juce::int64 sample, juce::int64 origin = 0) { return origin + (sample - origin) / kBlock * kBlock; }

    juce::File install;
    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
    std::vector<double> beatTimes;
};
} // namespace

TEST_F (GuideEndToEnd, AnnouncementsAndFullBarCountsSoundOnTheirScheduleAcrossATempoChangeAndALanguageSwitch)
{
    send (message ("SET_CUE_LANGUAGE", { { "idioma", "en" } }));
    loadSong();
    ASSERT_TRUE (pumpUntil ([&] { return engine().getCounts().hasCountVoices(); }, 20000)) << "the first song load loads the voices";
    const auto english = voices();
    ASSERT_EQ (english.size(), espeakvoices::words().size());
    send (message ("SET_SECTION_ANNOUNCE_FULLBAR", { { "enabled", true } }));
    pumpFor (30);

    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    device->step ((int) (11.4 * kRate / kBlock));
    const auto guide = channel (kGuideChannel);

    // The name starts in the block holding its point (one bar of the song's own 120 bpm before
    // the section, or the section's own trigger time); each number in the block holding its beat.
    auto bar = [&] (double x, const char* name, std::initializer_list<double> beats)
    {
        const auto p0 = block ((juce::int64) (x * kRate));
        std::vector<Spoken> s { { p0, name, 0 } };
        int n = 2;
        for (double b : beats)
            s.push_back ({ block (p0 + (juce::int64) ((b - x) * kRate)), juce::String (n++), 1 });
        return s;
    };
    std::vector<Spoken> spoken;
    for (const auto& part : { bar (2.0, "verse", { 2.5, 3.0, 3.5 }), bar (6.0, "chorus", { 6.5, 7.0, 7.5 }),
                              bar (9.5, "bridge", { 9.875, 10.25, 10.625 }) })
        spoken.insert (spoken.end(), part.begin(), part.end());
    const auto expected = expectedSignal (spoken, english, guide.size());
    for (size_t i = 0; i < guide.size(); ++i)
        ASSERT_NEAR (guide[i], expected[i], 1e-5f) << "sample " << i;

    // Another language after the first pass loads at once; the next announcement speaks it.
    transport ("STOP");
    send (message ("SET_CUE_LANGUAGE", { { "idioma", "es" } }));
    ASSERT_TRUE (pumpUntil ([&] { return voices().at ("verse").getNumSamples() != english.at ("verse").getNumSamples(); }, 20000));
    const auto spanish = voices();
    send (message ("SET_SECTION_ANNOUNCE_FULLBAR", { { "enabled", false } }));
    pumpFor (30);
    device->clearCaptured();
    transport ("PLAY");
    device->step ((int) (2.5 * kRate / kBlock));
    const auto again = channel (kGuideChannel);
    const auto expectedAgain = expectedSignal ({ { block (88200), "verse", 0 } }, spanish, again.size());
    for (size_t i = 0; i < again.size(); ++i)
        ASSERT_NEAR (again[i], expectedAgain[i], 1e-5f) << "sample " << i;
}

TEST_F (GuideEndToEnd, ACountInAndAStandaloneCountSpeakTheirNumbersFromTheLibraryAndTheGuideFollowsTheHandOff)
{
    loadSong();
    ASSERT_TRUE (pumpUntil ([&] { return engine().getCounts().hasCountVoices(); }, 20000));
    const auto spanish = voices();
    device->step (2);
    device->clearCaptured();
    transport ("PLAY", { { "fromStart", true }, { "countInBpm", 240.0 }, { "countInBars", 1 } });
    ASSERT_EQ (engine().getTransportState(), 1) << "the music waits for the count";
    const auto total = engine().getCounts().source().totalSamples.load();
    ASSERT_EQ (total, 44100);
    const auto beats = engine().getCounts().source().getBeats();
    device->step ((int) ((total + 2.2 * kRate) / kBlock));
    const auto count = channel (0);
    const auto guide = channel (kGuideChannel);

    EXPECT_GE (expectSpokenBeats (count, 0, beats, spanish), 4);

    // The guide starts with the music on the hand-off sample: silent before, the verse after.
    for (juce::int64 i = 0; i < total; ++i)
        ASSERT_EQ (guide[(size_t) i], 0.0f) << i;
    const juce::int64 firstBlock = kBlock - total % kBlock;   // the guide's first block ends with the device's
    const auto at = total + firstBlock + (88200 - firstBlock) / kBlock * kBlock;
    const auto expected = expectedSignal ({ { at, "verse", 0 } }, spanish, guide.size());
    for (size_t i = 0; i < guide.size(); ++i)
        ASSERT_NEAR (guide[i], expected[i], 1e-5f) << "sample " << i;

    // A standalone count speaks too.
    transport ("STOP");
    device->step (2);
    device->clearCaptured();
    send (message ("START_COUNT_IN", { { "bpm", 240.0 }, { "numerator", 4 }, { "denominator", 4 }, { "sectionKey", "verse" } }));
    pumpFor (40);
    const auto standalone = engine().getCounts().source().getBeats();
    device->step ((int) (2.6 * kRate / kBlock));
    const auto counted = channel (0);
    ASSERT_FALSE (standalone.empty());
    // the count starts at the beginning of a block after the command: find which
    const auto& first = standalone.front();
    ASSERT_EQ (spanish.count (first.key), size_t (1)) << first.key;
    juce::int64 origin = -1;
    for (juce::int64 s = 0; s < 40 * kBlock && origin < 0; s += kBlock)
        if (fitVoice (counted, s + first.trigger, spanish.at (first.key), 1500).second < 0.01) origin = s;
    ASSERT_GE (origin, 0) << "START_COUNT_IN spoke nothing from the library";
    EXPECT_GE (expectSpokenBeats (counted, origin, standalone, spanish), 4);
}

TEST_F (GuideEndToEnd, ACountInFromTheTopWithNoSectionNamedSpeaksTheSongsFirstSectionPastItsCountInSection)
{
    loadSong();
    ASSERT_TRUE (pumpUntil ([&] { return engine().getCounts().hasCountVoices(); }, 20000));
    const auto spanish = voices();
    // One bar of 4/4 at 240 bpm: its beats 11,025 samples apart from the count's first sample;
    // the first one names the section the count leads into, the others count 2, 3 and 4.
    auto countIn = [&]
    {
        device->step (2);
        device->clearCaptured();
        transport ("PLAY", { { "fromStart", true }, { "countInBpm", 240.0 }, { "countInBars", 1 } });
        device->step ((int) (1.2 * kRate / kBlock));
        const auto count = channel (0);
        transport ("STOP");
        return count;
    };
    auto expectSpoken = [&] (const std::vector<float>& count, const char* first)
    {
        const char* keys[] = { first, "2", "3", "4" };
        for (int b = 0; b < 4; ++b)
        {
            const auto [g, residual] = fitVoice (count, b * 11025, spanish.at (keys[b]), 1500);
            EXPECT_GT (g, 0.1) << keys[b];
            EXPECT_LT (residual, 0.01) << keys[b];
        }
        EXPECT_GT (fitVoice (count, 0, spanish.at ("1"), 1500).second, 0.1) << "the bar's first beat said one";
    };
    expectSpoken (countIn(), "intro");

    // A song map that opens with its own count-in section counts into the section after it.
    juce::Array<juce::var> withCount;
    withCount.add (message ("", { { "name", " Cuenta Inicial " }, { "type", "intro" }, { "startTime", 0.0 } }));
    withCount.add (message ("", { { "name", "Chorus" }, { "type", "chorus" }, { "startTime", 2.0 } }));
    send (message ("UPDATE_SECTIONS", { { "sections", withCount } }));
    pumpFor (30);
    expectSpoken (countIn(), "chorus");
}

TEST_F (GuideEndToEnd, QueuedJumpsLoopsAndRecordedIndicationsSoundOnTheirScheduleWithTheFade)
{
    loadSong();
    ASSERT_TRUE (pumpUntil ([&] { return engine().getCounts().hasCountVoices(); }, 20000));
    const auto spanish = voices();

    // A recording in the library's "indications" folder, found by its id.
    const auto recording = corvantix::storage::getRoot().getChildFile ("indications/ind1.wav");
    writeConstantWav (recording, 0.25f, (int) kRate, kRate);
    send (message ("CHECK_INDICATION_AUDIO", { { "id", "q1" }, { "indicationIds", juce::Array<juce::var> { "ind1", "", "../ind1", "missing" } } }));
    const auto status = events ("INDICATION_AUDIO_STATUS");
    ASSERT_EQ (status.size(), size_t (1));
    EXPECT_EQ (status[0]["id"].toString(), "q1");
    ASSERT_EQ (status[0]["encontradas"].size(), 1);
    EXPECT_EQ (status[0]["encontradas"][0]["path"].toString(), recording.getFullPathName());

    send (message ("LOAD_INDICATION_TO_RAM", { { "indicationId", "ind1" }, { "filePath", "/elsewhere/ind1.wav" } }));
    const auto indication = engine().getSpokenGuide().source().getIndicationBuffer ("ind1");
    ASSERT_NE (indication, nullptr);
    send (juce::JSON::parse (R"({"action":"SET_INDICATION_SCHEDULE","schedule":[
        {"markerId":"m1","indicationId":"ind1","playbackPositionSec":1.0,"truncateAtSec":1.5}]})"));
    send (message ("UPDATE_GUIDE_STATE", { { "queuedSection", "Bridge" } }));
    pumpFor (30);

    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    device->step ((int) (3.0 * kRate / kBlock));
    send (message ("UPDATE_GUIDE_STATE", { { "looping", true } }));
    pumpFor (30);
    device->step ((int) (3.5 * kRate / kBlock));
    send (message ("UPDATE_GUIDE_STATE"));
    send (juce::JSON::parse (R"({"action":"SET_INDICATION_SCHEDULE_AL_SALTAR","destinoSec":1.0,"schedule":[
        {"markerId":"m2","indicationId":"ind1","playbackPositionSec":1.2}]})"));
    transport ("SET_BOUNDARY_SEEK_SA", { { "triggerTime", 7.0 }, { "targetPosition", 1.0 }, { "active", true } });
    pumpFor (30);
    device->step ((int) (1.5 * kRate / kBlock) + (int) (1.0 * kRate / kBlock));
    const auto guide = channel (kGuideChannel);

    std::vector<float> expected (guide.size(), 0.0f);
    auto add = [&] (juce::int64 at, const juce::AudioBuffer<float>& b, juce::int64 until, std::function<float (juce::int64)> gain)
    {
        for (juce::int64 i = 0; i < b.getNumSamples() && at + i < until && at + i < (juce::int64) expected.size(); ++i)
            expected[(size_t) (at + i)] += b.getSample (0, (int) i) * (gain ? gain (at + i) : 1.0f);
    };
    const juce::int64 end = (juce::int64) expected.size();
    // the indication at 1.0 s, cut at 1.5 s after a 30 ms fade (song time = captured sample here)
    add (block (44100), *indication, end, [] (juce::int64 p)
    {
        const double t = (double) p / kRate;
        return (float) juce::jlimit (0.0, 1.0, 1.0 - (t - 1.47) / 0.03);
    });
    add (block (88200), spanish.at ("bridge"), end, {});   // the queued section instead of the verse
    add (block (264600), spanish.at ("verse"), end, {});   // looping: the chorus's point names the verse again
    // the jump at 7.0 s lands at 1.0 s: the guide restarts there in the same block, and the jump's
    // schedule plays its indication at 1.2 s; the verse is announced again at 2.0 s
    const juce::int64 landed = block (308700);
    add (landed + (52920 - 44100) / kBlock * kBlock, *indication, end, {});
    add (landed + (88200 - 44100) / kBlock * kBlock, spanish.at ("verse"), end, {});
    for (size_t i = 0; i < guide.size(); ++i)
        ASSERT_NEAR (guide[i], expected[i], 2e-3f) << "sample " << i << " (" << (double) i / kRate << " s)";
}

TEST_F (GuideEndToEnd, APreludeSpeaksItsRecordedIndicationBeforeTheCountAndTheGuideSkipsItsMarkerOnce)
{
    loadSong();
    ASSERT_TRUE (pumpUntil ([&] { return engine().getCounts().hasCountVoices(); }, 20000));
    const auto spanish = voices();
    writeConstantWav (corvantix::storage::getRoot().getChildFile ("indications/ind1.wav"), 0.25f, (int) (kRate / 2), kRate);
    send (message ("LOAD_INDICATION_TO_RAM", { { "indicationId", "ind1" }, { "filePath", "/elsewhere/ind1.wav" } }));
    const auto indication = engine().getSpokenGuide().source().getIndicationBuffer ("ind1");
    ASSERT_NE (indication, nullptr);
    send (juce::JSON::parse (R"({"action":"SET_INDICATION_SCHEDULE","schedule":[
        {"markerId":"m1","indicationId":"ind1","playbackPositionSec":1.0}]})"));
    // The missing one is skipped; the one in memory is armed with its marker.
    send (juce::JSON::parse (R"({"action":"ARM_COUNT_PRELUDE","indicationIds":["missing","ind1"],"markerIds":["","m1"],"gapSeconds":0.1})"));
    pumpFor (30);

    device->step (2);
    device->clearCaptured();
    transport ("PLAY", { { "fromStart", true }, { "countInBpm", 240.0 }, { "countInBars", 1 } });
    const auto total = engine().getCounts().source().totalSamples.load();
    ASSERT_EQ (total, 44100);
    const auto beats = engine().getCounts().source().getBeats();
    const juce::int64 length = indication->getNumSamples(), gap = 4410, prelude = length + gap;
    device->step ((int) ((prelude + total + 2.0 * kRate) / kBlock));
    const auto count = channel (0);
    const auto guide = channel (kGuideChannel);
    ASSERT_GT ((juce::int64) count.size(), prelude + total + kRate);

    // The recording first, then its gap, then the count's spoken numbers shifted by both.
    int loud = 0;
    for (juce::int64 i = 0; i < length; ++i)
        loud += std::abs (count[(size_t) i]) > 0.05f ? 1 : 0;
    EXPECT_GT (loud, length * 9 / 10);
    for (juce::int64 i = length + 8; i < prelude - 8; ++i)
        ASSERT_EQ (count[(size_t) i], 0.0f) << "gap sample " << i;
    EXPECT_GE (expectSpokenBeats (count, prelude, beats, spanish), 4);

    // The music starts after prelude and count; the guide does not repeat the indication at 1 s.
    const auto songAt = [&] (double s) { return prelude + total + (juce::int64) (s * kRate); };
    for (auto i = songAt (0.95); i < songAt (1.6); ++i)
        ASSERT_EQ (guide[(size_t) i], 0.0f) << "guide sample " << i;

    // Only once: the next pass speaks it on its marker.
    transport ("STOP");
    device->step (2);
    device->clearCaptured();
    transport ("PLAY", { { "fromStart", true } });
    const auto secondCount = (size_t) engine().getCounts().source().totalSamples.load();
    device->step ((int) ((double) secondCount / kBlock + 1.8 * kRate / kBlock));
    const auto again = channel (kGuideChannel);
    int heard = 0;
    for (auto i = secondCount + (size_t) (1.05 * kRate); i < secondCount + (size_t) (1.45 * kRate) && i < again.size(); ++i)
        heard += std::abs (again[i]) > 0.05f ? 1 : 0;
    EXPECT_GT (heard, (int) (0.3 * kRate));
}

} // namespace guideendtoend
