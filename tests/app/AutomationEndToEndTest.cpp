// Song automation driven as the front end drives it: "SET_AUTOMATION_CUES" with the song's cues
// and the map from its track ids to the engine's, "SET_USE_CORE_AUTOMATION", then PLAY. The
// cuts are found in the captured output on their exact samples.
#include "tests/engine/loading/SongFixture.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

namespace automationendtoend
{

using corvantix::platform::VirtualAudioDevice;
using maintest::message;

namespace
{
constexpr int kRate = 44100, kBlock = 256;
constexpr juce::int64 kFrames = kRate * 4;

class Automation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", kRate, kBlock));
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && engine().getBackgroundLoader().isDone(); }));
        device = VirtualAudioDevice::getOpened ("Virtual Stereo");
        ASSERT_NE (device, nullptr);
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile ("auto").getChildFile ("drums.flac");
        ASSERT_TRUE (fixture::writeFlac (file, 0, kFrames));
        juce::Array<juce::var> tracks { message ("", { { "id", "auto_drums" }, { "url", file.getFullPathName() }, { "instrumentType", "DRUMS" } }) };
        send (message ("LOAD_SONG", { { "songId", "auto" }, { "tracks", tracks }, { "duration", (double) kFrames / kRate } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
    }

    void TearDown() override { maintest::closeProgram (main); }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    bool hasLog (const juce::String& start) const { return maintest::hasLogStartingWith (main->getWebBrowser(), start); }

    /** Mutes the drums at 0.5 s and brings them back at 1 s, both as cuts. */
    void sendCues()
    {
        const char* payload = R"({"cues":[
            {"id":"c1","time":0.5,"transitionBeats":0,"actions":[{"targetId":"t1","control":"mute","value":true}]},
            {"id":"c2","time":1.0,"transitionBeats":0,"actions":[{"targetId":"t1","control":"mute","value":false}]}],
            "baseState":{"t1:mute":false},"trackIdMap":{"t1":"auto_drums"}})";
        send (message ("SET_AUTOMATION_CUES", { { "payloadJson", juce::String (payload) } }));
        send (message ("SET_USE_CORE_AUTOMATION", { { "enabled", true } }));
    }

    /** Plays from the top at about real time, so the tick runs between the blocks as on stage. */
    std::vector<std::vector<float>> playFor (double seconds)
    {
        device->step (2);
        device->clearCaptured();
        maintest::transport (main->getWebBrowser(), "PLAY");
        const int blocks = (int) std::ceil (seconds * kRate / kBlock);
        for (int b = 0; b < blocks; ++b)
        {
            device->step (1);
            pumpFor (5);
        }
        return device->getCaptured();
    }

    static float music (juce::int64 frame, int channel) { return (float) fixture::sampleOf (0, frame, channel) / 32768.0f; }

    std::unique_ptr<MainComponent> main;
    VirtualAudioDevice* device = nullptr;
};
} // namespace

TEST_F (Automation, CutsLandOnTheirExactSamples)
{
    sendCues();
    EXPECT_TRUE (hasLog ("[AUTO-CORE] useCoreAutomation=ON"));
    const auto out = playFor (1.3);
    ASSERT_GT (out[0].size(), (size_t) (1.2 * kRate));
    const juce::int64 mute = kRate / 2, unmute = kRate;
    const int ramp = (int) std::lround (0.006 * kRate);
    // Full level up to the cut's sample, silence after its ramp, and the music back at 1 s.
    for (juce::int64 i = mute - 4000; i < mute; ++i)
        ASSERT_NEAR (out[0][(size_t) i], music (i, 0), 1.0e-4f) << i;
    EXPECT_LT (std::abs (out[0][(size_t) mute + 1]), std::abs (music (mute + 1, 0)));   // the ramp starts on the cut
    for (juce::int64 i = mute + ramp + 1; i < unmute; ++i)
        ASSERT_NEAR (out[0][(size_t) i], 0.0f, 1.0e-4f) << i;
    EXPECT_NEAR (out[0][(size_t) unmute], 0.0f, 1.0e-3f);
    for (juce::int64 i = unmute + ramp + 1; i < unmute + 4000; ++i)
        ASSERT_NEAR (out[0][(size_t) i], music (i, 0), 1.0e-4f) << i;
    EXPECT_TRUE (hasLog ("[STEM-AUTO] cronograma armado | 1er punto @0.500s de fuente = muestra 22050 | puntos=1 | pistas=auto_drums=0.000"));

    // The resolved state goes out with the playback reports.
    bool reported = false;
    for (const auto& u : events ("PLAYBACK_UPDATE"))
        if (u.hasProperty ("coreAutomationState"))
        {
            reported = true;
            EXPECT_TRUE (u["coreAutomationState"].toString().contains ("\"t1:mute\""));
        }
    EXPECT_TRUE (reported);
    // The track's own meter is in the reports.
    bool peaked = false;
    for (const auto& u : events ("PLAYBACK_UPDATE"))
        peaked = peaked || (double) u["trackPeaks"]["auto_drums"] > 0.05;
    EXPECT_TRUE (peaked);
}

TEST_F (Automation, AControlThePersonTookOverIsLeftAloneAndABrokenPayloadChangesNothing)
{
    sendCues();
    send (message ("SET_AUTOMATION_TOUCHED", { { "keys", juce::Array<juce::var> { "t1:mute" } } }));
    send (message ("SET_AUTOMATION_CUES", { { "payloadJson", "{broken" } }));
    EXPECT_TRUE (hasLog ("[AUTO-CORE] payloadJson parse error: "));
    const auto out = playFor (0.8);
    for (juce::int64 i = kRate / 2; i < (juce::int64) (0.7 * kRate); ++i)
        ASSERT_NEAR (out[0][(size_t) i], music (i, 0), 1.0e-4f) << i;

    // Switched off: no state in the reports from then on.
    send (message ("SET_USE_CORE_AUTOMATION", {}));
    EXPECT_TRUE (hasLog ("[AUTO-CORE] useCoreAutomation=OFF"));
    EXPECT_FALSE (engine().getAutomation().isCoreAutomationOn());
}

TEST_F (Automation, TheEntryNamedForAJumpBecomesCurrentWhenTheJumpLandsThere)
{
    // Two appearances of one section; the front end says the jump to 0.5 s lands in entry 1.
    const char* payload = R"({"cues":[],"songMap":{"active":true,"index":0,
            "entries":[{"id":"e0","sectionId":"s"},{"id":"e1","sectionId":"s"}],
            "sections":[{"id":"s","startTime":0.0,"duration":1.0}]},
        "alSaltar":{"destinoSec":0.5,"index":1}})";
    send (message ("SET_AUTOMATION_CUES", { { "payloadJson", juce::String (payload) } }));
    send (message ("SET_USE_CORE_AUTOMATION", { { "enabled", true } }));
    EXPECT_EQ (engine().getAutomation().getAutomationSongMapIndex(), 0);
    maintest::transport (main->getWebBrowser(), "SET_BOUNDARY_SEEK_SA", { { "triggerTime", 0.25 }, { "targetPosition", 0.5 }, { "active", true } });
    pumpFor (20);
    playFor (0.4);
    // the engine's tick takes the executed jump; under load it may come late
    EXPECT_TRUE (pumpUntil ([&] { return engine().getAutomation().getAutomationSongMapIndex() == 1; }, 5000));
    EXPECT_EQ (engine().getCurrentSongMapIndex(), 1);

    // Consumed once: a second jump to the same place leaves the index where the page puts it.
    send (message ("SET_AUTOMATION_CUES", { { "payloadJson", R"({"songMap":{"active":true,"index":0,"entries":[{"id":"e0","sectionId":"s"}],
            "sections":[{"id":"s","startTime":0.0,"duration":1.0}]}})" } }));
    engine().getAutomation().aplicarSaltoAOtraAparicion (0.5);
    EXPECT_EQ (engine().getAutomation().getAutomationSongMapIndex(), 0);
}

} // namespace automationendtoend
