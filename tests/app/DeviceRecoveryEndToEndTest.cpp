/*
 * Plays a real FLAC song through the whole program on a simulated sound card, then pulls the card
 * out and plugs it back in. The fixture saves a setup for "Virtual 8", makes the other outputs
 * refuse to open and builds MainComponent. The tests then send page messages through the browser
 * bridge and read back the events and log lines it emitted. Sound is checked from what the device
 * captured, which grows as the test steps it, while timers and messages advance as the test pumps
 * the message loop. The fault script is static state shared with the device, so it is reset after
 * each test.
 */
#include "tests/engine/loading/SongFixture.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "platform/linux/audio/VirtualFaultScript.h"

#include <gtest/gtest.h>

namespace devicerecoveryendtoend
{

using corvantix::platform::VirtualAudioDevice;
using corvantix::platform::VirtualFaultScript;
using maintest::message;

namespace
{
constexpr int kBlock = 256;
// Four seconds at 44100 Hz, or 176400 frames. The tests step the device a few blocks of 256 at a
// time, so the song doesn't run out while they listen.
constexpr juce::int64 kFrames = 44100 * 4;

/** A song whose one drum stem goes to outputs 3 and 4 of "Virtual 8", played through the
    program while the device is pulled out and plugged back in. */
class DeviceRecovery : public ::testing::Test
{
protected:
    // The saved setup, the open failures and the remembered mode are all in place before
    // MainComponent is built, so its start already meets them. Routing comes last because it needs
    // a running engine.
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtual8Setup (44100, kBlock));
        // Nothing else can open: losing "Virtual 8" leaves the program without an output.
        VirtualFaultScript::setOpenFailure ("Virtual Stereo", "busy");
        VirtualFaultScript::setOpenFailure ("Virtual 64", "busy");
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && ! events ("BACKEND_READY").empty(); }));
        ASSERT_NE (VirtualAudioDevice::getOpened ("Virtual 8"), nullptr);
        // The 2 is a zero-based channel: the pair starts at output 3, the same channels 2 and 3
        // that drumPeak reads.
        engine().getRouter().setBusRouting ("drums", 2, true);
    }

    void TearDown() override
    {
        // main is still null when SetUp stopped at its first assertion, as TearDown runs even
        // then. The engine's start is joined before the program is destroyed.
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        VirtualFaultScript::reset();
        corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }
    // Matches the beginning of a line only, so a test can leave out the tail of a message.
    bool hasLog (const juce::String& start) const
    {
        for (const auto& e : events ("DEBUG_LOG"))
            if (e["message"].toString().startsWith (start))
                return true;
        return false;
    }

    void transport (const juce::String& command)
    {
        auto m = message ("TRANSPORT_CONTROL");
        m.getDynamicObject()->setProperty ("command", command);
        send (m);
        pumpFor (30);
    }

    // Writes the stem, asks for the song and waits up to 20 s for SESSION_LOADED. Earlier events
    // aren't cleared here, so a second call in one test would be satisfied by the first song's
    // event.
    bool loadDrumSong()
    {
        const auto file = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile ("rec").getChildFile ("drums.flac");
        file.getParentDirectory().createDirectory();
        if (! fixture::writeFlac (file, 0, kFrames))
            return false;
        // The raw pointer is handed to a juce::var below, which counts references and frees the
        // object.
        auto* t = new juce::DynamicObject();
        t->setProperty ("id", "rec_drums");
        t->setProperty ("url", file.getFullPathName());
        t->setProperty ("instrumentType", "DRUMS");
        juce::Array<juce::var> tracks { juce::var (t) };
        send (message ("LOAD_SONG", { { "songId", "rec" }, { "tracks", tracks }, { "duration", (double) kFrames / 44100.0 } }));
        return pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000);
    }

    /** The stepped device runs only when asked: keep it calling back while the message loop turns. */
    bool stepWhilePumping (const std::function<bool()>& done, int timeoutMs)
    {
        // The device is looked up again on every turn, since it is null while closed and a
        // reopened one may be another object.
        return pumpUntil ([&]
        {
            if (auto* d = VirtualAudioDevice::getOpened ("Virtual 8"))
                d->step (1);
            return done();
        }, timeoutMs);
    }

    /** Peak of the drum pair over what the device captured. */
    static float drumPeak (const VirtualAudioDevice& d)
    {
        // Takes the largest absolute sample of channels 2 and 3, so the capture must hold at least
        // four channels.
        const auto out = d.getCaptured();
        float p = 0;
        for (size_t ch : { (size_t) 2, (size_t) 3 })
            for (auto v : out[ch])
                p = juce::jmax (p, std::abs (v));
        return p;
    }

    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (DeviceRecovery, PulledOutWhilePlayingPausesAndThePluggedBackDeviceSoundsAgainOnPlay)
{
    ASSERT_TRUE (loadDrumSong());
    auto* device = VirtualAudioDevice::getOpened ("Virtual 8");
    // Emptied before PLAY so that the peak below can only come from playback. Eight blocks are
    // 2048 samples, about 46 ms of the song.
    device->clearCaptured();
    transport ("PLAY");
    device->step (8);
    ASSERT_GT (drumPeak (*device), 0.01f);
    ASSERT_TRUE (engine().getMasterTransport().isPlaying());

    // Cleared before the unplug, so the loss, the log lines and the reconnection found below all
    // belong to this fault.
    main->getWebBrowser().clearEmittedEvents();
    VirtualFaultScript::unplug ("Virtual 8");
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("AUDIO_DEVICE_LOST").empty(); }, 3000));
    // The accented letters and the dash are spelled as UTF-8 bytes and need fromUTF8; the plain
    // juce::String constructor expects ASCII.
    EXPECT_TRUE (hasLog (juce::String::fromUTF8 ("[CFG-FIX] salida PERDIDA ('Virtual 8', changeListener: device nulo) \xe2\x80\x94 pausa + reconexi\xc3\xb3n autom\xc3\xa1tica armada")));
    EXPECT_FALSE (engine().getMasterTransport().isPlaying());
    EXPECT_EQ (engine().getDeviceManager().getCurrentAudioDevice(), nullptr);

    VirtualFaultScript::replug ("Virtual 8");
    ASSERT_TRUE (pumpUntil ([&] { return VirtualAudioDevice::getOpened ("Virtual 8") != nullptr; }, 4000));
    EXPECT_TRUE (hasLog ("[CFG-FIX] reconnect: 'Virtual 8' reabierta, esperando prueba de vida"));
    // Being open isn't enough: the log above says a proof of life is awaited, so the device has to
    // be stepped while the loop is pumped, or no callback would ever arrive.
    ASSERT_TRUE (stepWhilePumping ([&] { return ! events ("AUDIO_DEVICE_RECONNECTED").empty(); }, 4000));
    EXPECT_EQ (events ("AUDIO_DEVICE_RECONNECTED").at (0)["device"].toString(), "Virtual 8");
    // Playback never restarts by itself when the output comes back.
    EXPECT_FALSE (engine().getMasterTransport().isPlaying());
    const auto list = events ("AUDIO_DEVICES_LIST");
    ASSERT_FALSE (list.empty());
    EXPECT_EQ (list.back()["currentDevice"].toString(), "Virtual 8");
    EXPECT_GT (list.back()["activeOutputChannels"].size(), 0);

    // The pointer from before the unplug isn't used again; the reopened device is fetched anew.
    device = VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (device, nullptr);
    device->clearCaptured();
    device->step (4);
    EXPECT_LT (drumPeak (*device), 0.001f);   // paused: only the floor, no song
    transport ("PLAY");
    // PLAY has been handled by now, and clearing again leaves only the blocks stepped after it.
    // The two limits lie a factor of ten apart: under 0.001 counts as paused, over 0.01 as song.
    device->clearCaptured();
    device->step (8);
    EXPECT_GT (drumPeak (*device), 0.01f);
}

TEST_F (DeviceRecovery, PlayStartedWhileTheOutputIsLostIsPausedWithItsEvent)
{
    ASSERT_TRUE (loadDrumSong());
    VirtualFaultScript::unplug ("Virtual 8");
    // The loss must be known to the engine before PLAY is sent; otherwise the test would exercise
    // a loss during playback, which is the previous test's case.
    ASSERT_TRUE (pumpUntil ([&] { return engine().getOutputDevices().isOutputLost(); }, 3000));
    main->getWebBrowser().clearEmittedEvents();
    transport ("PLAY");
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PLAY_CON_LA_SALIDA_PERDIDA").empty(); }, 2500));
    EXPECT_TRUE (hasLog ("[CFG-FIX] Play con la salida perdida ('Virtual 8'): no suena hasta que vuelva o se reinicie el audio"));
    EXPECT_TRUE (hasLog ("[CFG-FIX] Play con la salida perdida: queda en pausa (al volver la salida no arranca sola)"));
    EXPECT_FALSE (engine().getMasterTransport().isPlaying());
}

} // namespace devicerecoveryendtoend
