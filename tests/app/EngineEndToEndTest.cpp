/*
 * Drives the complete program over a simulated 8-channel device and checks the sound that leaves
 * it, sample by sample where possible, together with the events sent to the page. The fixture
 * starts the program on standby, points it at a temporary folder of click sounds and then switches
 * it to the player mode, which starts the engine. Each test waits for that start by pumping the
 * message loop. Audio advances only when the device is stepped, while ticks and replies need the
 * loop to turn, so the tests alternate the two. Most songs here are an IndexTrack put straight on
 * the drums bus, without going through the song loader.
 */
#include "tests/support/ClickFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/MusicFadeIn.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

namespace engineendtoend
{

namespace
{
/** Sample i of the track is a value that names i, on the left; the right is its negative. */
float trackValue (juce::int64 i) { return (float) ((i % 997) + 1) / 1000.0f; }

// A source whose output tells which sample was played. The values run from 0.001 to 0.997 and are
// never zero, so silence can't be taken for signal. They repeat every 997 samples, a prime that
// doesn't divide into blocks of 256, so a slip of a block or two changes the value. The negated
// right channel gives away a swapped pair.
class IndexTrack : public juce::PositionableAudioSource
{
public:
    explicit IndexTrack (juce::int64 length) : len (length) {}
    // The rate is ignored: the track yields one value per sample whatever the device runs at.
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // The position is read once, so every channel of the block starts from the same sample,
        // and it is advanced only after all are filled.
        const auto p = pos.load();
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
        {
            auto* d = info.buffer->getWritePointer (c, info.startSample);
            for (int i = 0; i < info.numSamples; ++i)
            {
                // Past the end the track gives zeros, and its position keeps counting beyond len.
                const float v = p + i < len ? trackValue (p + i) : 0.0f;
                d[i] = c == 1 ? -v : v;
            }
        }
        pos.store (p + info.numSamples);
    }
    void setNextReadPosition (juce::int64 p) override { pos.store (p); }
    juce::int64 getNextReadPosition() const override { return pos.load(); }
    juce::int64 getTotalLength() const override { return len; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

private:
    juce::int64 len;
    // Atomic, because the position can be set or read by one thread while the audio callback
    // advances it.
    std::atomic<juce::int64> pos { 0 };
};

// Writes a mono 16-bit WAV of a quiet sine at 44100 Hz, so loading it for the 48000 Hz device has
// to resample. The folder is made first, since the stream can't be opened without it. The writer
// takes over the released stream and completes the file when it is destroyed on return.
void writeClick (const juce::File& file, int length)
{
    file.getParentDirectory().createDirectory();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.release(), 44100, 1, 16, {}, 0));
    juce::AudioBuffer<float> b (1, length);
    for (int i = 0; i < length; ++i)
        b.setSample (0, i, 0.5f * std::sin ((float) i * 0.3f));
    writer->writeFromAudioSampleBuffer (b, 0, length);
}

// Builds a page message with at most one extra property; with an empty key the value is ignored.
// The returned var owns the object.
juce::var message (const juce::String& action, const juce::String& key = {}, const juce::var& value = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    if (key.isNotEmpty())
        o->setProperty (key, value);
    return juce::var (o);
}

class EngineEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        assets = uniqueTempFolder ("cx-assets");
        // 441 samples are 10 ms and 882 are 20 ms; the first test works out the resampled length
        // from the shorter one.
        writeClick (assets.getChildFile ("public/clicks/clic_high.wav"), 441);
        writeClick (assets.getChildFile ("public/clicks/clic_low.wav"), 882);

        // The saved setup: the 8-channel device with every output on, as the routing asks.
        ASSERT_TRUE (maintest::saveVirtual8Setup (48000, 256));

        // On standby first, so the asset folder is set before the engine starts.
        corvantix::modo_recordado::guardar ("charts");
        main = std::make_unique<MainComponent>();
        main->getAudioEngine().getAssets().setAssetSearchStart (assets);
        // Only sends the request: SetUp doesn't wait for the engine, so every test pumps until the
        // ticks or BACKEND_READY appear before using it.
        main->getWebBrowser().injectPageEvent ("toNative", message ("SET_APP_MODE", "mode", "player"));
    }

    void TearDown() override
    {
        if (main != nullptr)
        {
            main->joinEngineStart();
            // The fixture owns the track and the bus's mixer holds just a raw pointer, so the
            // track is taken out while both still exist. The start is joined first, so the buses
            // are not being set up at the same time.
            if (track != nullptr)
                if (auto* bus = main->getAudioEngine().getGroupBus ("drums"))
                    bus->mixer.removeInputSource (track.get());
        }
        main.reset();
        // SetUp saved "charts" as the remembered mode; "player" is put back so that a later start
        // doesn't come up on standby.
        corvantix::modo_recordado::guardar ("player");
        assets.deleteRecursively();
    }

    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    // True if some debug line emitted since the last clear begins with this text.
    bool debugLine (const juce::String& start) const
    {
        for (const auto& e : events ("DEBUG_LOG"))
            if (e["message"].toString().startsWith (start))
                return true;
        return false;
    }

    juce::File assets;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<IndexTrack> track;
};
} // namespace

// Follows one track from the drums bus to outputs 3 and 4, then checks that the transport stops by
// itself at the end and reports it a single time.
TEST_F (EngineEndToEnd, SignalThroughAGroupBusArrivesSampleForSampleOnItsChannels)
{
    auto& engine = main->getAudioEngine();
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("BACKEND_READY").empty() && engine.getTickCount() > 0; }));
    const auto ready = events ("BACKEND_READY").back();
    EXPECT_EQ (ready["currentOutput"].toString(), "Virtual 8");
    EXPECT_EQ ((int) ready["maxOutputChannels"], 8);
    EXPECT_FALSE (ready.hasProperty ("engineOff"));
    EXPECT_TRUE (debugLine ("[INIT-FLOW] FAST PATH: OK"));

    // The click samples are loaded and resampled to the device rate for the click.
    ASSERT_TRUE (pumpUntil ([&] { return engine.getBackgroundLoader().isDone(); }));
    EXPECT_EQ (engine.getMetronome().getLoadedKeys().size(), 2);
    EXPECT_TRUE (engine.getMetronome().hasActiveBuffers());
    const auto high = engine.getMetronome().getResampled ("clic_high");
    EXPECT_EQ (high.sampleRate, 48000.0);
    // 441 samples at 44100 Hz become 441 x 48000 / 44100 = 480, and 480 + 16 = 496.
    EXPECT_EQ (high.buffer.getNumSamples(), 496);   // 10 ms at the device rate and 16 samples of tail room

    auto* device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (device, nullptr);
    const int block = device->getCurrentBufferSizeSamples();
    ASSERT_EQ (block, 256);

    // A song of one track on the drums bus, routed to outputs 3 and 4.
    const juce::int64 length = 40 * block + 77;
    track = std::make_unique<IndexTrack> (length);
    // The session's rate equals the device's, so nothing needs resampling and the samples can be
    // compared for exact equality.
    engine.setSessionSampleRate (48000);
    engine.getGroupBus ("drums")->mixer.addInputSource (track.get());
    engine.getRouter().setBusRouting ("drums", 2, true);
    // Set by hand, as no LOAD_SONG is sent in this test.
    engine.songLoadedFlag().store (true);
    // Emptied before the transport starts, so index 0 of the capture is sample 0 of the track.
    device->clearCaptured();
    main->getWebBrowser().clearEmittedEvents();
    engine.getMasterTransport().start();

    // A few blocks, then a tick while playing, then the rest and past the end.
    device->step (4);
    // The update showing playback has to be awaited before the last 40 blocks, because those run
    // past the end and stop the transport.
    ASSERT_TRUE (pumpUntil ([&] { for (auto& u : events ("PLAYBACK_UPDATE")) if ((bool) u["isPlaying"]) return true; return false; }));
    device->step (40);

    const auto captured = device->getCaptured();
    ASSERT_EQ (captured.size(), size_t (8));
    ASSERT_EQ (captured[2].size(), size_t (44 * block));
    for (juce::int64 i = 0; i < 44 * block; ++i)
    {
        const float expected = i < length ? trackValue (i) : 0.0f;
        ASSERT_EQ (captured[2][(size_t) i], expected) << i;
        ASSERT_EQ (captured[3][(size_t) i], -expected) << i;
        // The other six outputs must stay at exactly zero: nothing may leak out of the routed
        // pair.
        for (int c : { 0, 1, 4, 5, 6, 7 })
            ASSERT_EQ (captured[(size_t) c][(size_t) i], 0.0f) << c << " " << i;
    }

    // The transport stopped by itself at the end: reported once, with the reason.
    EXPECT_FALSE (engine.getMasterTransport().isPlaying());
    ASSERT_TRUE (pumpUntil ([&] { for (auto& u : events ("PLAYBACK_UPDATE")) if ((bool) u["finDelArchivo"]) return true; return false; }));
    // Keeps pumping after the first end report, so that a second one would have time to arrive and
    // be counted.
    pumpFor (300);
    int ends = 0;
    for (auto& u : events ("PLAYBACK_UPDATE"))
        ends += (bool) u["finDelArchivo"] ? 1 : 0;
    EXPECT_EQ (ends, 1);
    EXPECT_TRUE (debugLine ("FIN-DEL-ARCHIVO: tPos="));
    const auto last = events ("PLAYBACK_UPDATE").back();
    EXPECT_FALSE ((bool) last["isPlaying"]);
    EXPECT_EQ (last["peaks"].size(), 16);
}

// Counts reports against the engine's own ticks instead of the clock, so a slow machine lowers
// both figures together.
TEST_F (EngineEndToEnd, ReportsEveryTickWhilePlayingAndAboutFiveASecondWhileIdle)
{
    auto& engine = main->getAudioEngine();
    ASSERT_TRUE (pumpUntil ([&] { return engine.getTickCount() > 0; }));
    pumpFor (100);
    main->getWebBrowser().clearEmittedEvents();
    const auto ticks0 = engine.getTickCount();
    pumpFor (1000);
    const auto idleTicks = engine.getTickCount() - ticks0;
    const auto idleReports = (juce::int64) events ("PLAYBACK_UPDATE").size();
    EXPECT_GE (idleTicks, 10); // timers slip on a loaded machine; the ratio below is what matters
    // One report for every 13 ticks is expected while idle: 65 ticks give 5 reports and 39 give 3.
    // The tolerance of 1.5 covers a window that opens or closes between two reports.
    EXPECT_NEAR ((double) idleReports, (double) idleTicks / 13.0, 1.5);

    // While the transport plays, every tick reports (the position moves as the device steps).
    track = std::make_unique<IndexTrack> (1 << 24);
    engine.setSessionSampleRate (48000);
    engine.getGroupBus ("drums")->mixer.addInputSource (track.get());
    engine.songLoadedFlag().store (true);
    engine.getMasterTransport().start();
    auto* device = corvantix::platform::VirtualAudioDevice::getOpened();
    main->getWebBrowser().clearEmittedEvents();
    const auto ticks1 = engine.getTickCount();
    for (int i = 0; i < 20; ++i)
    {
        device->step (1);
        pumpFor (20);
    }
    const auto playingTicks = engine.getTickCount() - ticks1;
    // One report fewer than the ticks is allowed, for a tick that falls on the edge of the counted
    // window.
    EXPECT_GE ((juce::int64) events ("PLAYBACK_UPDATE").size(), playingTicks - 1);
    const auto update = events ("PLAYBACK_UPDATE").back();
    EXPECT_TRUE ((bool) update["isPlaying"]);
    EXPECT_GT ((double) update["time"], 0.0);
}

// Sends the requests together and looks each reply up by its action, so their order doesn't
// matter. The device list is the one waited for; the other replies are read once it is there.
TEST_F (EngineEndToEnd, DeviceAndMidiActionsAnswerThroughTheBridge)
{
    ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().getTickCount() > 0; }));
    main->getWebBrowser().clearEmittedEvents();
    main->getWebBrowser().injectPageEvent ("toNative", message ("GET_AUDIO_DEVICES"));
    main->getWebBrowser().injectPageEvent ("toNative", message ("GET_MIDI_DEVICES"));
    main->getWebBrowser().injectPageEvent ("toNative", message ("GET_MIDI_INPUT_DEVICES"));
    main->getWebBrowser().injectPageEvent ("toNative", message ("GET_AUDIO_EVENTS_LOG", "id", 42));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("AUDIO_DEVICES_LIST").empty(); }));
    EXPECT_EQ (events ("AUDIO_DEVICES_LIST").back()["currentDevice"].toString(), "Virtual 8");
    EXPECT_EQ (events ("MIDI_DEVICES_LIST").size(), size_t (1));
    EXPECT_EQ (events ("MIDI_INPUT_DEVICES_LIST").size(), size_t (1));
    const auto log = events ("AUDIO_EVENTS_LOG").at (0);
    EXPECT_EQ (log["id"].toString(), "42");
    // The log travels as Base64. Its decoded size must match the byte count sent beside it, which
    // would show a cut or altered text, and its content must name the start and the active device.
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, log["textB64"].toString()));
    EXPECT_EQ ((juce::int64) decoded.getDataSize(), (juce::int64) log["bytes"]);
    EXPECT_TRUE (decoded.toString().contains ("[INICIO] Corvantix"));
    EXPECT_TRUE (decoded.toString().contains ("[AUDIO-DEV] al arrancar | ACTIVO: Virtual / \"Virtual 8\""));
}

// Covers the click's settings first, then a count that runs to its end, then one that is stopped
// half way.
TEST_F (EngineEndToEnd, ClickAndCountCommandsThroughTheBridge)
{
    auto& engine = main->getAudioEngine();
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("BACKEND_READY").empty() && engine.getTickCount() > 0; }));
    ASSERT_TRUE (pumpUntil ([&] { return engine.getBackgroundLoader().isDone(); }));

    auto send = [&] (const char* json) { main->getWebBrowser().injectPageEvent ("toNative", juce::JSON::parse (juce::String (json))); };
    send (R"({"action":"UPDATE_METRONOME","volume":-6,"accentVol":0,"quarterVol":-60,"noAccents":true})");
    send (R"({"action":"SET_CLICK_ACCENT_SUPPRESS_RANGES","ranges":[{"start":9,"end":10}],"clicQueVieneSinAcento":true})");
    send (R"({"action":"SET_TIME_SIGNATURE","numerator":7,"denominator":8})");
    pumpFor (100);
    // The volumes are sent in decibels: -60 has to give a gain of exactly zero, not merely a small
    // one, and 0 has to give exactly 1.
    EXPECT_EQ (engine.getMetronome().gainQuarter.load(), 0.0f);
    EXPECT_EQ (engine.getMetronome().gainAccent.load(), 1.0f);
    EXPECT_TRUE (engine.getMetronome().accentOff.load());
    EXPECT_EQ (engine.getMetronome().copyAccentSuppressRanges(), (std::vector<std::pair<double, double>> { { 9.0, 10.0 } }));
    EXPECT_EQ (engine.getMetronome().clicQueVieneSinAcento.load(), 1);
    EXPECT_TRUE (debugLine ("[CLICK-CPP] SET_TIME_SIGNATURE received: 7/8"));

    // A standalone count: it sounds, and its end starts no music.
    engine.getCounts().setCountVoices (impulseVoices());
    engine.songLoadedFlag().store (true);
    send (R"({"action":"SET_COUNT_MUSIC_LEAD","sec":0.05})");
    send (R"({"action":"START_COUNT_IN","bpm":240,"countInBars":1})");
    ASSERT_TRUE (pumpUntil ([&] { return engine.getCounts().source().active.load(); }));
    EXPECT_TRUE (engine.getCounts().countSoundingFlag().load());
    // 0.05 s x 48000 Hz = 2400 samples.
    EXPECT_EQ (engine.getCounts().source().getMusicLeadSamples(), 2400);
    auto* device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (device, nullptr);
    device->clearCaptured();
    // 200 x 256 = 51200 samples, about 1.07 s. At 240 BPM a beat lasts 12000 samples, so four
    // beats take 48000 and the count is over within this stretch.
    device->step (200);
    EXPECT_FALSE (engine.getCounts().source().active.load());
    // The song is marked as loaded, so it could have been started; a standalone count must leave
    // the transport stopped.
    EXPECT_FALSE (engine.getMasterTransport().isPlaying());
    const auto captured = device->getCaptured();
    int heard = 0;
    for (float v : captured[0]) heard += v != 0.0f ? 1 : 0;
    EXPECT_GE (heard, 4);
    // The sounding flag is awaited by pumping and not read at once, as it may fall later than the
    // source's own active flag.
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.getCounts().countSoundingFlag().load(); }));

    send (R"({"action":"START_COUNT_IN","bpm":120})");
    ASSERT_TRUE (pumpUntil ([&] { return engine.getCounts().source().active.load(); }));
    // The device isn't stepped during this second count, so it can't reach its end by itself; only
    // the stop can make it inactive.
    send (R"({"action":"STOP_COUNT_IN"})");
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.getCounts().source().active.load(); }));
    EXPECT_FALSE (engine.getCounts().countSoundingFlag().load());
}

// The count's voices load on a thread of their own after the start: a count the page asks for
// before they are here starts once they are, and a stop before then leaves nothing waiting.
TEST_F (EngineEndToEnd, ACountAskedForBeforeItsVoicesAreLoadedStartsWhenTheyAre)
{
    auto& engine = main->getAudioEngine();
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("BACKEND_READY").empty() && engine.getTickCount() > 0; }));
    ASSERT_TRUE (pumpUntil ([&] { return engine.getBackgroundLoader().isDone(); }));
    auto send = [&] (const char* json) { main->getWebBrowser().injectPageEvent ("toNative", juce::JSON::parse (juce::String (json))); };
    engine.songLoadedFlag().store (true);

    // An empty set of voices recreates the moment before they are loaded. The start-up loading was
    // awaited above, so it doesn't overlap with the swaps made here.
    engine.getCounts().setCountVoices ({});
    send (R"({"action":"START_COUNT_IN","bpm":120,"countInBars":1})");
    ASSERT_TRUE (pumpUntil ([&] { return debugLine ("[COUNT-IN] standalone: las voces de la cuenta aun no estan cargadas"); }));
    EXPECT_FALSE (engine.getCounts().source().active.load());
    engine.getCounts().setCountVoices (impulseVoices());
    // Read without pumping, so the waiting count has to start inside setCountVoices itself.
    EXPECT_TRUE (engine.getCounts().source().active.load()) << "the count starts as its voices arrive";
    send (R"({"action":"STOP_COUNT_IN"})");
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.getCounts().source().active.load(); }));

    engine.getCounts().setCountVoices ({});
    send (R"({"action":"START_COUNT_IN","bpm":120,"countInBars":1})");
    send (R"({"action":"STOP_COUNT_IN"})");
    // Both messages get time to be handled before the voices arrive; otherwise the check could
    // pass or fail on timing alone.
    pumpFor (100);
    engine.getCounts().setCountVoices (impulseVoices());
    EXPECT_FALSE (engine.getCounts().source().active.load()) << "a count stopped before its voices came starts nothing";
}

// Sets a region and plays through its end several times, comparing every captured sample with the
// song sample that should sound there.
TEST_F (EngineEndToEnd, LoopRegionThroughTheBridgeWrapsOnItsSample)
{
    auto& engine = main->getAudioEngine();
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("BACKEND_READY").empty() && engine.getTickCount() > 0; }));
    // About 4.2 million samples, some 87 s, so the jumps seen below come from the loop and not
    // from the end of the track.
    track = std::make_unique<IndexTrack> (1 << 22);
    engine.setSessionSampleRate (48000);
    engine.getGroupBus ("drums")->mixer.addInputSource (track.get());
    engine.getRouter().setBusRouting ("drums", 2, true);
    engine.songLoadedFlag().store (true);
    pumpFor (50);   // a tick publishes the tempo mapping

    auto send = [&] (const char* json) { main->getWebBrowser().injectPageEvent ("toNative", juce::JSON::parse (juce::String (json))); };
    // The region is set while stopped and before PLAY, so playback begins at sample 0, outside the
    // region, and enters it at 0.1 s.
    send (R"({"action":"TRANSPORT_CONTROL","command":"SET_LOOP_REGION","start":0.1,"end":0.2,"active":true})");
    send (R"({"action":"TRANSPORT_CONTROL","command":"PLAY"})");
    pumpFor (50);
    ASSERT_TRUE (engine.getMasterTransport().isPlaying());
    auto* device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (device, nullptr);
    device->clearCaptured();
    // These 20480 samples cross the region's end at 9600, 14400 and 19200, which makes three jumps
    // back.
    device->step (80);   // 80 x 256 samples, about 0.43 s
    const auto captured = device->getCaptured();
    // the song runs to 0.2 s (sample 9600), then goes on from 0.1 s (sample 4800), turn after turn
    for (juce::int64 i = 0; i < 80 * 256; ++i)
    {
        // Sample 9599 is still the song's own; at 9600 the formula gives 4800, at 14399 it gives
        // 9599 and at 14400 it is 4800 again. A jump one sample early or late would show at once.
        const juce::int64 songSample = i < 9600 ? i : 4800 + (i - 9600) % 4800;
        // No song load prepared the music chain here, so its fade-in runs at the default 44.1 kHz.
        ASSERT_TRUE (fadein::matches (captured[2][(size_t) i], trackValue (songSample), i, 44100.0)) << i;
    }
    send (R"({"action":"TRANSPORT_CONTROL","command":"STOP"})");
    pumpFor (50);
    EXPECT_FALSE (engine.getMasterTransport().isPlaying());
}

} // namespace engineendtoend
