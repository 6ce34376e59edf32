/*
 * Drives a complete MainComponent through its headless web view, posting FlatBuffers commands as
 * base64 text inside TYPED_BRIDGE_V1 messages and checking the events it emits in answer. The
 * fixture stores the "player" mode, builds the program and waits for the engine before each test,
 * while the standby test builds its own program in "charts" to see commands held back. Fixture
 * tests clear the emitted events before they act, because their counts run over the whole list.
 * Replies that need the message loop are awaited with pumpUntil, and the typed and plain JSON
 * forms are counted apart to show which one an event took.
 */
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/DeviceId.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include "corvantix_bridge_generated.h"

#include <gtest/gtest.h>

namespace cb = corvantix::bridge;
using flatbuffers::FlatBufferBuilder;
using maintest::message;

namespace
{
// Finishes the builder, so each envelope needs a builder of its own. The base64 text is a copy of
// the bytes, which lets callers drop the builder as soon as the message is made.
juce::var envelope (FlatBufferBuilder& b, cb::ToNativePayload type, flatbuffers::Offset<void> payload, int messageId = -1)
{
    b.Finish (cb::CreateToNativeMessage (b, type, payload));
    auto m = message ("TYPED_BRIDGE_V1", { { "data", juce::Base64::toBase64 (b.GetBufferPointer(), b.GetSize()) } });
    // An id of 0 is still sent; only a negative one leaves the property out. The song test uses
    // that to show that an acknowledgement can come from the id inside the song text alone.
    if (messageId >= 0)
        m.getDynamicObject()->setProperty ("messageId", messageId);
    return m;
}

/** The page of a whole program that speaks only the typed form. */
class TypedBridgeEndToEnd : public ::testing::Test
{
protected:
    // Waits for the engine and for BACKEND_READY, so the startup announcement is already in the
    // list when a test clears it. Otherwise it could arrive late and break the test that expects
    // no BACKEND_READY.
    void SetUp() override
    {
        // Stored before the component is built, because the mode decides whether the engine
        // starts: with "charts" stored, the standby test finds it not launched after construction.
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady() && ! events ("BACKEND_READY").empty(); }));
    }

    // Runs even when an assertion in SetUp failed, so the engine may still be starting here. The
    // start is joined before the component is destroyed, and the song files go last, once no
    // program is left to use them.
    void TearDown() override
    {
        main->joinEngineStart();
        main.reset();
        corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
    }

    /** As the page posts it: the text of the "toNative" event, read as the web view reads it. */
    void send (const juce::var& m)
    {
        // The raw pointer is handed to a juce::var below, whose reference count then owns and
        // frees it.
        auto* event = new juce::DynamicObject();
        event->setProperty ("eventId", "toNative");
        event->setProperty ("payload", m);
        // A failed ASSERT leaves only this helper, not the test that called it, which goes on to
        // its next line.
        ASSERT_TRUE (main->getWebBrowser().getHeadless()->injectPageMessage (juce::JSON::toString (juce::var (event), true)));
    }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    std::vector<juce::var> typed (const juce::String& action) const { return maintest::typedEventsOf (main->getWebBrowser(), action); }

    // Repeats are kept, so {7, 7} tells two answered messages from one.
    std::vector<int> acks() const
    {
        std::vector<int> ids;
        for (const auto& e : events ("MESSAGE_ACK"))
            ids.push_back ((int) e["messageId"]);
        return ids;
    }

    // Looks at the action of each raw emitted payload without decoding it. A typed event therefore
    // counts here as TYPED_BRIDGE_V1 and not under its own name, and a count of 0 proves that no
    // plain JSON copy went out.
    size_t jsonEventsNamed (const juce::String& action) const
    {
        size_t n = 0;
        for (const auto& e : main->getWebBrowser().getEmittedEvents())
            n += e.payload.getProperty ("action", {}).toString() == action ? 1 : 0;
        return n;
    }

    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (TypedBridgeEndToEnd, ATypedSongLoadsOnceForItsIdAndATypedPlaySounds)
{
    const auto file = corvantix::storage::getRoot().getChildFile ("Songs/ty/stem.wav");
    file.getParentDirectory().createDirectory();
    {
        // The block ends the writer before the song is loaded: destroying it completes the WAV
        // header and closes the stream it took over.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (file), 44100, 2, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        juce::AudioBuffer<float> b (2, 44100);
        // A constant level is non-zero from the first frame, so the peak found later does not
        // depend on which part of the second was played.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), 0.25f, b.getNumSamples());
        ASSERT_TRUE (w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
    }
    // The path goes through JSON::toString to be quoted and escaped, and the whole text is parsed
    // and written again on a single line. Its messageId, 7, sits inside the song and not on the
    // envelope.
    const auto song = juce::JSON::toString (juce::JSON::parse ("{\"songId\": \"ty\", \"duration\": 1.0, \"messageId\": 7, \"tracks\": [{\"id\": \"ty_a\", "
                                                               "\"instrumentType\": \"DRUMS\", \"url\": " + juce::JSON::toString (file.getFullPathName()) + "}]}"),
                                            true);
    main->getWebBrowser().clearEmittedEvents();
    for (int i = 0; i < 2; ++i)
    {
        FlatBufferBuilder b;
        send (envelope (b, cb::ToNativePayload_LoadSong, cb::CreateLoadSongDirect (b, "req", song.toRawUTF8()).Union()));
    }
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    // Gives a second load time to show itself; without this wait the count of one could be taken
    // too early.
    pumpFor (200);
    EXPECT_EQ (acks(), (std::vector<int> { 7, 7 })); // the text's own id: the repeat is answered, not loaded
    ASSERT_EQ (events ("SESSION_LOADED").size(), size_t (1));
    const auto loaded = typed ("SESSION_LOADED");
    ASSERT_EQ (loaded.size(), size_t (1));
    EXPECT_EQ (loaded[0]["songId"], juce::var ("ty"));
    EXPECT_EQ ((int) loaded[0]["trackCount"], (int) events ("SESSION_LOADED")[0]["trackCount"]);
    EXPECT_FALSE (typed ("LOAD_PROGRESS").empty());
    EXPECT_EQ (jsonEventsNamed ("LOAD_PROGRESS"), size_t (0));

    auto* device = corvantix::platform::VirtualAudioDevice::getOpened();
    ASSERT_NE (device, nullptr);
    // Drops what was captured before Play, so the peak can come only from sound made after it.
    device->clearCaptured();
    {
        FlatBufferBuilder b;
        send (envelope (b, cb::ToNativePayload_Play, cb::CreatePlay (b).Union(), 3));
    }
    // Lets the message loop handle Play before the device is stepped and its output read.
    pumpFor (30);
    device->step (40);
    float peak = 0;
    for (const auto& channel : device->getCaptured())
        for (const auto s : channel)
            peak = std::max (peak, std::abs (s));
    // The file holds 0.25, so the threshold tells sound from silence and leaves room for a lower
    // gain on the way.
    EXPECT_GT (peak, 0.05f);
    EXPECT_EQ (acks(), (std::vector<int> { 7, 7, 3 })); // the envelope's id only; the rebuilt message has none
}

TEST_F (TypedBridgeEndToEnd, ADeeplyNestedSongTextIsRefusedWithAnErrorAndTheProgramGoesOn)
{
    // About 67 KB of nesting: the framework's recursive reader ran out of stack on it.
    const std::string deep = "{\"songId\": \"deep\", \"x\": " + std::string (33500, '[') + std::string (33500, ']') + "}";
    main->getWebBrowser().clearEmittedEvents();
    {
        FlatBufferBuilder b;
        send (envelope (b, cb::ToNativePayload_LoadSong, cb::CreateLoadSongDirect (b, "req", deep.c_str()).Union()));
    }
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("BRIDGE_ERROR").empty(); }));
    const auto e = events ("BRIDGE_ERROR").front();
    // The error names LOAD_SONG, the action of the rebuilt command, although the page posted
    // TYPED_BRIDGE_V1.
    EXPECT_EQ (e["failedAction"].toString(), "LOAD_SONG");
    EXPECT_TRUE (e["error"].toString().startsWith ("json-rechazado: ")) << e["error"].toString();
    EXPECT_TRUE (events ("SESSION_LOADED").empty());
    // Still answering.
    send (message ("GET_TRANSPORT_SNAPSHOT", {}));
    EXPECT_TRUE (pumpUntil ([&] { return main->getWebBrowser().getEmittedEvents().size() > 1; }));
}

TEST_F (TypedBridgeEndToEnd, CommandsWithoutAHandlerOnlyReportThemselves)
{
    main->getWebBrowser().clearEmittedEvents();
    FlatBufferBuilder b;
    send (envelope (b, cb::ToNativePayload_FrontendReady, cb::CreateFrontendReady (b).Union()));
    EXPECT_TRUE (events ("BACKEND_READY").empty()); // a typed ready is not the page's readiness
    // Nothing is pumped between the send and these checks, so the report must already be emitted
    // when send returns.
    const auto logs = typed ("DEBUG_LOG");
    ASSERT_EQ (logs.size(), size_t (1));
    EXPECT_TRUE (logs[0]["message"].toString().startsWith ("[TypedBridge] unknown payload type=107 "));
    EXPECT_EQ (jsonEventsNamed ("DEBUG_LOG"), size_t (0));

    // A typed device query reaches the same handler as its JSON form; the list comes back typed.
    FlatBufferBuilder q;
    send (envelope (q, cb::ToNativePayload_GetAudioDevices, cb::CreateGetAudioDevices (q).Union()));
    ASSERT_TRUE (pumpUntil ([&] { return ! typed ("AUDIO_DEVICES_LIST").empty(); }));
    EXPECT_EQ (jsonEventsNamed ("AUDIO_DEVICES_LIST"), size_t (0));
}

TEST_F (TypedBridgeEndToEnd, TypedSplitMonitorAndPerformanceLevelReachTheEngineAsTheirJsonFormsDo)
{
    main->getWebBrowser().clearEmittedEvents();
    FlatBufferBuilder s;
    send (envelope (s, cb::ToNativePayload_SetSplitMonitor, cb::CreateSetSplitMonitor (s, 0, true).Union()));
    FlatBufferBuilder p;
    send (envelope (p, cb::ToNativePayload_SetPerformanceLevel, cb::CreateSetPerformanceLevel (p, 0, p.CreateString ("alto")).Union()));
    // Matches by the start of the text, so the wording of these log lines is part of what the test
    // holds fixed.
    auto logged = [&] (const juce::String& start)
    {
        for (const auto& e : typed ("DEBUG_LOG"))
            if (e["message"].toString().startsWith (start)) return true;
        return false;
    };
    // Waits for the command sent last; the checks on the split monitor, sent first, then need no
    // wait of their own.
    ASSERT_TRUE (pumpUntil ([&] { return logged ("AudioEngine: nivel de rendimiento 'alto'"); }));
    EXPECT_TRUE (logged ("[BRIDGE-IN] SET_SPLIT_MONITOR enabled=Y"));
    EXPECT_TRUE (logged ("[SPLIT-MON] setSplitMonitor(ON) ENTER | currentSongId=(none) | masterTransportPlaying=N"));
    EXPECT_TRUE (logged ("AudioEngine: Split Monitor ON"));
    // Reads the router's own flag, so the command is shown to take effect and not merely to be
    // logged.
    EXPECT_TRUE (main->getAudioEngine().getRouter().splitMonitor.load());
}

TEST_F (TypedBridgeEndToEnd, TheEmitterCountsEveryEventAndTheServerStatusSteersTheAnnouncement)
{
    main->getWebBrowser().clearEmittedEvents();
    // The counter is global and has already counted startup events, so only the difference is
    // compared.
    const auto before = g_bridgeEmitCount.load();
    main->emitWithTypedDual ("fromNative", message ("SESSION_SERVER_STATUS", { { "running", true }, { "mode", "session" }, { "port", 8766 } }));
    EXPECT_EQ (g_bridgeEmitCount.load() - before, 1u);
    const auto& discovery = main->getSessionDiscovery();
    EXPECT_TRUE (discovery.isAnnouncing());
    EXPECT_EQ (discovery.announcement().port, 8766);
    EXPECT_EQ (discovery.announcement().instanceId, corvantix::getOrCreateDeviceId());
    EXPECT_EQ (discovery.announcement().hostName, juce::SystemStats::getComputerName());
    EXPECT_FALSE (discovery.announcement().acceptsControl);

    // A repeated status (a network change) restarts it, still announcing the doors left open.
    main->getWebBrowser().injectPageEvent ("toNative", message ("SESSION_SET_ACCEPTS_CONTROL", { { "accepts", true } }));
    main->getWebBrowser().injectPageEvent ("toNative", message ("SESSION_SET_LIVE_EVENT", { { "open", true }, { "liveId", "L1" } }));
    main->emitWithTypedDual ("fromNative", message ("SESSION_SERVER_STATUS", { { "running", true }, { "mode", "session" }, { "port", 8766 } }));
    // The first status and its repeat make two starts; the two page messages between them add
    // none.
    EXPECT_EQ (discovery.timesStarted(), 2);
    EXPECT_TRUE (discovery.announcesAcceptsControl());
    EXPECT_TRUE (discovery.isLiveEventOpen());
    // Still running, but the mode is no longer "session", which is enough to end the announcement.
    main->emitWithTypedDual ("fromNative", message ("SESSION_SERVER_STATUS", { { "running", true }, { "mode", "teleprompter" } }));
    EXPECT_FALSE (discovery.isAnnouncing());
    // A fresh start after the stop announces no controllers and no live event.
    main->emitWithTypedDual ("fromNative", message ("SESSION_SERVER_STATUS", { { "running", true }, { "mode", "session" }, { "port", 8766 } }));
    // Contrast with the repeat above: a restart while announcing keeps both flags, whereas a stop
    // followed by a start clears them.
    EXPECT_FALSE (discovery.announcesAcceptsControl());
    EXPECT_FALSE (discovery.isLiveEventOpen());
    main->emitWithTypedDual ("fromNative", message ("SESSION_SERVER_STATUS", { { "running", false }, { "mode", "session" } }));
    EXPECT_EQ (typed ("SESSION_SERVER_STATUS").size(), size_t (5));
    EXPECT_EQ (jsonEventsNamed ("SESSION_SERVER_STATUS"), size_t (0));

    main->emitWithTypedDual ("fromNative", message ("PLAYBACK_UPDATE", { { "position", 1.0 } }));
    EXPECT_EQ (jsonEventsNamed ("PLAYBACK_UPDATE"), size_t (1));
    // One envelope for each of the five server statuses; PLAYBACK_UPDATE went out as plain JSON
    // and adds none.
    EXPECT_EQ (jsonEventsNamed ("TYPED_BRIDGE_V1"), size_t (5));
}

// Without a launched engine a typed Play is parked, and the log must name it TRANSPORT_CONTROL,
// the action it is rebuilt into. Changing to "player" then releases it.
TEST (TypedBridgeStandby, ARebuiltCommandMeetsTheEngineGateUnderItsOwnAction)
{
    corvantix::modo_recordado::guardar ("charts");
    auto main = std::make_unique<MainComponent>();
    const auto send = [&] (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); };
    ASSERT_FALSE (main->isEngineLaunched());

    FlatBufferBuilder b;
    send (envelope (b, cb::ToNativePayload_Play, cb::CreatePlay (b).Union()));
    EXPECT_EQ (main->numParkedMessages(), size_t (1));
    bool parkedAsTransport = false;
    for (const auto& e : maintest::eventsOf (main->getWebBrowser(), "DEBUG_LOG"))
        parkedAsTransport |= e["message"].toString().contains ("ESTACIONADO action=TRANSPORT_CONTROL");
    EXPECT_TRUE (parkedAsTransport);

    send (message ("SET_APP_MODE", { { "mode", "player" } }));
    // Checked before any pumping: the queue empties during the mode change itself, without waiting
    // for the engine to be ready.
    EXPECT_EQ (main->numParkedMessages(), size_t (0));
    EXPECT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady(); }));
    main->joinEngineStart();
    main.reset();
    // The stored mode outlives the component, so "player" is put back for whatever runs next.
    corvantix::modo_recordado::guardar ("player");
}
