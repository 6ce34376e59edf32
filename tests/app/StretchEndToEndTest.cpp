#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/BuildKind.h"
#include "tests/support/BurstCentres.h"
#include "tests/support/ProcessorWait.h"
#include "tests/support/RealtimeAsOnStage.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"
#include "tests/app/StuckDisk.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "engine/loading/CompressedTrackSource.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "engine/stretch/StreamingPlanners.h"
#include "platform/linux/RealtimeThreads.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <optional>
#include <thread>

namespace stretchendtoend
{

// Tempo changes driven only by bridge messages, proven from the virtual device's captured
// samples. The stem is a click train at the song's own tempo: a 3 ms burst on every beat.
namespace
{
constexpr int kBlock = 256;
constexpr double kRate = 44100;
constexpr double kFirstClick = 0.25, kBeat = 0.5;   // 120 bpm
constexpr int kClicks = 12;
constexpr double kSeconds = kFirstClick + kBeat * kClicks;

using maintest::message;

bool writeClickTrain (const juce::File& f, bool flac = false, double rate = kRate)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    const int frames = (int) (kSeconds * rate);
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    for (int k = 0; k < kClicks; ++k)
    {
        const int at = (int) std::lround ((kFirstClick + kBeat * k) * rate);
        for (int i = 0; i < (int) (0.003 * rate) && at + i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, at + i, 0.8f * (float) std::sin (2 * M_PI * 2000.0 * i / rate + 1.0));
    }
    std::unique_ptr<juce::AudioFormat> format (flac ? (juce::AudioFormat*) new juce::FlacAudioFormat() : new juce::WavAudioFormat());
    std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer (b, 0, frames);
}

constexpr double kBurstCentre = 0.0015;

struct PracticeLoopCase { int tracks; double razon; double semitonos; };

bool writeSteppedTone (const juce::File& f, int onlyChannel = -1);

class StretchEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtual8Setup (44100, kBlock));
        corvantix::modo_recordado::guardar ("player");
        start();
    }

    void start()
    {
        main = std::make_unique<MainComponent>();
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && ! events ("BACKEND_READY").empty(); }));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        engine().getRouter().setBusRouting ("keys", 2, true);
    }

    void stopProgram()
    {
        main->joinEngineStart();
        main.reset();
    }

    /** Milliseconds the program took to quit. */
    double stopProgramTimed()
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        stopProgram();
        return juce::Time::getMillisecondCounterHiRes() - started;
    }

    void TearDown() override
    {
        if (main != nullptr)
            stopProgram();
        corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    juce::StringArray debugLines() const
    {
        juce::StringArray out;
        for (const auto& e : events ("DEBUG_LOG")) out.add (e["message"].toString());
        return out;
    }

    juce::File songFolder() const { return corvantix::storage::getRoot().getChildFile ("Songs/st1"); }

    void loadSong (bool flac = false)
    {
        const auto file = songFolder().getChildFile (flac ? "train.flac" : "train.wav");
        if (! file.existsAsFile())
        {
            ASSERT_TRUE (writeClickTrain (file, flac));
        }
        loadStems ("st1", { { "train", file, "KEYS_2" } });
    }

    struct Stem { const char* id; juce::File file; const char* type; };
    /** "LOAD_SONG" of these stems as the page sends it, with the count-in off. */
    void loadStems (const juce::String& songId, const std::vector<Stem>& stems, double leadPadSec = 0.0)
    {
        sendLoad (songId, stems, leadPadSec);
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
        send (message ("SET_COUNT_IN", { { "enabled", false } }));
        pumpFor (20);
    }

    /** A practice change ("ESTIRAR_EN_VIVO") as the page sends it, waited for until the program
        reports it made (the readers of the tracks it moves open off the message thread). */
    void sendPractice (const juce::var& change)
    {
        auto made = [&] {
            int n = 0;
            for (const auto& line : debugLines())
                n += line.startsWith ("[PRACTICA-VIVO] razon=") ? 1 : 0;
            return n;
        };
        const int before = made();
        send (change);
        pumpUntil ([&] { return made() > before; }, 10000);
    }

    /** The "LOAD_SONG" alone, the events cleared before it. */
    void sendLoad (const juce::String& songId, const std::vector<Stem>& stems, double leadPadSec = 0.0)
    {
        juce::Array<juce::var> tracks;
        for (const auto& stem : stems)
        {
            auto* t = new juce::DynamicObject();
            t->setProperty ("id", stem.id);
            t->setProperty ("name", stem.id);
            t->setProperty ("url", stem.file.getFullPathName());
            t->setProperty ("instrumentType", stem.type);
            tracks.add (juce::var (t));
        }
        main->getWebBrowser().clearEmittedEvents();
        auto load = message ("LOAD_SONG", { { "songId", songId }, { "name", songId }, { "tracks", tracks }, { "bpm", 120.0 }, { "duration", kSeconds } });
        if (leadPadSec > 0)
            load.getDynamicObject()->setProperty ("audioLeadPadSec", leadPadSec);
        send (load);
    }

    bool completed (int job) const
    {
        for (const auto& e : events ("STRETCH_COMPLETE"))
            if ((int) e["trabajo"] == job) return true;
        return false;
    }

    void apply (double bpm, float semitones, int job)
    {
        send (message ("APPLY_STRETCH", { { "bpm", bpm }, { "semitones", semitones }, { "trabajo", job } }));
    }

    void transport (const juce::String& command, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    {
        auto m = message ("TRANSPORT_CONTROL", keys);
        m.getDynamicObject()->setProperty ("command", command);
        send (m);
        pumpFor (30);
        // The engine's tick has seen the change (it sets the audio-active flag the requests test).
        const auto ticks = engine().getTickCount();
        pumpUntil ([&] { return engine().getTickCount() >= ticks + 2; });
    }

    /** A practice song of one stepped tone (see writeSteppedTone) put at speed and key; its
        real-time track, or nullptr. */
    corvantix::stretch::PracticeStretchSource* practiceTone (const juce::String& songId, double razon, double semitonos)
    {
        const auto tone = corvantix::storage::getRoot().getChildFile ("Songs/" + songId + "/tone.wav");
        if (! tone.existsAsFile() && ! writeSteppedTone (tone))
            return nullptr;
        loadStems (songId, { { "tone", tone, "KEYS_2" } });
        sendPractice (message ("ESTIRAR_EN_VIVO", { { "songId", songId }, { "razon", razon }, { "semitonos", semitonos } }));
        return dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("tone")->source.get());
    }

    /** Eight-track practice loop on the device's clock (see its definition). */
    void practiceLoopTurnsTenTimes (const PracticeLoopCase& c);

    /** The practice copy of a steady tone of `seconds`, loaded as the console loads it. */
    void loadPracticeTone (const juce::String& songId, double seconds);
    /** The device on its own clock from the start of play. */
    void playOnTheDevicesClock()
    {
        device->clearCaptured();
        device->setPace (corvantix::platform::VirtualAudioDevice::Pace::realTime);
        pumpFor (50);
        transport ("PLAY");
    }
    size_t capturedFrames() const { return (size_t) device->getNumCapturedFrames(); }
    /** Turns the message loop until the device on its own clock has played `seconds` more. */
    bool waitFrames (double seconds)
    {
        const auto until = capturedFrames() + (size_t) (seconds * kRate);
        return pumpUntil ([&] { return capturedFrames() >= until; }, 30000);
    }
    /** Stops and goes back to the stepped device; the capture of the tone's pair up to now. */
    std::vector<float> stopOnTheDevicesClock (size_t& until)
    {
        until = capturedFrames();
        transport ("STOP");
        device->setPace (corvantix::platform::VirtualAudioDevice::Pace::stepped);
        return device->getCaptured()[2];
    }

    /** A practice song of one stepped tone behind half a second of lead pad, at 0.8; its real-time track. */
    corvantix::stretch::PracticeStretchSource* leadPadPractice (const juce::String& songId)
    {
        const auto tone = corvantix::storage::getRoot().getChildFile ("Songs/" + songId + "/tone.wav");
        if (! writeSteppedTone (tone))
            return nullptr;
        loadStems (songId, { { "tone", tone, "KEYS_2" } }, 0.5);
        sendPractice (message ("ESTIRAR_EN_VIVO", { { "songId", songId }, { "razon", 0.8 }, { "semitonos", 0.0 } }));
        return dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("tone")->source.get());
    }

    /** Steps the device for about `seconds`, each block once the track holds it: the callback only
        reads the rings, so the test paces the stepped device to the workers. */
    void playPaced (corvantix::stretch::PracticeStretchSource& live, double seconds)
    {
        for (int b = 0; b < (int) (seconds * kRate / kBlock); ++b)
        {
            for (int spin = 0; spin < 2000 && ! live.isFilledAhead (kBlock); ++spin)
                juce::Thread::sleep (1);
            device->step (1);
        }
    }

    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
};
} // namespace

TEST_F (StretchEndToEnd, AStretchedSongPlaysItsBeatsWhereTheNewTempoPutsThemAndASecondApplyUsesTheCache)
{
    loadSong();
    apply (132.0, 0.0f, 7);
    ASSERT_TRUE (pumpUntil ([&] { return completed (7); }, 30000));
    EXPECT_EQ (events ("STRETCH_STARTED").size(), 1u);
    ASSERT_FALSE (events ("STRETCH_PROGRESS").empty());
    EXPECT_EQ ((int) events ("STRETCH_PROGRESS").back()["percent"], 100);
    EXPECT_EQ (events ("STRETCH_COMPLETE").back()["songId"].toString(), "st1");
    EXPECT_TRUE (engine().getTempoKey().isPreStretched());
    EXPECT_NEAR (engine().getCurrentBpm(), 132.0, 1e-9);
    const auto cacheFile = songFolder().getChildFile ("stretched/train_110000_0_44100_v8.flac");
    EXPECT_TRUE (cacheFile.existsAsFile());
    EXPECT_TRUE (cacheFile.getSiblingFile (cacheFile.getFileName() + ".fuente").existsAsFile());
    EXPECT_TRUE (debugLines().joinIntoString ("\n").contains ("render=1 cache=0"));

    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    const int blocks = (int) (kSeconds / 1.1 * kRate / kBlock) - 4;
    device->step (blocks);
    const auto found = burstCentres (device->getCaptured()[2]);
    ASSERT_GE (found.size(), (size_t) kClicks - 1);
    for (size_t k = 0; k < found.size(); ++k)
        EXPECT_NEAR (found[k], (kFirstClick + kBurstCentre + kBeat * (double) k) / 1.1 * kRate, 44.1) << "beat " << k;
    transport ("STOP");

    // A live tempo over the renders would leave the click on another tempo than the music: the
    // engine keeps the rendered one.
    send (message ("SET_BPM", { { "bpm", 150.0 } }));
    pumpFor (20);
    EXPECT_NEAR (engine().getCurrentBpm(), 132.0, 1e-9);
    device->clearCaptured();
    transport ("PLAY");
    device->step (blocks);
    const auto again = burstCentres (device->getCaptured()[2]);
    ASSERT_GE (again.size(), (size_t) kClicks - 1);
    for (size_t k = 0; k < again.size(); ++k)
        EXPECT_NEAR (again[k], (kFirstClick + kBurstCentre + kBeat * (double) k) / 1.1 * kRate, 44.1) << "beat " << k;
    transport ("STOP");

    // Again after a restart: the render is taken from the cache on disk.
    stopProgram();
    start();
    loadSong();
    apply (132.0, 0.0f, 8);
    ASSERT_TRUE (pumpUntil ([&] { return completed (8); }, 30000));
    EXPECT_TRUE (debugLines().joinIntoString ("\n").contains ("render=0 cache=1"));
}

// Plays the song from the start for its stretched length and checks every beat lands where
// the ratio puts it. The stepped device is paced so a streamed track's read-ahead keeps up.
#define EXPECT_BEATS_AT_RATIO(ratio)                                                                   \
    do {                                                                                               \
        device->step (2);                                                                              \
        device->clearCaptured();                                                                       \
        transport ("PLAY");                                                                            \
        const int blocks_ = (int) (kSeconds / (ratio) * kRate / kBlock) - 4;                           \
        for (int b_ = 0; b_ < blocks_; ++b_) { device->step (1); if (b_ % 4 == 0) juce::Thread::sleep (1); } \
        const auto found_ = burstCentres (device->getCaptured()[2]);                                   \
        EXPECT_GE (found_.size(), (size_t) kClicks - 1);                                               \
        for (size_t k_ = 0; k_ < found_.size(); ++k_)                                                  \
            EXPECT_NEAR (found_[k_], (kFirstClick + kBurstCentre + kBeat * (double) k_) / (ratio) * kRate, 44.1) << "beat " << k_; \
        transport ("STOP");                                                                            \
    } while (false)

TEST_F (StretchEndToEnd, WithRoomOnlyForOneTrackAtATimeTheJobTricklesAndWithLessItIsRefused)
{
    loadSong();
    // Room for the worker's own buffers above the reserve, not for the song's renders as well.
    std::atomic<juce::int64> available { corvantix::streaming::kReservaMinima + 16 * 1048576 + 262144 };
    engine().getAvailableMemory().setSource ([&] { return available.load(); });
    apply (132.0, 0.0f, 21);
    ASSERT_TRUE (pumpUntil ([&] { return completed (21); }, 30000));
    const auto log = debugLines().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("[ADMISSION] APPLY_STRETCH entra en modo GOTEO")) << log;
    EXPECT_TRUE (log.contains (" modo=GOTEO fmt=int16:0/float32:0/goteo:1/disco:0/keep:0")) << log;
    EXPECT_TRUE (log.contains (juce::String::fromUTF8 ("[STRETCH-PERF] goteo trk=train instalado (int16 del cach\xc3\xa9)")));
    EXPECT_EQ (events ("STRETCH_COMPLETE").back()["songId"].toString(), "st1");
    EXPECT_TRUE (engine().getTempoKey().isPreStretched());
    EXPECT_BEATS_AT_RATIO (1.1);

    // Not even one track's work fits: refused, and nothing changes.
    available = 100 * 1048576;
    const auto started = events ("STRETCH_STARTED").size();
    apply (110.0, 0.0f, 22);
    pumpFor (30);
    ASSERT_FALSE (events ("STRETCH_REJECTED").empty());
    EXPECT_EQ (events ("STRETCH_REJECTED").back()["reason"].toString(), "lowMemory");
    EXPECT_EQ (events ("STRETCH_STARTED").size(), started);
    EXPECT_TRUE (debugLines().joinIntoString ("\n").contains ("[ADMISSION] APPLY_STRETCH rechazado por memoria"));
    EXPECT_NEAR (engine().getCurrentBpm(), 132.0, 1e-9);
    engine().getAvailableMemory().setSource ({});
}

TEST_F (StretchEndToEnd, WithoutRoomEvenToTrickleTheParkedNextSongMakesRoom)
{
    loadSong();
    auto* t = new juce::DynamicObject();
    t->setProperty ("id", "nx_train");
    t->setProperty ("name", "train");
    t->setProperty ("url", songFolder().getChildFile ("train.wav").getFullPathName());
    t->setProperty ("instrumentType", "KEYS_2");
    send (message ("PRELOAD_SONG", { { "songId", "nx" }, { "bpm", 120.0 }, { "tracks", juce::Array<juce::var> { juce::var (t) } },
                                     { "durationSec", kSeconds } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    ASSERT_NE (engine().getPreload().getPreloadedSession(), nullptr);

    // Too little memory while the next song is parked, plenty once it is gone.
    engine().getAvailableMemory().setSource ([this] {
        return engine().getPreload().getPreloadedSession() != nullptr ? (juce::int64) 100 * 1048576 : (juce::int64) 8 << 30;
    });
    apply (132.0, 0.0f, 71);
    ASSERT_TRUE (pumpUntil ([&] { return completed (71); }, 30000));
    EXPECT_EQ (engine().getPreload().getPreloadedSession(), nullptr);
    ASSERT_FALSE (events ("PRELOAD_EVICTED").empty());
    EXPECT_EQ (events ("PRELOAD_EVICTED").back()["reason"].toString(), "apply-stretch-needs-room");
    const auto log = debugLines().joinIntoString ("\n");
    EXPECT_TRUE (log.contains (juce::String::fromUTF8 ("[ADMISSION] APPLY_STRETCH no entra ni en goteo (avail=100MB) \xe2\x86\x92 desalojo el preload estacionado y re-mido")));
    EXPECT_TRUE (log.contains ("[ADMISSION] APPLY_STRETCH re-medido tras desalojo | avail=8192MB")) << log;
    EXPECT_TRUE (events ("STRETCH_REJECTED").empty());
    EXPECT_TRUE (engine().getTempoKey().isPreStretched());
    engine().getAvailableMemory().setSource ({});
}

TEST_F (StretchEndToEnd, AStreamedSongIsReArmedOverItsCacheFileAndStreamsItsOriginalOnTheWayBack)
{
    loadSong (true);
    auto compressed = [&] { return dynamic_cast<CompressedTrackSource*> (engine().getSong().getTracks().at ("train")->source.get()); };
    ASSERT_NE (compressed(), nullptr) << "a local FLAC stem plays from its compressed body";
    apply (132.0, 0.0f, 31);
    ASSERT_TRUE (pumpUntil ([&] { return completed (31); }, 30000));
    const auto log = debugLines().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("fmt=int16:0/float32:0/goteo:0/disco:1/keep:0")) << log;
    EXPECT_TRUE (log.contains ("[E3.5] aplicar: comprimida | ")) << log;
    const auto* render = compressed();
    ASSERT_NE (render, nullptr) << "the render streams from the cache like the original did";
    EXPECT_EQ (render->getTotalLength(), (juce::int64) std::ceil ((double) (juce::int64) (kSeconds * kRate) / 1.1));
    EXPECT_BEATS_AT_RATIO (1.1);

    apply (120.0, 0.0f, 32);
    ASSERT_TRUE (pumpUntil ([&] { return completed (32); }, 30000));
    EXPECT_EQ (events ("STRETCH_COMPLETE").back()["songId"].toString(), "bypass");
    const auto* original = compressed();
    ASSERT_NE (original, nullptr);
    EXPECT_EQ (original->getTotalLength(), (juce::int64) (kSeconds * kRate));
    EXPECT_BEATS_AT_RATIO (1.0);
}

TEST_F (StretchEndToEnd, AStemAtAnotherRateIsStretchedAtTheSongsRateAndComesBackAtIt)
{
    // The song's rate comes from its first stem; the bass stem is at 48 kHz and plays converted.
    const auto train = songFolder().getChildFile ("train.wav"), other = songFolder().getChildFile ("bass48.wav");
    ASSERT_TRUE (writeClickTrain (train));
    ASSERT_TRUE (writeClickTrain (other, false, 48000.0));
    engine().getRouter().setBusRouting ("bass", 4, true);
    loadStems ("st1", { { "a_train", train, "KEYS_2" }, { "b_bass", other, "BASS" } });

    auto beatsOn = [&] (int channel, double ratio) {
        device->step (2);
        device->clearCaptured();
        transport ("PLAY");
        device->step ((int) (kSeconds / ratio * kRate / kBlock) - 4);
        const auto found = burstCentres (device->getCaptured()[(size_t) channel]);
        EXPECT_GE (found.size(), (size_t) kClicks - 1) << "channel " << channel;
        for (size_t k = 0; k < found.size(); ++k)
            EXPECT_NEAR (found[k], (kFirstClick + kBurstCentre + kBeat * (double) k) / ratio * kRate, 44.1) << "channel " << channel << " beat " << k;
        transport ("STOP");
    };
    apply (132.0, 0.0f, 51);
    ASSERT_TRUE (pumpUntil ([&] { return completed (51); }, 30000));
    EXPECT_TRUE (events ("STRETCH_REJECTED").empty());
    beatsOn (2, 1.1);
    beatsOn (4, 1.1);
    apply (120.0, 0.0f, 52);
    ASSERT_TRUE (pumpUntil ([&] { return completed (52); }, 30000));
    beatsOn (2, 1.0);
    beatsOn (4, 1.0);
}

TEST_F (StretchEndToEnd, ATransposedJobAtTheOwnTempoGivesATrackThatKeepsItsPitchItsOriginalBack)
{
    const auto train = songFolder().getChildFile ("train.wav"), drums = songFolder().getChildFile ("drums.wav");
    ASSERT_TRUE (writeClickTrain (train));
    ASSERT_TRUE (writeClickTrain (drums));
    engine().getRouter().setBusRouting ("drums", 4, true);
    loadStems ("st1", { { "train", train, "KEYS_2" }, { "drums", drums, "DRUMS" } });
    apply (132.0, 0.0f, 61);
    ASSERT_TRUE (pumpUntil ([&] { return completed (61); }, 30000));
    // The own tempo, three semitones up: the drums need no render but play the 132 bpm one.
    apply (120.0, 3.0f, 62);
    ASSERT_TRUE (pumpUntil ([&] { return completed (62); }, 30000));
    EXPECT_TRUE (events ("STRETCH_REJECTED").empty());
    EXPECT_TRUE (debugLines().joinIntoString ("\n").contains (juce::String::fromUTF8 ("trk=drums NO-OP (r=1, st=0) \xe2\x86\x92 original del disco")));
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    device->step ((int) (kSeconds * kRate / kBlock) - 4);
    const auto found = burstCentres (device->getCaptured()[4]);
    ASSERT_GE (found.size(), (size_t) kClicks - 1);
    for (size_t k = 0; k < found.size(); ++k)
        EXPECT_NEAR (found[k], (kFirstClick + kBurstCentre + kBeat * (double) k) * kRate, 4.0) << "beat " << k;   // its own samples
    transport ("STOP");
}

TEST_F (StretchEndToEnd, AfterAPreloadsActivationTracksUnpitchedByTypeOrNameKeepTheirKeyInATransposedJob)
{
    struct Track { const char* id; const char* name; const char* type; };
    const Track stems[] = { { "keys", "Keys", "KEYS_2" }, { "sfx", "SFX", "KEYS" }, { "guia", "Gu\xC3\xAD" "a", "" }, { "loop", "Ritmo", "LOOP" } };
    juce::Array<juce::var> tracks;
    for (const auto& t : stems)
    {
        const auto file = songFolder().getChildFile (juce::String (t.id) + ".wav");
        ASSERT_TRUE (writeClickTrain (file));
        tracks.add (message ("", { { "id", t.id }, { "name", juce::String::fromUTF8 (t.name) }, { "url", file.getFullPathName() },
                                   { "instrumentType", t.type } }));
    }
    send (message ("PRELOAD_SONG", { { "songId", "st1" }, { "bpm", 120.0 }, { "tracks", tracks }, { "durationSec", kSeconds } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    send (message ("ACTIVATE_PRELOADED", { { "songId", "st1" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));

    // The own tempo, two semitones up: only the keys are rendered.
    apply (120.0, 2.0f, 71);
    ASSERT_TRUE (pumpUntil ([&] { return completed (71); }, 30000));
    const auto log = debugLines().joinIntoString ("\n");
    for (const auto* id : { "sfx", "guia", "loop" })
        EXPECT_TRUE (log.contains ("trk=" + juce::String (id) + juce::String::fromUTF8 (" NO-OP (r=1, st=0)"))) << id;
    EXPECT_FALSE (log.contains (juce::String::fromUTF8 ("trk=keys NO-OP")));
}

/** The page was told once that job's render of the song's one track has no cache file, and why. */
#define EXPECT_CACHE_MISSING(job, reason)                                                         \
    do {                                                                                          \
        ASSERT_EQ (events ("STRETCH_CACHE_MISSING").size(), 1u);                                  \
        const auto missing_ = events ("STRETCH_CACHE_MISSING").back();                            \
        EXPECT_EQ (missing_["songId"].toString(), "st1");                                         \
        EXPECT_EQ ((int) missing_["trabajo"], job);                                               \
        EXPECT_EQ (juce::JSON::toString (missing_["trackIds"], true), "[\"train\"]");            \
        EXPECT_EQ (missing_["reason"].toString(), reason);                                        \
    } while (false)

TEST_F (StretchEndToEnd, AFullDiskLeavesNoCacheEntryAndTheSongPlaysStretchedFromMemory)
{
    loadSong();
    // No room for more than 16 KiB in any file: the render's writes fail the way a full
    // disk makes them fail (the signal that would end the process is ignored, as a full disk sends none).
    const auto stretched = songFolder().getChildFile ("stretched");
    const auto previous = signal (SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 16384;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &tight), 0);
    apply (132.0, 0.0f, 41);
    const bool answered = pumpUntil ([&] { return completed (41); }, 30000);
    setrlimit (RLIMIT_FSIZE, &saved);
    signal (SIGXFSZ, previous);
    ASSERT_TRUE (answered);
    EXPECT_TRUE (debugLines().joinIntoString ("\n").contains ("[STRETCH-CACHE] WRITE FAILED"));
    EXPECT_FALSE (stretched.getChildFile ("train_110000_0_44100_v8.flac.tmp").exists());
    EXPECT_FALSE (stretched.getChildFile ("train_110000_0_44100_v8.flac").exists()) << "no half-written entry";
    EXPECT_TRUE (events ("STRETCH_REJECTED").empty());
    EXPECT_CACHE_MISSING (41, "sin-espacio");
    EXPECT_TRUE (engine().getTempoKey().isPreStretched());
    EXPECT_NEAR (engine().getCurrentBpm(), 132.0, 1e-9);
    EXPECT_BEATS_AT_RATIO (1.1);
}

TEST_F (StretchEndToEnd, ASongFolderThatCannotBeWrittenStillPlaysStretchedAndThePageIsToldTheCacheIsMissing)
{
    loadSong();
    const auto stretched = songFolder().getChildFile ("stretched");
    stretched.deleteRecursively();
    // The song's folder refuses new entries; root writes through any mode, so for root a file
    // stands where the cache folder would be made, which fails the same way.
    const bool root = geteuid() == 0;
    if (root)
        ASSERT_TRUE (stretched.replaceWithText ("not a folder"));
    else
        ASSERT_EQ (chmod (songFolder().getFullPathName().toRawUTF8(), 0555), 0);
    apply (132.0, 0.0f, 43);
    const bool answered = pumpUntil ([&] { return completed (43); }, 30000);
    if (root)
        stretched.deleteFile();
    else
        chmod (songFolder().getFullPathName().toRawUTF8(), 0755);
    ASSERT_TRUE (answered);
    const auto log = debugLines().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("[STRETCH-CACHE] WRITE FAILED")) << log;
    EXPECT_FALSE (log.contains ("[APPLY-STRETCH-REJECTED]")) << log;
    EXPECT_TRUE (events ("STRETCH_REJECTED").empty());
    EXPECT_CACHE_MISSING (43, "writeFailed");
    EXPECT_FALSE (stretched.getChildFile ("train_110000_0_44100_v8.flac").exists());
    EXPECT_TRUE (engine().getTempoKey().isPreStretched());
    EXPECT_NEAR (engine().getCurrentBpm(), 132.0, 1e-9);
    EXPECT_BEATS_AT_RATIO (1.1);
}

TEST_F (StretchEndToEnd, AJobThatEndsWhileTheSongPlaysIsInstalledAtTheSameSongMoment)
{
    loadSong();
    device->step (2);
    device->clearCaptured();
    apply (132.0, 0.0f, 1);
    transport ("PLAY");
    // Step the device a block at a time while the workers render; the install lands between blocks.
    juce::int64 installedAt = -1;
    for (int i = 0; i < 4000 && installedAt < 0; ++i)
    {
        device->step (1);
        pumpFor (2);
        if (completed (1))
            installedAt = (juce::int64) device->getCaptured()[2].size();
    }
    ASSERT_GT (installedAt, 0);
    const double momentSec = (double) installedAt / kRate;   // song time = transport time before the install
    ASSERT_LT (momentSec, kSeconds - 2.0) << "the machine rendered too slowly for this test's song";
    device->step ((int) ((kSeconds - momentSec) / 1.1 * kRate / kBlock) - 2);
    const auto ch = device->getCaptured()[2];
    for (double at : burstCentres (ch))
    {
        // Where the beat playing at that frame belongs: before the install at its own time,
        // after it at the moment of the install plus the rest at the new tempo.
        const double songTime = at < (double) installedAt ? at / kRate : momentSec + (at - (double) installedAt) / kRate * 1.1;
        const double beat = std::round ((songTime - kFirstClick - kBurstCentre) / kBeat);
        EXPECT_NEAR (songTime, kFirstClick + kBurstCentre + kBeat * beat, 0.0011) << "frame " << at;
    }
    EXPECT_EQ (events ("STRETCH_REJECTED").size(), 0u);
}

TEST_F (StretchEndToEnd, TheOwnTempoReturnsToTheOriginalAtTheSameMomentAndBadRequestsAreRefused)
{
    loadSong();
    apply (110.0, 2.0f, 3);
    ASSERT_TRUE (pumpUntil ([&] { return completed (3); }, 30000));
    EXPECT_TRUE (songFolder().getChildFile ("stretched/train_91667_2000_44100_v8.flac").existsAsFile());
    transport ("SEEK", { { "position", 2.0 } });
    apply (120.0, 0.0f, 4);
    ASSERT_TRUE (pumpUntil ([&] { return completed (4); }, 30000));
    EXPECT_EQ (events ("STRETCH_COMPLETE").back()["songId"].toString(), "bypass");
    EXPECT_FALSE (engine().getTempoKey().isPreStretched());
    EXPECT_NEAR (engine().getTransport().musicSongTime(), 2.0, 1.5 / kRate);   // within the sample the seek rounds to

    device->clearCaptured();
    transport ("RESUME");
    device->step ((int) (2.0 * kRate / kBlock));
    for (double at : burstCentres (device->getCaptured()[2]))
    {
        const double songTime = 2.0 + at / kRate - kBurstCentre;
        EXPECT_NEAR (songTime, kFirstClick + kBeat * std::round ((songTime - kFirstClick) / kBeat), 0.0002);
    }
    transport ("STOP");

    // Refused: each with its reason, nothing started.
    const auto started = events ("STRETCH_STARTED").size();
    apply (0.0, 0.0f, 10);
    apply (std::nan (""), 0.0f, 11);
    apply (1000.0, 0.0f, 12);
    apply (132.0, 40.0f, 13);
    pumpFor (50);
    const auto refused = events ("STRETCH_REJECTED");
    ASSERT_EQ (refused.size(), 4u);
    for (const auto& r : refused)
        EXPECT_EQ (r["reason"].toString(), "invalidParams");
    EXPECT_EQ (events ("STRETCH_STARTED").size(), started);

    transport ("PLAY");
    apply (132.0, 0.0f, 14);
    pumpFor (30);
    EXPECT_EQ (events ("STRETCH_REJECTED").back()["reason"].toString(), "isPlaying");
}

TEST_F (StretchEndToEnd, ARenderAskedForTheMomentTheSongEndsIsTakenBeforeTheEnginesNextTick)
{
    // The page sees the song stop in a running report and asks for a render at once; the
    // engine's tick may not have run since the audio thread ended the song.
    loadSong();
    transport ("PLAY");
    device->step ((int) ((kSeconds + 0.5) * kRate / kBlock));
    ASSERT_FALSE (engine().getMasterTransport().isPlaying()) << "the song ran to its end";
    apply (132.0, 0.0f, 5);
    EXPECT_TRUE (events ("STRETCH_REJECTED").empty()) << events ("STRETCH_REJECTED").front()["reason"].toString();
    EXPECT_TRUE (pumpUntil ([&] { return completed (5); }, 60000));
}

TEST_F (StretchEndToEnd, CacheUpkeepRunsOffTheMessageThreadAndNeverWipesWithoutAKeepList)
{
    const auto songs = corvantix::storage::getRoot().getChildFile ("Songs");
    for (auto id : { "a", "b" })
    {
        const auto f = songs.getChildFile (id).getChildFile ("stretched/t_110000_0_44100_v8.flac");
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithText ("render"));
    }
    auto logged = [&] (const juce::String& start) {
        for (const auto& l : debugLines()) if (l.startsWith (start)) return true;
        return false;
    };
    send (message ("GC_STRETCH_CACHE", { { "maxTotalBytes", 0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("[STRETCH-GC] GC sin keepSongIds"); }));
    EXPECT_TRUE (songs.getChildFile ("a/stretched").isDirectory());
    EXPECT_TRUE (songs.getChildFile ("b/stretched").isDirectory());

    send (message ("GC_STRETCH_CACHE", { { "keepSongIds", juce::Array<juce::var> { "a" } } }));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("[STRETCH-GC] GC | "); }));
    EXPECT_TRUE (songs.getChildFile ("a/stretched").isDirectory());
    EXPECT_FALSE (songs.getChildFile ("b/stretched").exists()) << "not kept: an orphan";

    send (message ("CLEAR_SONG_STRETCH_CACHE", { { "songId", "a" } }));
    ASSERT_TRUE (pumpUntil ([&] { return logged (juce::String::fromUTF8 ("[STRETCH-GC] cach\xc3\xa9 de canci\xc3\xb3n borrado | song=a")); }));
    EXPECT_FALSE (songs.getChildFile ("a/stretched").exists());
    send (message ("CLEAR_STRETCH_CACHE"));
    ASSERT_TRUE (pumpUntil ([&] { return logged ("[STRETCH-CLEAR] borradas 0 carpeta(s)"); }));
}

TEST_F (StretchEndToEnd, PracticeModeStretchesInRealTimeOnlyTheTracksThatNeedIt)
{
    // A practice song: the click train plus a drum stem, which keeps its pitch.
    const auto folderOfSong = corvantix::storage::getRoot().getChildFile ("Songs/x1");
    const auto train = folderOfSong.getChildFile ("train.wav"), drums = folderOfSong.getChildFile ("drums.wav");
    ASSERT_TRUE (writeClickTrain (train));
    ASSERT_TRUE (writeClickTrain (drums));
    loadStems ("practica-x1", { { "train", train, "KEYS_2" }, { "drums", drums, "DRUMS" } });
    auto live = [&] (const char* id) {
        return dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at (id)->source.get());
    };

    sendPractice (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x1" }, { "razon", 1.0 }, { "semitonos", 3.0 } }));
    EXPECT_NE (live ("train"), nullptr);
    EXPECT_EQ (live ("drums"), nullptr) << "a pure transposition leaves a track that keeps its pitch alone";

    sendPractice (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x1" }, { "razon", 0.8 }, { "semitonos", 0.0 } }));
    ASSERT_NE (live ("train"), nullptr);
    ASSERT_NE (live ("drums"), nullptr);
    EXPECT_TRUE (engine().getTempoKey().isPracticeStretchActive());
    EXPECT_NEAR (engine().getCurrentBpm(), 96.0, 1e-9);

    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    const int blocks = (int) (4.0 * kRate / kBlock);
    for (int b = 0; b < blocks; ++b)
    {
        // The callback only reads the rings; the test paces the stepped device to the workers.
        for (int spin = 0; spin < 2000 && ! live ("train")->isFilledAhead (kBlock); ++spin)
            juce::Thread::sleep (1);
        device->step (1);
    }
    EXPECT_EQ (live ("train")->getUnderrunFrames(), 0);
    const auto found = burstCentres (device->getCaptured()[2]);
    ASSERT_GE (found.size(), 5u);
    std::vector<double> offsets;
    for (size_t k = 0; k < found.size(); ++k)
        offsets.push_back (found[k] / kRate - (kFirstClick + kBurstCentre + kBeat * (double) k) / 0.8);
    auto sorted = offsets;
    std::sort (sorted.begin(), sorted.end());
    const double delay = sorted[sorted.size() / 2];
    EXPECT_LT (std::abs (delay), 0.005) << "the seed works the stretcher's delay off";
    for (size_t k = 0; k < offsets.size(); ++k)
        EXPECT_NEAR (offsets[k], delay, 0.0015) << "beat " << k;
    transport ("STOP");

    send (message ("ESTIRAR_EN_VIVO", { { "songId", "other" }, { "razon", 0.8 } }));
    pumpFor (20);
    EXPECT_TRUE (debugLines().joinIntoString ("\n").contains ("[PRACTICA-VIVO] rechazado: no es la sesion de practica cargada (other)"));
}

// A practice track keeps the song's lead pad in front of its audio: half a second of it at 0.8
// puts the music's first sound at 0.625 s of output.
TEST_F (StretchEndToEnd, APracticeTrackKeepsTheSongsLeadPad)
{
    auto* live = leadPadPractice ("practica-pad");
    ASSERT_NE (live, nullptr);

    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    playPaced (*live, 1.2);
    transport ("STOP");
    const auto out = device->getCaptured()[2];
    size_t first = 0;
    while (first < out.size() && std::abs (out[first]) < 0.1f) ++first;
    ASSERT_LT (first, out.size());
    EXPECT_NEAR ((double) first / kRate, 0.5 / 0.8, 0.005);
}

// A seek and a resume write the stretch state before and after them, with the transport's
// position where the seek put it.
TEST_F (StretchEndToEnd, ASeekAndAResumeWriteTheStretchStateAroundThem)
{
    loadSong();
    transport ("PLAY");
    device->step (8);
    transport ("PAUSE");
    main->getWebBrowser().clearEmittedEvents();
    transport ("SEEK", { { "position", 1.25 } });
    transport ("RESUME");
    device->step (4);
    pumpFor (20);
    std::vector<juce::String> lines;
    for (const auto& e : events ("DEBUG_LOG"))
        if (const auto line = e["message"].toString(); line.startsWith ("[STRETCH-DIAG] "))
            lines.push_back (line);
    auto find = [&] (const juce::String& start) -> juce::String
    {
        for (const auto& line : lines)
            if (line.startsWith (start))
                return line;
        return {};
    };
    EXPECT_TRUE (find ("[STRETCH-DIAG] SEEK_PRE tgt=1.250 | tPos=").isNotEmpty());
    const auto post = find ("[STRETCH-DIAG] SEEK_POST tgt=1.250 | tPos=");
    EXPECT_TRUE (post.startsWith ("[STRETCH-DIAG] SEEK_POST tgt=1.250 | tPos=1.250 | tLen=")) << post;
    EXPECT_TRUE (post.contains ("| hasStft=N | stftDly=0.0000 | curBpm=120.0 | origBpm=120.0 | ratio=1.0000 | sessSR=")) << post;
    EXPECT_TRUE (find ("[STRETCH-DIAG] RESUME_PRE | tPos=1.250").isNotEmpty());
    EXPECT_TRUE (find ("[STRETCH-DIAG] RESUME_POST | tPos=").isNotEmpty());
}

// Played again after a stop and a seek to the top, a practice song starts from silence: its lead
// pad, then its music, with not a sample of where the last play stopped.
TEST_F (StretchEndToEnd, APracticeSongPlayedAgainAfterAStopStartsFromSilence)
{
    auto* live = leadPadPractice ("practica-otra-vez");
    ASSERT_NE (live, nullptr);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "the first play" : "played again");
        device->step (2);
        device->clearCaptured();
        transport ("PLAY");
        playPaced (*live, 1.2);
        transport ("STOP");
        transport ("SEEK", { { "position", 0.0 } });
        const auto out = device->getCaptured()[2];
        // the lead pad is silent to 0.625 s of output (the stretcher's own hiss aside); the music sounds after it
        float before = 0.0f;
        for (size_t i = 0; i < (size_t) (0.6 * kRate) && i < out.size(); ++i)
            before = std::max (before, std::abs (out[i]));
        EXPECT_LT (before, 0.005f) << "the audio where the last play stopped";
        size_t first = 0;
        while (first < out.size() && std::abs (out[first]) < 0.1f) ++first;
        ASSERT_LT (first, out.size());
        EXPECT_NEAR ((double) first / kRate, 0.5 / 0.8, 0.005);
    }
}

TEST_F (StretchEndToEnd, ALoadAtACachedTempoPlaysTheRenderAtItsRateAndLevelWithTheBusesNotStretching)
{
    loadSong();
    apply (132.0, 0.0f, 7);
    ASSERT_TRUE (pumpUntil ([&] { return completed (7); }, 30000));
    const auto cacheFile = songFolder().getChildFile ("stretched/train_110000_0_44100_v8.flac");
    ASSERT_TRUE (cacheFile.existsAsFile());

    // The page asks for the song at 132 bpm again: every track has its render, so it is served
    // from the cache without touching the original.
    auto* t = new juce::DynamicObject();
    t->setProperty ("id", "train");
    t->setProperty ("name", "train");
    t->setProperty ("url", songFolder().getChildFile ("train.wav").getFullPathName());
    t->setProperty ("instrumentType", "KEYS_2");
    main->getWebBrowser().clearEmittedEvents();
    send (message ("LOAD_SONG", { { "songId", "st1" }, { "name", "Stretch" }, { "tracks", juce::Array<juce::var> { juce::var (t) } }, { "bpm", 120.0 },
                                  { "stretchBpm", 132.0 }, { "duration", kSeconds } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    const auto loaded = events ("SESSION_LOADED")[0];
    EXPECT_TRUE ((bool) loaded["wasPreStretched"]);
    EXPECT_FALSE ((bool) loaded["wasPreloaded"]);
    EXPECT_EQ ((double) loaded["sampleRate"], kRate);
    EXPECT_NEAR ((double) loaded["audioDuration"], kSeconds, 0.05) << "the length in the song's own time";
    EXPECT_TRUE (debugLines().joinIntoString ("\n").contains ("Native: LOAD_SONG cache HIT for st1"));
    EXPECT_TRUE (engine().getTempoKey().isPreStretched());
    EXPECT_NEAR (engine().getCurrentBpm(), 132.0, 1e-9);
    EXPECT_NEAR (engine().getOriginalBpm(), 120.0, 1e-9);
    // Read on its own thread into a compressed source over the render, as a normal load builds one.
    ASSERT_EQ (engine().getSong().getTracks().count ("train"), 1u);
    EXPECT_NE (dynamic_cast<CompressedTrackSource*> (engine().getSong().getTracks().at ("train")->source.get()), nullptr);
    EXPECT_TRUE (debugLines().joinIntoString ("\n").contains ("[E3.5] estirada comprimida en RAM | "));

    // What plays is the render, sample for sample, at the track's own level (0 dB: no "volume").
    std::unique_ptr<juce::AudioFormatReader> r (juce::FlacAudioFormat().createReaderFor (new juce::FileInputStream (cacheFile), true));
    ASSERT_NE (r, nullptr);
    juce::AudioBuffer<float> render (2, (int) r->lengthInSamples);
    ASSERT_TRUE (r->read (&render, 0, (int) r->lengthInSamples, 0, true, true));
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    device->step ((int) (render.getNumSamples() / kBlock) - 8);
    const auto out = device->getCaptured();
    int wrong = 0;
    const int fade = (int) (0.005 * kRate) + 2;   // a start from silence opens over 5 ms
    for (int i = fade; i < (int) out[2].size() && i < render.getNumSamples(); ++i)
        if (std::abs (out[2][(size_t) i] - render.getSample (0, i)) > 1.0e-4f) ++wrong;
    EXPECT_EQ (wrong, 0);
    const auto found = burstCentres (out[2]);
    ASSERT_GE (found.size(), (size_t) kClicks - 1);
    EXPECT_NEAR (found[3], (kFirstClick + kBurstCentre + kBeat * 3.0) / 1.1 * kRate, 44.1) << "no second stretch on top of the render";
}

namespace
{
// A steady tone whose pitch says where in the song it is: half a second at each frequency.
constexpr double kStepSeconds = 0.5, kToneSeconds = 8.0;
double toneFrequencyAt (double songSeconds) { return 200.0 + 60.0 * std::floor (songSeconds / kStepSeconds); }

/** onlyChannel 0 or 1 leaves the other channel of the stem silent. */
bool writeSteppedTone (const juce::File& f, int onlyChannel)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    const int frames = (int) (kToneSeconds * kRate);
    juce::AudioBuffer<float> b (2, frames);
    double phase = 0;
    for (int i = 0; i < frames; ++i)
    {
        phase += 2 * M_PI * toneFrequencyAt (i / kRate) / kRate;
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, onlyChannel < 0 || onlyChannel == c ? 0.5f * (float) std::sin (phase) : 0.0f);
    }
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), kRate, 2, 16, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer (b, 0, frames);
}

/** Frequency from the zero crossings of [from, from + frames). */
double frequencyIn (const std::vector<float>& x, size_t from, size_t frames)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < std::min (x.size(), from + frames); ++i)
        if (x[i - 1] < 0 && x[i] >= 0)
        {
            const double at = (double) (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = at; else ++crossings;
            last = at;
        }
    return crossings > 0 ? crossings * kRate / (last - first) : 0.0;
}

constexpr double kLoopStart = 1.25, kLoopEnd = 2.25;   // the middle of the 320 Hz and 440 Hz steps

/** Around a loop turn at frame turn: the loop end's pitch before it, the loop start's after it
    (clear of the engine's crossfade over the seam). */
void expectTurnAt (const std::vector<float>& out, size_t turn, double shift)
{
    const size_t margin = (size_t) (0.06 * kRate), window = 2000;
    EXPECT_NEAR (frequencyIn (out, turn - margin - window, window), toneFrequencyAt (kLoopEnd - 0.01) * shift, 3.0);
    EXPECT_NEAR (frequencyIn (out, turn + margin, window), toneFrequencyAt (kLoopStart) * shift, 3.0);
}

/** Runs of at least 16 frames below -60 dB from the first sound on: the tone never gets that quiet. */
std::vector<std::pair<size_t, size_t>> silentRuns (const std::vector<float>& x, size_t until)
{
    std::vector<std::pair<size_t, size_t>> runs;
    size_t i = 0;
    while (i < x.size() && std::abs (x[i]) < 0.01f) ++i;
    for (size_t quiet = 0; i < std::min (x.size(), until); ++i)
    {
        quiet = std::abs (x[i]) < 0.0005f ? quiet + 1 : 0;
        if (quiet == 16) runs.push_back ({ i - 15, 16 });
        else if (quiet > 16) runs.back().second = quiet;
    }
    return runs;
}
} // namespace

// Practice mode with a loop of 1.5 song seconds turning several times and a seek while it plays:
// from the first sound on no frame is silent, and after every turn the loop start's pitch plays.
TEST_F (StretchEndToEnd, APracticeLoopTurnsAndASeekLandsWithoutASilentFrame)
{
    struct Case { double razon; double semitonos; };
    const Case cases[] = { { 0.8, 0.0 }, { 0.8, 2.0 } };
    // Under a sanitizer the stretch runs many times slower: the first case keeps the property there.
    for (size_t i = 0; i < corvantix::testing::sizedForBuild (std::size (cases), 1); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE ("razon " + std::to_string (c.razon) + " semitonos " + std::to_string (c.semitonos));
        auto* live = practiceTone ("practica-x2", c.razon, c.semitonos);
        ASSERT_NE (live, nullptr);
        // The seek goes back before the loop, into the 260 Hz step, and plays into the loop again.
        const double loopStart = kLoopStart, loopEnd = kLoopEnd, seekTo = 0.75;
        transport ("SET_LOOP_REGION", { { "start", loopStart }, { "end", loopEnd }, { "active", true } });
        const juce::int64 loopStartFrame = (juce::int64) std::llround (loopStart / c.razon * kRate);

        device->step (2);
        device->clearCaptured();
        transport ("PLAY");
        const double turnSeconds = (loopEnd - loopStart) / c.razon;
        const double seekSeconds = loopEnd / c.razon + 1.5 * turnSeconds;   // output seconds from the start
        const double lastTurn = seekSeconds + (loopEnd - seekTo) / c.razon;
        const double turns[] = { loopEnd / c.razon, loopEnd / c.razon + turnSeconds, lastTurn };
        const int blocks = (int) ((lastTurn + 0.4) * kRate / kBlock), seekBlock = (int) (seekSeconds * kRate / kBlock);
        auto nearAJump = [&] (int b) {
            // Blocks around a turn or the seek are not waited for: there the audio must already be made.
            for (double t : turns)
                if (std::abs (b - (int) (t * kRate / kBlock)) <= 3) return true;
            // Under a sanitizer a seed can take longer than the engine waits before a seek;
            // there the landing is paced too, and the plain build proves it is ready in time.
            return b >= seekBlock && b <= seekBlock + 4 && ! corvantix::testing::underSanitizer;
        };
        size_t seekAt = 0;
        bool standbyPaced = true;   // once the loop start never gets ready, waiting for it is pointless
        for (int b = 0; b < blocks; ++b)
        {
            // The callback only reads the rings; the test paces the stepped device to the workers
            // in steady play (half a second ahead, as they keep it in real time), and before a
            // turn only to the loop start being ready.
            int spin = 0;
            for (; spin < 2000 && ! ((nearAJump (b) || live->isFilledAhead ((juce::int64) kRate / 2)) && (! standbyPaced || live->isReadyAt (loopStartFrame)));
                 ++spin)
                juce::Thread::sleep (1);
            standbyPaced = standbyPaced && spin < 2000;
            device->step (1);
            if (b == seekBlock)
            {
                seekAt = device->getCaptured()[2].size();
                transport ("SEEK", { { "position", seekTo } });
                // The landing is made from the message loop once the stems hold the target; the
                // stepped device plays on this thread, the message thread, so it lands first, as
                // the loop turning beside a device's own clock would let it.
                pumpUntil ([&] { return ! engine().getTransport().isLandingPending(); }, 5000);
            }
        }
        transport ("STOP");
        const auto out = device->getCaptured()[2];
        size_t first = 0;
        while (first < out.size() && std::abs (out[first]) < 0.01f) ++first;
        ASSERT_LT (first, out.size());
        ASSERT_GT (seekAt, first);
        const auto silent = silentRuns (out, out.size());
        EXPECT_TRUE (silent.empty()) << "first silent run at frame " << (silent.empty() ? 0 : silent[0].first) << ", " << (silent.empty() ? 0 : silent[0].second)
                                     << " frames";
        EXPECT_EQ (live->getUnderrunFrames(), 0);
        EXPECT_GE (live->getLoopTurnsReady(), 3);
        EXPECT_EQ (live->getLoopTurnsUnready(), 0);

        const double shift = std::pow (2.0, c.semitonos / 12.0);
        for (int k = 0; k < 3; ++k)
        {
            SCOPED_TRACE ("turn " + std::to_string (k));
            expectTurnAt (out, (k < 2 ? first : seekAt - (size_t) std::llround (seekSeconds * kRate)) + (size_t) std::llround (turns[k] * kRate), shift);
        }
        const size_t margin = (size_t) (0.06 * kRate), window = 2000;
        ASSERT_GT (seekAt, 0u);
        EXPECT_NEAR (frequencyIn (out, seekAt + margin, window), toneFrequencyAt (seekTo) * shift, 3.0) << "the seek lands where it was sent";
        sendPractice (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x2" }, { "razon", 1.0 }, { "semitonos", 0.0 } }));
    }
}

namespace
{
/** Eight practice stems on eight buses, two to an output pair: stem k sounds only on its pair's
    left (k even) or right (k odd) channel, so each is heard alone on output k. */
struct PracticeStem { const char* type; const char* bus; };
constexpr PracticeStem kPracticeStems[] = { { "KEYS_2", "keys" }, { "BASS", "bass" }, { "PIANO", "piano" }, { "STRINGS", "strings" },
                                            { "HORNS", "brass" }, { "PAD", "pad" }, { "GUITAR_AC", "acoustic_gtr" }, { "GUITAR_EL", "electric_gtr" } };
} // namespace

namespace
{
/** Children that keep every core busy while they live, and never outlive the test. */
struct BusyMachine
{
    std::vector<pid_t> children;
    explicit BusyMachine (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const pid_t pid = fork();
            if (pid == 0)
            {
                prctl (PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                children.push_back (pid);
        }
    }
    ~BusyMachine()
    {
        for (const auto pid : children)
            kill (pid, SIGKILL);
        for (const auto pid : children)
            waitpid (pid, nullptr, 0);
    }
};
} // namespace

// On the device's own clock, as on stage, the workers keep up on their own: a practice loop of one
// song second turned ten times, with seeks back before it between the turns, never sounds a silent
// frame on any track, and the loop's first turns play the loop end's pitch, then its start's.
void StretchEndToEnd::practiceLoopTurnsTenTimes (const PracticeLoopCase& c)
{
    {
        SCOPED_TRACE (std::to_string (c.tracks) + " tracks, razon " + std::to_string (c.razon) + " semitonos " + std::to_string (c.semitonos));
        const juce::String songId = "practica-rt" + juce::String (c.tracks);
        std::vector<Stem> stems;
        auto routing = std::make_unique<juce::DynamicObject>();
        for (int k = 0; k < c.tracks; ++k)
        {
            const auto file = corvantix::storage::getRoot().getChildFile ("Songs/" + songId + "/tone" + juce::String (k) + ".wav");
            ASSERT_TRUE (writeSteppedTone (file, k % 2));
            static const char* ids[] = { "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7" };
            stems.push_back ({ ids[k], file, kPracticeStems[k].type });
        }
        // Every bus of the eight is routed, so the device keeps its eight outputs open.
        for (int k = 0; k < 8; ++k)
        {
            juce::Array<juce::var> pair { 2 * (k / 2), 2 * (k / 2) + 1 };
            routing->setProperty (kPracticeStems[k].bus, message ("", { { "mode", "STEREO" }, { "channels", pair } }));
        }
        loadStems (songId, stems);
        send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
        send (message ("SET_BUS_ROUTING", { { "routing", juce::var (routing.release()) } }));
        sendPractice (message ("ESTIRAR_EN_VIVO", { { "songId", songId }, { "razon", c.razon }, { "semitonos", c.semitonos } }));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->getCaptured().size(), 8u);
        std::vector<corvantix::stretch::PracticeStretchSource*> live;
        for (const auto& stem : stems)
        {
            live.push_back (dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at (stem.id)->source.get()));
            ASSERT_NE (live.back(), nullptr) << stem.id;
        }
        transport ("SET_LOOP_REGION", { { "start", kLoopStart }, { "end", kLoopEnd }, { "active", true } });

        device->setCaptureCapacity ((juce::int64) (40 * kRate));
        device->clearCaptured();
        device->setPace (corvantix::platform::VirtualAudioDevice::Pace::realTime);
        pumpFor (50);
        auto frames = [&] { return (size_t) device->getNumCapturedFrames(); };
        const double turnSeconds = (kLoopEnd - kLoopStart) / c.razon, seekTo = 0.75;
        auto after = [&] (size_t from, double seconds) { return from + (size_t) (seconds * kRate); };
        size_t landed = frames();
        transport ("PLAY");
        // Four turns from the start, then a seek back before the loop and three turns from there, twice:
        // from its third turn on a loop plays from a stream that has played it before.
        double toTurn = kLoopEnd / c.razon;
        for (const int turns : { 4, 3 })
        {
            ASSERT_TRUE (pumpUntil ([&] { return frames() >= after (landed, toTurn + (turns - 1 + 0.4) * turnSeconds); }, 30000));
            transport ("SEEK", { { "position", seekTo } });
            landed = frames();
            toTurn = (kLoopEnd - seekTo) / c.razon;
        }
        ASSERT_TRUE (pumpUntil ([&] { return frames() >= after (landed, toTurn + 2 * turnSeconds + 0.3); }, 30000));
        const size_t until = frames();
        transport ("STOP");
        device->setPace (corvantix::platform::VirtualAudioDevice::Pace::stepped);
        const auto out = device->getCaptured();

        const double shift = std::pow (2.0, c.semitonos / 12.0);
        for (int k = 0; k < c.tracks; ++k)
        {
            SCOPED_TRACE ("track " + std::to_string (k));
            const auto& x = out[(size_t) k];
            size_t first = 0;
            while (first < x.size() && std::abs (x[first]) < 0.01f) ++first;
            ASSERT_LT (first, until);
            const auto silent = silentRuns (x, until);
            EXPECT_TRUE (silent.empty()) << silent.size() << " silent runs, the first at frame " << (silent.empty() ? 0 : silent[0].first) << ", "
                                         << (silent.empty() ? 0 : silent[0].second) << " frames";
            EXPECT_EQ (live[(size_t) k]->getUnderrunFrames(), 0);
            EXPECT_GE (live[(size_t) k]->getLoopTurnsReady(), 10);
            EXPECT_EQ (live[(size_t) k]->getLoopTurnsUnready(), 0);
            for (int turn = 0; turn < 2; ++turn)
            {
                SCOPED_TRACE ("turn " + std::to_string (turn));
                expectTurnAt (x, first + (size_t) std::llround ((kLoopEnd / c.razon + turn * turnSeconds) * kRate), shift);
            }
            // The last seek lands somewhere between the message and the engine's answer; 260 Hz follows it.
            EXPECT_NEAR (frequencyIn (x, landed + (size_t) (0.06 * kRate), 2000), toneFrequencyAt (seekTo) * shift, 3.0);
        }
        send (message ("SET_METRONOME_MUTE", { { "muted", false } }));
    }
}

TEST_F (StretchEndToEnd, OnTheDevicesClockAPracticeLoopTurnsTenTimesWithSeeksBetweenWithoutASilentFrame)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "real-time pace needs the plain build's speed; the stepped case covers these paths";
    // The device keeps its own clock: the threads keep up with it as on stage.
    const RealtimeAsOnStage asOnStage;
    for (const auto& c : { PracticeLoopCase { 1, 0.8, 0.0 }, PracticeLoopCase { 8, 0.85, 2.0 } })
        practiceLoopTurnsTenTimes (c);
}

// Where the system grants the audio thread and its feeders real-time scheduling, a machine kept
// busy by twice as many spinning processes as it has cores does not reach the output: the same
// eight-track loop plays without a silent frame. The busy processes live for this test alone.
TEST_F (StretchEndToEnd, BesideTwiceTheCoresOfBusyProcessesAPracticeLoopOfEightTracksTurnsWithoutASilentFrame)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "real-time pace needs the plain build's speed";
    // The test programs do not ask for real-time scheduling; this one test, which runs alone, does.
    const RealtimeAsOnStage asked;
    // The device thread asks at its first callback on the device's own clock; the log says what it got.
    juce::String granted;
    device->setPace (corvantix::platform::VirtualAudioDevice::Pace::realTime);
    const bool said = pumpUntil ([&] {
        for (const auto& line : debugLines())
            if (line.startsWith ("[TIEMPO-REAL] hilo de audio: "))
                granted = line;
        return granted.isNotEmpty();
    });
    device->setPace (corvantix::platform::VirtualAudioDevice::Pace::stepped);
    ASSERT_TRUE (said);
    if (! granted.contains (": tiempo real"))
        GTEST_SKIP() << "the system grants no real-time scheduling here: " << granted;
    BusyMachine busy (2 * (int) std::max (1u, std::thread::hardware_concurrency()));
    practiceLoopTurnsTenTimes ({ 8, 0.85, 2.0 });
}

// A key change while practice plays: the old key plays on while the new one is made, and the new
// key is heard from where it was seeded, without a silent frame.
TEST_F (StretchEndToEnd, AKeyChangeWhilePracticePlaysIsHeardWithoutASilentFrame)
{
    auto* live = practiceTone ("practica-x4", 0.8, 0.0);
    ASSERT_NE (live, nullptr);

    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    // The change comes at 1.5 s of output, 1.2 s of the song: inside the 320 Hz step.
    const int changeBlock = (int) (1.5 * kRate / kBlock), blocks = (int) (2.2 * kRate / kBlock);
    size_t changeAt = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // The callback only reads the rings; the test paces the stepped device to the workers,
        // except right after the change, where the old key must already be there.
        const bool nearTheChange = b >= changeBlock && b <= changeBlock + 4;
        for (int spin = 0; spin < 2000 && ! nearTheChange && ! live->isFilledAhead ((juce::int64) kRate / 2); ++spin)
            juce::Thread::sleep (1);
        device->step (1);
        if (b == changeBlock)
        {
            changeAt = device->getCaptured()[2].size();
            send (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x4" }, { "razon", 0.8 }, { "semitonos", 3.0 } }));
        }
    }
    transport ("STOP");
    const auto out = device->getCaptured()[2];
    const auto silent = silentRuns (out, out.size());
    EXPECT_TRUE (silent.empty()) << "first silent run at frame " << (silent.empty() ? 0 : silent[0].first) << ", " << (silent.empty() ? 0 : silent[0].second)
                                 << " frames";
    EXPECT_EQ (live->getUnderrunFrames(), 0);
    const size_t margin = (size_t) (0.06 * kRate);
    EXPECT_NEAR (frequencyIn (out, changeAt - margin - 2000, 2000), toneFrequencyAt (1.2), 3.0);
    EXPECT_NEAR (frequencyIn (out, changeAt + (size_t) (0.3 * kRate), 2000), toneFrequencyAt (1.2) * std::pow (2.0, 3.0 / 12.0), 3.0)
        << "the new key a fifth of a second ahead of the play head, as it is seeded";
    EXPECT_GE (live->getLastTimeToHear(), 0) << "the time from the change to hearing it is measured";
}

namespace
{
bool writeSteadyTone (const juce::File& f, double hz, double seconds = kToneSeconds)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    const int frames = (int) (seconds * kRate);
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.5f * (float) std::sin (2 * M_PI * hz * i / kRate));
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), kRate, 2, 16, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer (b, 0, frames);
}
} // namespace

// On the device's own clock: a key change, five quick presses and a speed change while practice
// plays never silence the music, each new key is heard within a third of a second, and no change
// holds the message thread longer than one 16 ms tick.
TEST_F (StretchEndToEnd, OnTheDevicesClockPracticeKeyAndSpeedChangesAreGaplessAndLeaveTheMessageThreadAtOnce)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "real-time pace needs the plain build's speed; the stepped case covers these paths";
    // The device keeps its own clock: the threads keep up with it as on stage.
    const RealtimeAsOnStage asOnStage;
    const auto tone = corvantix::storage::getRoot().getChildFile ("Songs/practica-x5/tone.wav");
    constexpr double hz = 300.0;
    ASSERT_TRUE (writeSteadyTone (tone, hz));
    loadStems ("practica-x5", { { "tone", tone, "KEYS_2" } });
    sendPractice (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x5" }, { "razon", 0.8 }, { "semitonos", 0.0 } }));

    device->clearCaptured();
    device->setPace (corvantix::platform::VirtualAudioDevice::Pace::realTime);
    pumpFor (50);
    transport ("PLAY");
    auto frames = [&] { return (size_t) device->getNumCapturedFrames(); };
    auto waitFrames = [&] (double seconds) { const auto until = frames() + (size_t) (seconds * kRate); return pumpUntil ([&] { return frames() >= until; }, 10000); };
    double slowest = 0;
    auto change = [&] (double razon, double semitonos) {
        const auto at = frames();
        // Less the time the message thread waited for a processor that other work held.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto waited = processorwait::waitedMs();
        send (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x5" }, { "razon", razon }, { "semitonos", semitonos } }));
        slowest = std::max (slowest, juce::Time::getMillisecondCounterHiRes() - started - (processorwait::waitedMs() - waited));
        return at;
    };
    ASSERT_TRUE (waitFrames (0.8));
    const auto firstChange = change (0.8, 2.0);
    ASSERT_TRUE (waitFrames (0.6));
    std::vector<size_t> presses;
    for (int k = 3; k <= 7; ++k)
    {
        presses.push_back (change (0.8, k));
        ASSERT_TRUE (waitFrames (0.05));
    }
    ASSERT_TRUE (waitFrames (0.6));
    const auto speedChange = change (0.85, 7.0);
    ASSERT_TRUE (waitFrames (0.6));
    const size_t until = frames();
    transport ("STOP");
    device->setPace (corvantix::platform::VirtualAudioDevice::Pace::stepped);
    const auto out = device->getCaptured()[2];

    const auto silent = silentRuns (out, until);
    EXPECT_TRUE (silent.empty()) << silent.size() << " silent runs, the first at frame " << (silent.empty() ? 0 : silent[0].first) << ", "
                                 << (silent.empty() ? 0 : silent[0].second) << " frames";
    auto at = [&] (size_t frame) { return frequencyIn (out, frame, 2000); };
    const auto key = [&] (double semitonos) { return hz * std::pow (2.0, semitonos / 12.0); };
    const auto third = (size_t) (kRate / 3);
    EXPECT_NEAR (at (firstChange - 4000), key (0), 3.0);
    EXPECT_NEAR (at (firstChange + third), key (2), 3.0);
    EXPECT_NEAR (at (presses.front() - 4000), key (2), 3.0);
    EXPECT_NEAR (at (presses.back() + third), key (7), 3.0);
    EXPECT_NEAR (at (speedChange - 4000), key (7), 3.0);
    EXPECT_NEAR (at (speedChange + third), key (7), 3.0) << "a new speed keeps the key";
    EXPECT_LT (slowest, 16.0) << "ms on the message thread for one change";
}

namespace
{
/** Fails with the first silent run up to `until` and where it lies from `from`. */
void expectNoSilentRun (const std::vector<float>& out, size_t until, size_t from)
{
    const auto silent = silentRuns (out, until);
    EXPECT_TRUE (silent.empty()) << silent.size() << " silent runs, the first at frame " << (silent.empty() ? 0 : silent[0].first) << " ("
                                 << (silent.empty() ? 0 : (double) silent[0].first - (double) from) << " from frame " << from << "), "
                                 << (silent.empty() ? 0 : silent[0].second) << " frames";
}
} // namespace

void StretchEndToEnd::loadPracticeTone (const juce::String& songId, double seconds)
{
    const auto tone = corvantix::storage::getRoot().getChildFile ("Songs/" + songId + "/tone.wav");
    ASSERT_TRUE (writeSteadyTone (tone, 300.0, seconds));
    send (message ("ENCENDER_MOTOR_DE_PRACTICA"));
    loadStems (songId, { { "tone", tone, "KEYS_2" } });
}

// The console's road in practice mode: the practice copy plays at its own tempo and the first
// "+" asks for a bpm more while it plays. From the first sound on no frame falls silent, at the
// change or after it.
TEST_F (StretchEndToEnd, TheFirstLiveTempoOfAPracticeSongWhileItPlaysIsHeardWithoutASilentFrame)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the new tracks have 250 ms of the wall clock to seed, which a sanitized build's stretchers cannot";
    loadPracticeTone ("practica-x6", kToneSeconds);
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    const int changeBlock = (int) (1.0 * kRate / kBlock), blocks = (int) (2.5 * kRate / kBlock);
    size_t changeAt = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // Once the track plays stretched live, each block once the workers hold it, except
        // right after the change, where the old audio must still be there.
        auto* live = dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("tone")->source.get());
        const bool nearTheChange = b >= changeBlock && b <= changeBlock + 4;
        for (int spin = 0; spin < 2000 && live != nullptr && ! nearTheChange && ! live->isFilledAhead (kBlock); ++spin)
            juce::Thread::sleep (1);
        device->step (1);
        if (b == changeBlock)
        {
            changeAt = device->getCaptured()[2].size();
            send (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x6" }, { "razon", 121.0 / 120.0 }, { "semitonos", 0 } }));
        }
        if (b % 4 == 0)
            pumpFor (1);
    }
    transport ("STOP");
    const auto out = device->getCaptured()[2];
    expectNoSilentRun (out, out.size(), changeAt);
}

// The console's key road in practice mode while the copy plays at its own tempo and key: the
// first change puts the track on a real-time stretch, whose workers need tens of ms to ready the
// place the song stands at. The page's message returns at once and the message loop turns on
// meanwhile, the old audio standing by; then the new key sounds from where the song stood,
// with no silent frame.
TEST_F (StretchEndToEnd, AFirstPracticeKeyWhileItPlaysLandsFromTheMessageLoopWhereTheSongStood)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the new tracks have 250 ms of the wall clock to seed, which a sanitized build's stretchers cannot";
    const RealtimeAsOnStage asOnStage;
    loadPracticeTone ("practica-x8", kToneSeconds);
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    device->step ((int) (1.0 * kRate / kBlock));
    auto& seeks = engine().getTransport();
    const double before = seeks.musicSongTime();
    const auto changeAt = device->getCaptured()[2].size();

    auto loggedLine = [&] (const juce::String& start) {
        for (const auto& line : debugLines())
            if (line.startsWith (start))
                return true;
        return false;
    };
    const juce::String made ("[PRACTICA-VIVO] razon=1.000 tono=3.0");
    // The track's file opens off the message thread first; the change goes on once it has.
    const int fromTheLoop = seeks.getLandingsFromTheLoop();
    send (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x8" }, { "razon", 1.0 }, { "semitonos", 3.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! seeks.isLandingPending() && loggedLine (made); }, 5000));
    EXPECT_EQ (seeks.getLandingsFromTheLoop(), fromTheLoop + 1) << "a real-time stretch seeds in more than the few ms a message may wait";
    EXPECT_TRUE (loggedLine ("[PRACTICA-VIVO] instaladas 1 de 1 pistas"));
    EXPECT_NEAR (seeks.musicSongTime(), before, 2.0 * kBlock / kRate) << "the song stands where it stood: the device was not stepped";

    auto* live = dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("tone")->source.get());
    ASSERT_NE (live, nullptr);
    for (int b = 0; b < (int) (0.8 * kRate / kBlock); ++b)
    {
        for (int spin = 0; spin < 2000 && ! live->isFilledAhead (kBlock); ++spin)
            juce::Thread::sleep (1);
        device->step (1);
    }
    transport ("STOP");
    const auto out = device->getCaptured()[2];
    expectNoSilentRun (out, out.size(), changeAt);
    EXPECT_NEAR (frequencyIn (out, changeAt + (size_t) (0.3 * kRate), 2000), 300.0 * std::pow (2.0, 3.0 / 12.0), 3.0) << "the new key";
}

// On the device's own clock, the same: the first "+" while the practice copy plays.
TEST_F (StretchEndToEnd, OnTheDevicesClockTheFirstLiveTempoOfAPracticeSongIsHeardWithoutASilentFrame)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "real-time pace needs the plain build's speed; the stepped case covers these paths";
    // The device keeps its own clock: the threads keep up with it as on stage.
    const RealtimeAsOnStage asOnStage;
    loadPracticeTone ("practica-x7", kToneSeconds);
    playOnTheDevicesClock();
    ASSERT_TRUE (waitFrames (0.8));
    const auto changeAt = capturedFrames();
    send (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x7" }, { "razon", 121.0 / 120.0 }, { "semitonos", 0 } }));
    ASSERT_TRUE (waitFrames (1.0));
    size_t until = 0;
    const auto out = stopOnTheDevicesClock (until);
    expectNoSilentRun (out, until, changeAt);
}

// On the device's own clock, the console's practice road through a loop dragged by hand while
// the song plays at a live tempo: "+", a seek before the loop, the loop set, and its turn. No
// frame falls silent at the turn.
TEST_F (StretchEndToEnd, OnTheDevicesClockAPracticeLoopDraggedWhileItPlaysTurnsWithoutASilentFrame)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "real-time pace needs the plain build's speed; the stepped loop cases cover these paths";
    // The device keeps its own clock: the threads keep up with it as on stage.
    const RealtimeAsOnStage asOnStage;
    loadPracticeTone ("practica-x8", 30.0);
    playOnTheDevicesClock();
    ASSERT_TRUE (waitFrames (0.5));
    const double razon = 121.0 / 120.0;
    send (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-x8" }, { "razon", razon }, { "semitonos", 0 } }));
    ASSERT_TRUE (waitFrames (0.5));
    transport ("SEEK", { { "position", 26.0 } });
    ASSERT_TRUE (waitFrames (0.3));
    const auto loopSetAt = capturedFrames();
    transport ("SET_LOOP_REGION", { { "start", 20.0 }, { "end", 27.97 }, { "active", true } });
    // Past its first turn, from 26.3 song seconds or so (the device keeps 10 s on its own clock).
    ASSERT_TRUE (waitFrames ((27.97 - 26.3) / razon + 1.0));
    size_t until = 0;
    const auto out = stopOnTheDevicesClock (until);
    expectNoSilentRun (out, until, loopSetAt);
}

namespace
{
using stuckdisk::StuckDisk;
using stuckdisk::mountStuckDisk;

/** A message thread held by the disk waits for seconds (the 2 s bound on an open, or the hang
    itself); a busy machine's own turns stay far below this. */
constexpr double kLongestTurnMs = 500.0;

/** Runs the message loop until done or the timeout; the longest turn a message took, in ms. */
double longestTurnUntil (const std::function<bool()>& done, double timeoutMs, bool& met)
{
    double longest = 0;
    const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! (met = done()) && juce::Time::getMillisecondCounterHiRes() < until)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        longest = std::max (longest, juce::Time::getMillisecondCounterHiRes() - t0 - 1.0);
    }
    return longest;
}
} // namespace

// A track's file on a disk that stops answering never holds the message thread: two returns to
// the original audio read by it, a practice track reading it while it plays and the load of
// another song all leave every turn of the message loop far shorter than any wait on the disk; the practice track is
// reported failed once it has waited 2 s, and the program still quits at once.
TEST_F (StretchEndToEnd, ADiskThatStopsAnsweringNeverHoldsTheMessageThread)
{
    std::optional<StuckDisk> disk;
    mountStuckDisk (disk, "Songs/stuck-disk");
    if (! disk)
        return;
    const auto stuckTone = disk->mount.getChildFile ("tone.wav");
    ASSERT_TRUE (writeSteppedTone (disk->backing.getChildFile ("tone.wav")));
    ASSERT_TRUE (stuckTone.existsAsFile());
    bool met = false;
    double longest = 0;

    // Offline-stretched from the file while it answers; then it stops, and the song asks twice
    // for its own tempo back.
    loadStems ("st-stuck", { { "tone", stuckTone, "KEYS_2" } });
    apply (132.0, 0.0f, 1);
    ASSERT_TRUE (pumpUntil ([&] { return completed (1); }, 30000));
    disk->stopAnswering();
    apply (120.0, 0.0f, 2);
    longest = std::max (longest, longestTurnUntil ([] { return false; }, 300, met));
    apply (120.0, 0.0f, 3);
    longest = std::max (longest, longestTurnUntil ([] { return false; }, 500, met));
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the originals hang";
    disk->answer();

    // A practice track reads the file while it plays; the disk stops answering.
    const auto okTone = corvantix::storage::getRoot().getChildFile ("Songs/practica-stuck/ok.wav");
    ASSERT_TRUE (writeSteppedTone (okTone));
    loadStems ("practica-stuck", { { "stuck", stuckTone, "KEYS_2" }, { "ok", okTone, "BASS" } });
    sendPractice (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-stuck" }, { "razon", 0.8 }, { "semitonos", 0.0 } }));
    ASSERT_NE (dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("stuck")->source.get()), nullptr);
    // The stepped device made no callback for seconds: the output watchdog may have opened it anew.
    device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (device, nullptr);
    device->setPace (corvantix::platform::VirtualAudioDevice::Pace::realTime);
    transport ("PLAY");
    pumpFor (200);
    disk->stopAnswering();
    auto failed = [&] {
        for (const auto& e : events ("TRACK_LOAD_ERROR"))
            if (e["trackId"].toString() == "stuck") return true;
        return false;
    };
    longest = longestTurnUntil (failed, 15000, met);
    ASSERT_TRUE (met) << "the stuck track is reported";
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while a practice track hangs";
    for (const auto& e : events ("TRACK_LOAD_ERROR"))
    {
        EXPECT_EQ (e["trackId"].toString(), "stuck") << "the track on the answering disk plays on";
        EXPECT_EQ (e["songId"].toString(), "practica-stuck");
    }

    // Another song loads while the practice track still hangs.
    const auto next = corvantix::storage::getRoot().getChildFile ("Songs/after-stuck/train.wav");
    ASSERT_TRUE (writeClickTrain (next));
    sendLoad ("after-stuck", { { "train", next, "KEYS_2" } });
    longest = longestTurnUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000, met);
    ASSERT_TRUE (met);
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the next song loads";
    device->setPace (corvantix::platform::VirtualAudioDevice::Pace::stepped);

    EXPECT_LT (stopProgramTimed(), 5000.0) << "the quit leaves the stuck reads behind";
}

// A song first read from a disk that stops answering: its load waits on the read (here less
// than the 2 s after which the track is left behind), the message thread keeps turning, the next
// song loads over it and the quit leaves the read behind.
TEST_F (StretchEndToEnd, ASongFirstReadFromADiskThatStopsAnsweringHoldsNeitherTheNextSongNorTheQuit)
{
    std::optional<StuckDisk> disk;
    mountStuckDisk (disk, "Songs/stuck-first-read");
    if (! disk)
        return;
    ASSERT_TRUE (writeSteppedTone (disk->backing.getChildFile ("tone.wav")));
    disk->stopAnswering();
    bool met = false;

    sendLoad ("hung", { { "tone", disk->mount.getChildFile ("tone.wav"), "KEYS_2" } });
    auto longest = longestTurnUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 1500, met);
    EXPECT_FALSE (met) << "the load waits on the disk";
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the load hangs";

    const auto next = corvantix::storage::getRoot().getChildFile ("Songs/after-hung/train.wav");
    ASSERT_TRUE (writeClickTrain (next));
    sendLoad ("after-hung", { { "train", next, "KEYS_2" } });
    longest = longestTurnUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000, met);
    ASSERT_TRUE (met) << "the next song loads while the first one's read hangs";
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the next song loads";
    EXPECT_EQ (events ("SESSION_LOADED").front()["songId"].toString(), "after-hung");

    // A third load retires the second's finished loader too; the hung one is still on the disk.
    sendLoad ("hung-again", { { "tone", disk->mount.getChildFile ("tone.wav"), "KEYS_2" } });
    longest = longestTurnUntil ([] { return false; }, 300, met);
    EXPECT_LT (longest, kLongestTurnMs);

    EXPECT_LT (stopProgramTimed(), 5000.0) << "the quit leaves the hung reads behind";
}

// A song first loaded with one track on a disk that does not answer: after 2 s that track is
// reported failed and the song loads without it, every message turn staying short; it plays on
// the other track, and the quit leaves the stuck reads behind. So too when the stuck track is not
// the song's first, whose file gives the song its rate.
TEST_F (StretchEndToEnd, ASongFirstLoadedFromADiskThatStopsAnsweringLoadsWithoutTheTrackAndReportsIt)
{
    std::optional<StuckDisk> disk;
    mountStuckDisk (disk, "Songs/stuck-first-load");
    if (! disk)
        return;
    ASSERT_TRUE (writeSteppedTone (disk->backing.getChildFile ("tone.wav")));
    const auto okTone = corvantix::storage::getRoot().getChildFile ("Songs/first-load-ok/ok.wav");
    ASSERT_TRUE (writeSteppedTone (okTone));
    const auto stuckTone = disk->mount.getChildFile ("tone.wav");
    disk->stopAnswering();
    bool met = false;

    struct Order { const char* songId; bool stuckFirst; };
    for (const auto& order : { Order { "first-load-stuck-first", true }, Order { "first-load-stuck-second", false } })
    {
        SCOPED_TRACE (order.songId);
        const Stem stuck { "stuck", stuckTone, "KEYS_2" }, ok { "ok", okTone, "BASS" };
        const auto sent = juce::Time::getMillisecondCounterHiRes();
        sendLoad (order.songId, order.stuckFirst ? std::vector<Stem> { stuck, ok } : std::vector<Stem> { ok, stuck });
        const auto longest = longestTurnUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000, met);
        ASSERT_TRUE (met) << "the song loads without the track on the stuck disk";
        EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the track does not answer";
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - sent, 1900.0) << "reported once it has waited 2 s";
        ASSERT_EQ (events ("TRACK_LOAD_ERROR").size(), 1u);
        const auto error = events ("TRACK_LOAD_ERROR").front();
        EXPECT_EQ (error["songId"].toString(), order.songId);
        EXPECT_EQ (error["trackId"].toString(), "stuck");
        EXPECT_EQ (error["url"].toString(), stuckTone.getFullPathName());
        EXPECT_EQ (error["diag"].toString(), "disco sin respuesta: lectura detenida");
        EXPECT_EQ (events ("SESSION_LOADED").front()["songId"].toString(), order.songId);
        const auto& loaded = engine().getSong().getTracks();
        EXPECT_EQ (loaded.count ("stuck"), 0u);
        ASSERT_EQ (loaded.count ("ok"), 1u);
        EXPECT_EQ (loaded.at ("ok")->source->getTotalLength(), (juce::int64) (kToneSeconds * kRate)) << "the other track loads whole";
    }

    // The last song plays its track that loaded.
    device->clearCaptured();
    transport ("PLAY");
    device->step ((int) (0.5 * kRate / kBlock));
    transport ("STOP");
    float peak = 0;
    for (const auto& channel : device->getCaptured())
        for (auto x : channel)
            peak = std::max (peak, std::abs (x));
    EXPECT_GT (peak, 0.01f);

    EXPECT_LT (stopProgramTimed(), 5000.0) << "the quit leaves the stuck reads behind";
}

// A tempo change whose job is stuck reading a disk that stopped answering: the reset for the
// next song answers it without waiting, the next song's own tempo change runs beside it, and
// the quit leaves it behind.
TEST_F (StretchEndToEnd, AStretchJobOnADiskThatStopsAnsweringHoldsNeitherTheNextSongNorTheQuit)
{
    std::optional<StuckDisk> disk;
    mountStuckDisk (disk, "Songs/stuck-stretch");
    if (! disk)
        return;
    ASSERT_TRUE (writeSteppedTone (disk->backing.getChildFile ("tone.wav")));
    loadStems ("st-hung", { { "tone", disk->mount.getChildFile ("tone.wav"), "KEYS_2" } });
    pumpFor (300);
    disk->stopAnswering();
    bool met = false;

    apply (132.0, 0.0f, 1);
    auto longest = longestTurnUntil ([&] { return completed (1); }, 1000, met);
    EXPECT_FALSE (met) << "the job waits on the disk";
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the job hangs";

    const auto next = corvantix::storage::getRoot().getChildFile ("Songs/after-stretch-hung/tone.wav");
    ASSERT_TRUE (writeSteppedTone (next));
    sendLoad ("after-stretch-hung", { { "tone", next, "KEYS_2" } });
    longest = longestTurnUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000, met);
    ASSERT_TRUE (met) << "the next song loads while the job's read hangs";
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the next song loads";
    EXPECT_TRUE (completed (1)) << "the reset answers the job it stopped";

    apply (132.0, 0.0f, 2);
    ASSERT_TRUE (pumpUntil ([&] { return completed (2); }, 30000)) << "a new job does not queue behind the stuck one";
    EXPECT_TRUE (events ("STRETCH_REJECTED").empty());
    EXPECT_NEAR (engine().getCurrentBpm(), 132.0, 1e-6);

    EXPECT_LT (stopProgramTimed(), 5000.0) << "the quit leaves the stuck job behind";
}

// Practice on a track whose disk stops answering before the change: its file is opened off the
// message thread, so the change waits on no read; after 2 s the track is reported and plays on
// as it was, the other track takes the change, and the quit leaves the open behind.
TEST_F (StretchEndToEnd, APracticeChangeOnADiskThatStopsAnsweringOpensNoFileOnTheMessageThread)
{
    std::optional<StuckDisk> disk;
    mountStuckDisk (disk, "Songs/stuck-practice");
    if (! disk)
        return;
    ASSERT_TRUE (writeSteppedTone (disk->backing.getChildFile ("tone.wav")));
    const auto okTone = corvantix::storage::getRoot().getChildFile ("Songs/practica-opens/ok.wav");
    ASSERT_TRUE (writeSteppedTone (okTone));
    loadStems ("practica-opens", { { "stuck", disk->mount.getChildFile ("tone.wav"), "KEYS_2" }, { "ok", okTone, "BASS" } });
    pumpFor (300);
    disk->stopAnswering();
    main->getWebBrowser().clearEmittedEvents();

    auto live = [&] (const char* id) {
        return dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at (id)->source.get()) != nullptr;
    };
    const auto sent = juce::Time::getMillisecondCounterHiRes();
    send (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-opens" }, { "razon", 0.8 }, { "semitonos", 0.0 } }));
    bool met = false;
    const auto longest = longestTurnUntil ([&] { return ! events ("TRACK_LOAD_ERROR").empty() && live ("ok"); }, 15000, met);
    ASSERT_TRUE (met) << "the track on the stuck disk is reported and the other takes the change";
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the file does not open";
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - sent, 1900.0) << "reported once it has waited 2 s";
    EXPECT_EQ (events ("TRACK_LOAD_ERROR").size(), 1u);
    EXPECT_EQ (events ("TRACK_LOAD_ERROR").front()["trackId"].toString(), "stuck");
    EXPECT_FALSE (live ("stuck"));
    EXPECT_NEAR (engine().getCurrentBpm(), 120.0 * 0.8, 1e-6);

    // A new key opens nothing for the track left behind.
    sendPractice (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-opens" }, { "razon", 0.8 }, { "semitonos", 2.0 } }));
    EXPECT_EQ (events ("TRACK_LOAD_ERROR").size(), 1u);

    EXPECT_LT (stopProgramTimed(), 5000.0) << "the quit leaves the stuck open behind";
}

// The live tempo and key of a song that is not practice, on a track whose disk stopped answering
// after the load: its file is opened off the message thread, the song stays as it was while the
// open hangs, and after 2 s the track is reported and plays on as it was while the other track
// takes the change; so too through the page's road for a tempo button while the song plays.
TEST_F (StretchEndToEnd, ALiveTempoOrKeyOnADiskThatStopsAnsweringOpensNoFileOnTheMessageThread)
{
    std::optional<StuckDisk> disk;
    mountStuckDisk (disk, "Songs/stuck-live");
    if (! disk)
        return;
    ASSERT_TRUE (writeSteppedTone (disk->backing.getChildFile ("tone.wav")));
    ASSERT_TRUE (writeSteppedTone (disk->backing.getChildFile ("again.wav")));
    const auto okTone = corvantix::storage::getRoot().getChildFile ("Songs/live-opens/ok.wav");
    ASSERT_TRUE (writeSteppedTone (okTone));
    auto live = [&] (const char* id) {
        return dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at (id)->source.get()) != nullptr;
    };
    auto reported = [&] (const char* id) {
        int n = 0;
        for (const auto& e : events ("TRACK_LOAD_ERROR"))
            n += e["trackId"].toString() == id ? 1 : 0;
        return n;
    };
    bool met = false;
    // The device runs on its own clock throughout: a stepped one left without calls for seconds
    // would be taken for lost and opened anew under the song.
    device->setPace (corvantix::platform::VirtualAudioDevice::Pace::realTime);

    struct Road { const char* songId; const char* stuckFile; bool playing; double bpm; };
    for (const auto& road : { Road { "live-opens", "tone.wav", false, 132.0 }, Road { "live-opens-playing", "again.wav", true, 110.0 } })
    {
        SCOPED_TRACE (road.songId);
        disk->answer();
        loadStems (road.songId, { { "stuck", disk->mount.getChildFile (road.stuckFile), "KEYS_2" }, { "ok", okTone, "BASS" } });
        pumpFor (300);
        if (road.playing)
            transport ("PLAY");
        disk->stopAnswering();
        main->getWebBrowser().clearEmittedEvents();

        if (road.playing)
            transport ("PAUSE");
        const auto sent = juce::Time::getMillisecondCounterHiRes();
        send (message ("SET_BPM", { { "bpm", road.bpm } }));
        if (road.playing)
            send (message ("TRANSPORT_CONTROL", { { "command", "RESUME" } }));
        auto longest = longestTurnUntil ([] { return false; }, 1000, met);
        EXPECT_NEAR (engine().getCurrentBpm(), 120.0, 1e-6) << "the song stays as it was while its file does not open";
        EXPECT_FALSE (live ("ok"));
        EXPECT_EQ (engine().getMasterTransport().isPlaying(), road.playing);
        longest = std::max (longest, longestTurnUntil ([&] { return reported ("stuck") > 0; }, 15000, met));
        ASSERT_TRUE (met) << "the track on the stuck disk is reported";
        EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the file does not open";
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - sent, 1900.0) << "reported once it has waited 2 s";
        ASSERT_TRUE (pumpUntil ([&] { return live ("ok"); }, 15000)) << "the other track takes the change";
        ASSERT_EQ (events ("TRACK_LOAD_ERROR").size(), 1u);
        const auto error = events ("TRACK_LOAD_ERROR").front();
        EXPECT_EQ (error["songId"].toString(), road.songId);
        EXPECT_EQ (error["url"].toString(), disk->mount.getChildFile (road.stuckFile).getFullPathName());
        EXPECT_FALSE (live ("stuck")) << "it plays on as it was";
        EXPECT_NE (engine().getSong().getTracks().at ("stuck")->source, nullptr);
        EXPECT_NEAR (engine().getCurrentBpm(), road.bpm, 1e-6);
        EXPECT_EQ (engine().getMasterTransport().isPlaying(), road.playing);

        // A new key opens nothing for the track left behind.
        if (road.playing)
            transport ("PAUSE");
        send (message ("SET_PITCH", { { "pitch", 2.0 } }));
        pumpFor (300);
        EXPECT_EQ (reported ("stuck"), 1);
        EXPECT_FALSE (live ("stuck"));
        if (road.playing)
            transport ("STOP");
    }
    device->setPace (corvantix::platform::VirtualAudioDevice::Pace::stepped);
    EXPECT_LT (stopProgramTimed(), 5000.0) << "the quit leaves the stuck opens behind";
}

// A streamed song's return to its original audio builds the source over the original FLAC off
// the message thread: a disk that stops answering holds no message turn, the song is back at its
// own tempo streaming its original once the disk answers, and a quit while it hangs leaves it behind.
TEST_F (StretchEndToEnd, AStreamedSongsReturnOnADiskThatStopsAnsweringReadsOffTheMessageThread)
{
    std::optional<StuckDisk> disk;
    mountStuckDisk (disk, "Songs/stuck-streamed");
    if (! disk)
        return;
    ASSERT_TRUE (writeClickTrain (disk->backing.getChildFile ("train.flac"), true));
    loadStems ("st-streamed", { { "train", disk->mount.getChildFile ("train.flac"), "KEYS_2" } });
    auto compressed = [&] { return dynamic_cast<CompressedTrackSource*> (engine().getSong().getTracks().at ("train")->source.get()); };
    ASSERT_NE (compressed(), nullptr) << "a local FLAC stem plays from its compressed body";
    bool met = false;

    apply (132.0, 0.0f, 1);
    ASSERT_TRUE (pumpUntil ([&] { return completed (1); }, 30000));
    ASSERT_TRUE (engine().getTempoKey().isPreStretched());
    disk->stopAnswering();
    apply (120.0, 0.0f, 2);
    const auto longest = longestTurnUntil ([&] { return completed (2); }, 1000, met);
    EXPECT_FALSE (met) << "the return waits on the disk";
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the original does not open";
    EXPECT_TRUE (engine().getTempoKey().isPreStretched()) << "the song plays on as it was meanwhile";

    disk->answer();
    ASSERT_TRUE (pumpUntil ([&] { return completed (2); }, 30000));
    EXPECT_EQ (events ("STRETCH_COMPLETE").back()["songId"].toString(), "bypass");
    EXPECT_NEAR (engine().getCurrentBpm(), 120.0, 1e-6);
    EXPECT_FALSE (engine().getTempoKey().isPreStretched());
    ASSERT_NE (compressed(), nullptr) << "it streams its original again";
    EXPECT_FALSE (engine().getSong().getTracks().at ("train")->stretchInCache);
    EXPECT_EQ (compressed()->getTotalLength(), (juce::int64) (kSeconds * kRate));

    apply (132.0, 0.0f, 3);
    ASSERT_TRUE (pumpUntil ([&] { return completed (3); }, 30000));
    disk->stopAnswering();
    apply (120.0, 0.0f, 4);
    EXPECT_LT (longestTurnUntil ([] { return false; }, 300, met), kLongestTurnMs);
    EXPECT_LT (stopProgramTimed(), 5000.0) << "the quit leaves the stuck reading behind";
}

// With no room for every original at once, the return to the original audio reads them one at a
// time off the message thread: a disk that stops answering holds no message turn, and once it
// answers the song is back at its own tempo.
TEST_F (StretchEndToEnd, AReturnWithoutRoomForEveryOriginalReadsOffTheMessageThreadFromADiskThatStopsAnswering)
{
    std::optional<StuckDisk> disk;
    mountStuckDisk (disk, "Songs/stuck-return");
    if (! disk)
        return;
    ASSERT_TRUE (writeSteppedTone (disk->backing.getChildFile ("a.wav")));
    ASSERT_TRUE (writeSteppedTone (disk->backing.getChildFile ("b.wav")));
    loadStems ("st-return", { { "a", disk->mount.getChildFile ("a.wav"), "KEYS_2" }, { "b", disk->mount.getChildFile ("b.wav"), "BASS" } });
    const auto ownLength = engine().getSong().getTracks().at ("a")->source->getTotalLength();
    apply (132.0, 0.0f, 1);
    ASSERT_TRUE (pumpUntil ([&] { return completed (1); }, 30000));
    ASSERT_TRUE (engine().getTempoKey().isPreStretched());

    engine().getAvailableMemory().setSource ([] { return (juce::int64) 0; });
    disk->stopAnswering();
    apply (120.0, 0.0f, 2);
    bool met = false;
    const auto longest = longestTurnUntil ([&] { return completed (2); }, 1000, met);
    EXPECT_FALSE (met) << "the reading waits on the disk";
    EXPECT_LT (longest, kLongestTurnMs) << "ms of the longest message turn while the originals hang";
    EXPECT_TRUE (debugLines().joinIntoString ("\n").contains ("se leen pista por pista fuera del hilo de mensajes"));

    disk->answer();
    ASSERT_TRUE (pumpUntil ([&] { return completed (2); }, 30000));
    EXPECT_NEAR (engine().getCurrentBpm(), 120.0, 1e-6);
    EXPECT_FALSE (engine().getTempoKey().isPreStretched());
    for (const auto* id : { "a", "b" })
    {
        const auto& t = *engine().getSong().getTracks().at (id);
        EXPECT_FALSE (t.stretchInCache) << id << " plays its original again";
        EXPECT_EQ (t.source->getTotalLength(), ownLength) << id;
    }
    engine().getAvailableMemory().setSource ({});
}

/** A device rate and block of its own: the practice roads at rates and blocks other than the
    fixture's. */
struct DeviceRateAndBlock
{
    int rate, block;
};

class PracticeAtDeviceRates : public StretchEndToEnd, public ::testing::WithParamInterface<DeviceRateAndBlock>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtual8Setup (GetParam().rate, GetParam().block));
        corvantix::modo_recordado::guardar ("player");
        start();
        // Room for all a row plays at the fastest rate.
        device->setCaptureCapacity ((juce::int64) (12 * GetParam().rate));
    }

    /** Steps the device `seconds` of its own rate, each block once the live track holds it but
        for 30 ms or a block after `quietFrom` (where the old audio must still be there), and, with
        a loop set, once its start is ready (`loopStart`, the stretched song's frame): as the
        device's clock gives the workers that time. */
    void stepLive (double seconds, int quietFrom = -1, const std::function<void (int)>& atBlock = {}, juce::int64 loopStart = -1)
    {
        const int block = GetParam().block, blocks = (int) (seconds * GetParam().rate / block);
        for (int b = 0; b < blocks; ++b)
        {
            auto* live = dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("tone")->source.get());
            const int quietBlocks = std::max (1, (int) std::ceil (0.03 * GetParam().rate / block));
            const bool nearTheChange = quietFrom >= 0 && b >= quietFrom && b < quietFrom + quietBlocks;
            for (int spin = 0; spin < 2000 && live != nullptr && ! nearTheChange
                               && ! (live->isFilledAhead (block) && (loopStart < 0 || live->isReadyAt (loopStart)));
                 ++spin)
                juce::Thread::sleep (1);
            device->step (1);
            if (atBlock)
                atBlock (b);
            if (b % 4 == 0)
                pumpFor (1);
        }
    }
};

// The console's "+" as the first live tempo of a practice song of two stems while it plays,
// then a loop dragged by hand across the play head's way, switched on, and its turn, at device
// rates and blocks: no frame of the keys' steady tone falls silent.
TEST_P (PracticeAtDeviceRates, TheFirstLiveTempoAndAHandSetLoopsTurnAreHeardWithoutASilentFrame)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the new tracks have 250 ms of the wall clock to seed, which a sanitized build's stretchers cannot";
    {
        const auto tone = corvantix::storage::getRoot().getChildFile ("Songs/practica-r1/tone.wav");
        const auto drums = corvantix::storage::getRoot().getChildFile ("Songs/practica-r1/drums.wav");
        ASSERT_TRUE (writeSteadyTone (tone, 300.0, 30.0));
        ASSERT_TRUE (writeSteadyTone (drums, 500.0, 30.0));
        send (message ("ENCENDER_MOTOR_DE_PRACTICA"));
        loadStems ("practica-r1", { { "tone", tone, "KEYS_2" }, { "drums", drums, "DRUMS" } });
    }
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    const int changeBlock = (int) (1.0 * GetParam().rate / GetParam().block);
    size_t changeAt = 0;
    stepLive (2.0, changeBlock, [&] (int b) {
        if (b != changeBlock)
            return;
        changeAt = device->getCaptured()[2].size();
        send (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-r1" }, { "razon", 121.0 / 120.0 }, { "semitonos", 0 } }));
        // The change and its new tracks are taken from the message loop, which on a device of long
        // blocks turns many times within one block: here it turns until they land before the
        // device steps on.
        pumpUntil ([&] {
            return dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("tone")->source.get()) != nullptr
                && ! engine().getTransport().isLandingPending();
        }, 5000);
    });
    {
        SCOPED_TRACE ("the first live tempo");
        const auto out = device->getCaptured()[2];
        ASSERT_GT (changeAt, 0u);
        ASSERT_GT (out.size(), changeAt + (size_t) (0.9 * GetParam().rate));
        EXPECT_GT (std::abs (*std::max_element (out.begin() + (long) changeAt, out.end(), [] (float x, float y) { return std::abs (x) < std::abs (y); })), 0.3f)
            << "the tone sounds after the change";
        expectNoSilentRun (out, out.size(), changeAt);
    }
    auto* live = dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("tone")->source.get());
    ASSERT_NE (live, nullptr) << "the tone plays stretched live";
    transport ("SEEK", { { "position", 26.0 } });
    pumpUntil ([&] { return ! engine().getTransport().isLandingPending(); }, 5000);
    stepLive (0.3);
    const auto loopSetAt = device->getCaptured()[2].size();
    transport ("SET_LOOP_REGION", { { "start", 20.0 }, { "end", 27.97 }, { "active", false } });
    stepLive (0.1);
    transport ("SET_LOOP_REGION", { { "start", 20.0 }, { "end", 27.97 }, { "active", true } });
    stepLive ((27.97 - 26.4) / (121.0 / 120.0) + 1.0, -1, {}, (juce::int64) std::llround (20.0 / (121.0 / 120.0) * kRate));
    EXPECT_GE (live->getLoopTurnsReady(), 1) << "the loop turned";
    EXPECT_EQ (live->getUnderrunFrames(), 0);
    transport ("STOP");
    SCOPED_TRACE ("the loop's turn");
    const auto out = device->getCaptured()[2];
    ASSERT_GT (out.size(), loopSetAt + (size_t) (2.0 * GetParam().rate));
    expectNoSilentRun (out, out.size(), loopSetAt);
}

// The console's other loop roads at a live tempo, at device rates and blocks: a loop dragged
// while the loop is on (the drag sends it active at once) across the play head's way, and its
// turn; then the loop switched off, the play head past its end, and switched on again, which has
// the console seek to its start. No frame of the keys' steady tone falls silent.
TEST_P (PracticeAtDeviceRates, ALoopDraggedWhileOnAndOneSwitchedOnPastItsEndTurnWithoutASilentFrame)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "the new tracks have 250 ms of the wall clock to seed, which a sanitized build's stretchers cannot";
    constexpr double ratio = 121.0 / 120.0, loopStart = 20.0, loopEnd = 27.97;
    {
        const auto tone = corvantix::storage::getRoot().getChildFile ("Songs/practica-r3/tone.wav");
        ASSERT_TRUE (writeSteadyTone (tone, 300.0, 30.0));
        send (message ("ENCENDER_MOTOR_DE_PRACTICA"));
        loadStems ("practica-r3", { { "tone", tone, "KEYS_2" } });
    }
    auto& seeks = engine().getTransport();
    device->step (2);
    device->clearCaptured();
    transport ("PLAY");
    stepLive (0.5);
    send (message ("ESTIRAR_EN_VIVO", { { "songId", "practica-r3" }, { "razon", ratio }, { "semitonos", 0 } }));
    ASSERT_TRUE (pumpUntil ([&] {
        return dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("tone")->source.get()) != nullptr
            && ! seeks.isLandingPending();
    }, 5000));
    auto* live = dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at ("tone")->source.get());
    const auto startFrame = (juce::int64) std::llround (loopStart / ratio * kRate);
    transport ("SEEK", { { "position", 26.0 } });
    pumpUntil ([&] { return ! seeks.isLandingPending(); }, 5000);
    stepLive (0.3);
    {
        SCOPED_TRACE ("dragged while on");
        const auto from = device->getCaptured()[2].size();
        const auto turns = live->getLoopTurnsReady();
        transport ("SET_LOOP_REGION", { { "start", loopStart }, { "end", loopEnd }, { "active", true } });
        stepLive ((loopEnd - 26.4) / ratio + 1.0, -1, {}, startFrame);
        EXPECT_GT (live->getLoopTurnsReady(), turns) << "the loop turned";
        const auto out = device->getCaptured()[2];
        ASSERT_GT (out.size(), from + (size_t) (2.0 * GetParam().rate));
        expectNoSilentRun (out, out.size(), from);
    }
    {
        SCOPED_TRACE ("switched on past its end");
        transport ("SET_LOOP_REGION", { { "start", loopStart }, { "end", loopEnd }, { "active", false } });
        transport ("SEEK", { { "position", 28.5 } });
        pumpUntil ([&] { return ! seeks.isLandingPending(); }, 5000);
        stepLive (0.3);
        const auto from = device->getCaptured()[2].size();
        transport ("SET_LOOP_REGION", { { "start", loopStart }, { "end", loopEnd }, { "active", true } });
        transport ("LOOP_SEEK", { { "position", loopStart } });
        pumpUntil ([&] { return ! seeks.isLandingPending(); }, 5000);
        stepLive (0.5);
        EXPECT_LT (seeks.musicSongTime(), loopStart + 1.0) << "the song plays the loop from its start";
        transport ("STOP");
        const auto out = device->getCaptured()[2];
        ASSERT_GT (out.size(), from + (size_t) (0.4 * GetParam().rate));
        expectNoSilentRun (out, out.size(), from);
    }
    EXPECT_EQ (live->getUnderrunFrames() - live->getSilentFramesAfterJumps(), 0) << "frames of steady play the workers did not make in time";
}

namespace
{
/** A 3 ms burst at 0.8 every `period` seconds from the first frame: where each burst is heard
    says where in the song the music was. */
bool writeBurstTrain (const juce::File& f, double period, double seconds)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    const int frames = (int) (seconds * kRate), burst = (int) (0.003 * kRate);
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    for (int k = 0; k * period * kRate < frames; ++k)
        for (int i = 0, at = (int) std::lround (k * period * kRate); i < burst && at + i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, at + i, 0.8f * (float) std::sin (2 * M_PI * 2000.0 * i / kRate + 1.0));
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), kRate, 2, 16, {}, 0));
    return w != nullptr && w->writeFromAudioSampleBuffer (b, 0, frames);
}
} // namespace

// The console's "+" as the first live tempo while the practice copy plays, with the stretch
// workers late: they make nothing at all until the song has played on a few blocks past where
// the change was asked, there or (a loop dragged by hand and on) back at the loop's start after
// its turn. The new tracks land where the song stands by then, once ready there: no frame of the
// keys' tone falls silent, and the drums' bursts go on at the song's pace, none heard twice or
// skipped (the song never goes back to where the change was asked).
TEST_P (PracticeAtDeviceRates, TheFirstLiveTempoWithLateWorkersLandsWhereTheSongStandsWithoutASilentFrame)
{
    // A sanitized build's stretchers cannot make the landing in the 250 ms of the wall clock it
    // has: there the road and where the song lands are checked, the sound in the plain build.
    const bool sounds = ! corvantix::testing::underSanitizer;
    const int rate = GetParam().rate, block = GetParam().block;
    constexpr double period = 0.1, ratio = 121.0 / 120.0;
    // The loop's ends lie between bursts: its turn keeps their pace.
    constexpr double loopStart = 0.45, loopEnd = 1.15;
    struct Case { const char* songId; bool loop; };
    for (const auto& c : { Case { "practica-r2", false }, Case { "practica-r4", true } })
    {
        SCOPED_TRACE (c.loop ? "a loop turns while the workers are late" : "the song plays on while the workers are late");
        {
            const auto folder = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile (c.songId);
            ASSERT_TRUE (writeSteadyTone (folder.getChildFile ("tone.wav"), 300.0, 20.0));
            ASSERT_TRUE (writeBurstTrain (folder.getChildFile ("bursts.wav"), period, 20.0));
            send (message ("ENCENDER_MOTOR_DE_PRACTICA"));
            loadStems (c.songId, { { "tone", folder.getChildFile ("tone.wav"), "KEYS_2" }, { "bursts", folder.getChildFile ("bursts.wav"), "DRUMS" } });
        }
        engine().getRouter().setBusRouting ("drums", 4, true);
        auto& seeks = engine().getTransport();
        auto liveTrack = [&] (const char* id) {
            return dynamic_cast<corvantix::stretch::PracticeStretchSource*> (engine().getSong().getTracks().at (id)->source.get());
        };
        device->step (2);
        device->clearCaptured();
        transport ("PLAY");
        if (c.loop)
            transport ("SET_LOOP_REGION", { { "start", loopStart }, { "end", loopEnd }, { "active", true } });
        stepLive (0.9);

        engine().getTempoKey().stallLiveWorkers (true);
        const auto changeAt = device->getCaptured()[2].size();
        send (message ("ESTIRAR_EN_VIVO", { { "songId", c.songId }, { "razon", ratio }, { "semitonos", 0 } }));
        // The tracks' files open off the message thread, then the change waits in vain for the
        // stalled workers and goes on waiting from the message loop.
        ASSERT_TRUE (pumpUntil ([&] { return seeks.isLandingPending(); }, 5000));
        ASSERT_EQ (liveTrack ("tone"), nullptr) << "the old source plays on";
        // The song plays on past the moment of the change, its old sources sounding: past the
        // loop's end, where it turns, with the loop.
        const double asked = seeks.musicSongTime();
        const double on = c.loop ? loopEnd - asked + 0.05 : 0.15;
        device->step (std::max (2, (int) std::ceil (on * rate / block)));
        const double songStood = seeks.musicSongTime();
        if (c.loop)
        {
            ASSERT_LT (songStood, asked) << "the loop turned";
        }
        engine().getTempoKey().stallLiveWorkers (false);
        ASSERT_TRUE (pumpUntil ([&] { return ! seeks.isLandingPending() && liveTrack ("tone") != nullptr && liveTrack ("bursts") != nullptr; }, 5000));
        EXPECT_GE (seeks.musicSongTime(), songStood - (double) block / rate) << "the song went back to where the change was asked";
        EXPECT_LT (seeks.musicSongTime(), songStood + (double) block / rate) << "the song went on from where it stood";

        // Then each block once both live tracks hold it, and the loop's start as its turn nears.
        const auto startFrame = (juce::int64) std::llround (loopStart / ratio * kRate), endFrame = (juce::int64) std::llround (loopEnd / ratio * kRate);
        auto holds = [&] (const corvantix::stretch::PracticeStretchSource& t) {
            const bool nearTheTurn = c.loop && t.getNextReadPosition() + 2 * block * kRate / rate >= endFrame;
            return t.isFilledAhead (block) && (! nearTheTurn || t.isReadyAt (startFrame));
        };
        for (int b = 0; b < (int) ((sounds ? 1.0 : 0.2) * rate / block); ++b)
        {
            for (int spin = 0; spin < 2000 && ! (holds (*liveTrack ("tone")) && holds (*liveTrack ("bursts"))); ++spin)
                juce::Thread::sleep (1);
            device->step (1);
            if (b % 4 == 0)
                pumpFor (1);
        }
        transport ("STOP");
        if (! sounds)
            continue;
        EXPECT_FALSE (debugLines().joinIntoString ("\n").contains ("no quedaron listas en 250 ms")) << "the workers made the landing within the bound";
        const auto captured = device->getCaptured();
        expectNoSilentRun (captured[2], captured[2].size(), changeAt);
        const auto centres = burstCentres (captured[4], rate);
        ASSERT_GT (centres.size(), (size_t) (1.5 / period)) << "the bursts were heard";
        // A burst every period of the song, stretched to period / ratio after the change: the gap
        // across the landing lies between the two.
        const double tolerance = 0.002 * rate;
        for (size_t i = 1; i < centres.size(); ++i)
        {
            const double gap = centres[i] - centres[i - 1];
            EXPECT_TRUE (gap > period / ratio * rate - tolerance && gap < period * rate + tolerance)
                << "burst " << i << " at frame " << centres[i] << " (" << (centres[i] - (double) changeAt) / rate << " s from the change) came "
                << gap / rate * 1000.0 << " ms after the one before";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RateAndBlock, PracticeAtDeviceRates,
                          ::testing::Values (DeviceRateAndBlock { 44100, 128 }, DeviceRateAndBlock { 48000, 512 }, DeviceRateAndBlock { 96000, 256 },
                                             DeviceRateAndBlock { 48000, 2048 }, DeviceRateAndBlock { 44100, 4096 }, DeviceRateAndBlock { 88200, 1024 }),
                          [] (const ::testing::TestParamInfo<DeviceRateAndBlock>& p)
                          { return "device" + std::to_string (p.param.rate) + "_block" + std::to_string (p.param.block); });

} // namespace stretchendtoend
