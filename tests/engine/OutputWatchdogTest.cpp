/*
 * Checks how the engine notices that its output has gone silent or vanished, announces the loss,
 * retries with growing delays and confirms the return only once the device calls back. Faults are
 * written into a virtual audio driver while its devices run in real time, and the results are read
 * from the event log and the captured samples. Those faults and the pace are shared by the whole
 * process, so they have to be put back after use. Further tests cover the retry delays, the output
 * callback on its own, moving the settings file to a new storage root and rescanning device lists.
 */
#include "tests/support/TempFolder.h"
#include "EngineTestSupport.h"

#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "platform/linux/audio/VirtualAudioRegistry.h"
#include "platform/linux/audio/VirtualFaultScript.h"
#include "engine/devices/DeviceListRescan.h"
#include "engine/devices/OutputDevices.h"
#include "engine/output/LecturaDeLaSalida.h"

#include <gtest/gtest.h>

using corvantix::platform::VirtualAudioDevice;
using corvantix::platform::VirtualFaultScript;

namespace
{
// Returns the first matching line, or an empty string when there is none. A search for text inside
// the result then fails as well, so a missing line cannot pass.
juce::String debugLineStarting (const EventLog& log, const juce::String& start)
{
    for (const auto& e : log.of ("DEBUG_LOG"))
        if (auto m = e.getProperty ("message", {}).toString(); m.startsWith (start))
            return m;
    return {};
}

/** Largest magnitude and whether every channel of each frame carries the same value. */
struct Captured
{
    // These are also the results for an empty capture: silent and equal. Equality alone proves
    // nothing, so callers check for a peak above zero too.
    float peak = 0.0f;
    bool channelsEqual = true;
};

Captured inspect (const VirtualAudioDevice& device)
{
    const auto audio = device.getCapturedAudio();
    Captured c;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            c.peak = juce::jmax (c.peak, std::abs (audio.getSample (ch, i)));
            // Exact comparison with channel 0, with no tolerance: the floor has to be the same
            // sample on every channel, not merely as loud.
            c.channelsEqual = c.channelsEqual && audio.getSample (ch, i) == audio.getSample (0, i);
        }
    return c;
}

/** The devices run in real time here: the watchdog judges callbacks that come by themselves.
    Each case runs with the virtual type as it is and behind the wrapper that reopens a lost
    output on a worker, as the ALSA type is: the same events and lines either way. */
class OutputWatchdog : public ::testing::TestWithParam<bool>
{
protected:
    // The members are already built when this body runs, so the flag is set after the engine's
    // construction and before start() opens a device.
    OutputWatchdog() { VirtualFaultScript::setOpensOnAWorker (GetParam()); }
    ~OutputWatchdog() override { VirtualFaultScript::setOpensOnAWorker (false); }

    void SetUp() override
    {
        // The default has to change before the engine opens its device. Callbacks then come by
        // themselves, and the watchdog has something to time.
        VirtualAudioDevice::setDefaultPace (VirtualAudioDevice::Pace::realTime);
        corvantix::storage::getRoot().getChildFile ("audio-settings.xml").deleteFile();
        // Only "Virtual Stereo" can open, so losing it leaves no device at all.
        VirtualFaultScript::setOpenFailure ("Virtual 8", "busy");
        VirtualFaultScript::setOpenFailure ("Virtual 64", "busy");
    }
    void TearDown() override
    {
        // The engine is a member and is still alive here; it is destroyed only after the fixture's
        // destructor body has run.
        VirtualFaultScript::reset();
        VirtualAudioDevice::setDefaultPace (VirtualAudioDevice::Pace::stepped);
        corvantix::storage::getRoot().getChildFile ("audio-settings.xml").deleteFile();
    }

    void start()
    {
        // Nothing plays in these tests. The constant noise floor is what gives the output
        // something to be heard by and the capture something above zero.
        engine.setRuidoDeFondoSiempre (true);
        log.attach (engine);
        startEngine (engine);
        ASSERT_TRUE (pumpUntil ([&] { return engine.getTickCount() > 2; }));
        ASSERT_NE (VirtualAudioDevice::getOpened ("Virtual Stereo"), nullptr);
    }
    EventLog log;   // outlives the engine: its threads may still report while it stops

    AudioEngine engine { engineParts() };
};
} // namespace

TEST_P (OutputWatchdog, UnpluggedOutputIsLostAndItsReturnIsReopenedAndSoundsAgain)
{
    start();
    // The output has to be heard once first, so that the loss below is a change from a working
    // state.
    ASSERT_TRUE (pumpUntil ([&] { return engine.getOutputDevices().getLecturaDeLaSalida() == corvantix::audio::LecturaDeLaSalida::suena; }, 3000));

    // With the other two devices refusing to open there is nothing to fall back on. The manager
    // ends up with no device, which is why the log line gives that as the reason for the loss.
    VirtualFaultScript::unplug ("Virtual Stereo");
    ASSERT_TRUE (pumpUntil ([&] { return ! log.of ("AUDIO_DEVICE_LOST").empty(); }, 3000));
    EXPECT_TRUE (engine.getOutputDevices().isOutputLost());
    EXPECT_TRUE (log.hasDebugLine (juce::String::fromUTF8 ("[CFG-FIX] salida PERDIDA ('Virtual Stereo', changeListener: device nulo) \xe2\x80\x94 pausa")));
    EXPECT_TRUE (log.hasDebugLine ("[CFG-FIX] reconnect: proximo intento en 2 s (turno 1)"));

    // While it is not listed the retries try nothing.
    pumpFor (2300);
    // The first retry was due 2 s after the loss, so 2.3 s covers it. It finds the device
    // unlisted, opens nothing and sets the next turn at 4 s.
    EXPECT_TRUE (log.hasDebugLine ("[CFG-FIX] reconnect: proximo intento en 4 s (turno 2)"));
    EXPECT_EQ (VirtualAudioDevice::getOpened ("Virtual Stereo"), nullptr);
    EXPECT_TRUE (log.of ("AUDIO_DEVICE_RECONNECTED").empty());
    // A copy of the list events so far. The count must have grown after the return, which shows
    // that the page was sent a fresh list.
    const auto whileLost = log.of ("AUDIO_DEVICES_LIST");

    VirtualFaultScript::replug ("Virtual Stereo");
    // The next timed retry is due about 6 s after the loss, 2 + 4, and some 2.3 s are gone. That
    // leaves about 3.7 s, inside this limit.
    ASSERT_TRUE (pumpUntil ([&] { return ! log.of ("AUDIO_DEVICE_RECONNECTED").empty(); }, 4000));
    EXPECT_EQ (log.of ("AUDIO_DEVICE_RECONNECTED").at (0)["device"].toString(), "Virtual Stereo");
    EXPECT_TRUE (log.hasDebugLine ("[CFG-FIX] reconnect: 'Virtual Stereo' reabierta, esperando prueba de vida"));
    EXPECT_TRUE (log.hasDebugLine ("[CFG-FIX] device RECONNECTED ('Virtual Stereo') via pruebaDeVida"));
    EXPECT_FALSE (engine.getOutputDevices().isOutputLost());
    EXPECT_GT (log.of ("AUDIO_DEVICES_LIST").size(), whileLost.size());

    // The reopened device renders again: the engine's floor reaches every channel alike.
    auto* device = VirtualAudioDevice::getOpened ("Virtual Stereo");
    ASSERT_NE (device, nullptr);
    // Empties the capture, so that the samples judged below were rendered from now on.
    device->clearCapture();
    pumpFor (200);
    const auto c = inspect (*device);
    EXPECT_GT (device->getNumCapturedFrames(), 0);
    EXPECT_GT (c.peak, 0.0f);
    // The upper limit shows that the floor is all there is: no louder sound came out with the
    // reopened device.
    EXPECT_LE (c.peak, KeepAliveOutputCallback::nivelDelRuido);
    EXPECT_TRUE (c.channelsEqual);
}

TEST_P (OutputWatchdog, StalledOutputIsDeclaredLostAtTheThirdSilentPollAndRecoversWhenItRunsAgain)
{
    start();
    ASSERT_TRUE (pumpUntil ([&] { return engine.getOutputDevices().getLecturaDeLaSalida() == corvantix::audio::LecturaDeLaSalida::suena; }, 3000));

    // A stalled device stays open and still claims to be playing, so only the missing callbacks
    // give it away. The log line shows both flags as Y for that reason.
    VirtualFaultScript::setStalled ("Virtual Stereo", true);
    ASSERT_TRUE (pumpUntil ([&] { return ! log.of ("AUDIO_DEVICE_LOST").empty(); }, 6000));
    EXPECT_TRUE (log.hasDebugLine ("[CFG-FIX] vigilante: la salida 'Virtual Stereo' no suena (sin llamadas al callback) | isOpen=Y isPlaying=Y"));
    // The literal is split after \xb1 because a hex escape takes in every hex digit that follows,
    // and the "a" of "al" is one.
    EXPECT_TRUE (log.hasDebugLine (juce::String::fromUTF8 ("[CFG-FIX] salida PERDIDA ('Virtual Stereo', sin se\xc3\xb1" "al del dispositivo en 3 s: sin llamadas al callback)")));
    // Only the first silent poll is logged.
    int vigilante = 0;
    for (const auto& e : log.of ("DEBUG_LOG"))
        vigilante += e["message"].toString().startsWith ("[CFG-FIX] vigilante:") ? 1 : 0;
    // The loss takes three silent polls, so a line for each of them would make 3.
    EXPECT_EQ (vigilante, 1);

    // Still stalled: the retry reopens it, but a device that does not call back is not back.
    ASSERT_TRUE (pumpUntil ([&] { return log.hasDebugLine ("[CFG-FIX] reconnect: 'Virtual Stereo' reabierta pero sin "); }, 7000));
    EXPECT_TRUE (log.hasDebugLine ("[CFG-FIX] reconnect: salida presente cerrada para crearla de nuevo ('Virtual Stereo', "));
    // The reason is looked for inside that same line. If the line were missing, the search in an
    // empty string would give -1 and fail.
    EXPECT_NE (debugLineStarting (log, "[CFG-FIX] reconnect: 'Virtual Stereo' reabierta pero sin ").indexOf ("(sin llamadas al callback)"), -1);
    EXPECT_TRUE (log.of ("AUDIO_DEVICE_RECONNECTED").empty());
    EXPECT_TRUE (engine.getOutputDevices().isOutputLost());

    // The stall ends; the next retry closes the silent device and opens it again.
    VirtualFaultScript::setStalled ("Virtual Stereo", false);
    ASSERT_TRUE (pumpUntil ([&] { return ! log.of ("AUDIO_DEVICE_RECONNECTED").empty(); }, 7000));
    EXPECT_FALSE (engine.getOutputDevices().isOutputLost());
    // What follows "via" is left out, so the test accepts either way of confirming the return.
    EXPECT_TRUE (log.hasDebugLine ("[CFG-FIX] device RECONNECTED ('Virtual Stereo') via "));
}

TEST_P (OutputWatchdog, AReopenThatKeepsFailingIsLoggedOnceAndRetried)
{
    start();
    // Set before the unplug, so that every attempt to reopen the device after the loss meets the
    // refusal.
    VirtualFaultScript::setOpenFailure ("Virtual Stereo", "busy");
    VirtualFaultScript::unplug ("Virtual Stereo");
    ASSERT_TRUE (pumpUntil ([&] { return engine.getOutputDevices().isOutputLost(); }, 3000));
    VirtualFaultScript::replug ("Virtual Stereo");
    // The first retry comes 2 s after the loss. By now the device is listed again, so the attempt
    // gets as far as the open and fails there.
    pumpFor (2500);
    EXPECT_TRUE (debugLineStarting (log, "[CFG-FIX] reconnect attempt FAILED: busy").isNotEmpty());
    int failures = 0;
    for (const auto& e : log.of ("DEBUG_LOG"))
        failures += e["message"].toString().startsWith ("[CFG-FIX] reconnect attempt FAILED") ? 1 : 0;
    // An unchanged failure is written once, and the output stays lost without any word of a
    // reconnect.
    EXPECT_EQ (failures, 1);
    EXPECT_TRUE (engine.getOutputDevices().isOutputLost());
    EXPECT_TRUE (log.of ("AUDIO_DEVICE_RECONNECTED").empty());
}

/** Only a type that opens on a worker reopens off the message thread. */
class OutputReopenOnAWorker : public OutputWatchdog
{
};

TEST_P (OutputReopenOnAWorker, AStalledOpenLeavesTheLoopTurningAndAChangeAskedMeanwhileLandsAfterIt)
{
    start();
    ASSERT_TRUE (pumpUntil ([&] { return engine.getOutputDevices().getLecturaDeLaSalida() == corvantix::audio::LecturaDeLaSalida::suena; }, 3000));
    const double rateBefore = VirtualAudioDevice::getOpened ("Virtual Stereo")->getCurrentSampleRate();
    // The rate asked for always differs from the current one, so finding it at the end proves that
    // the change was applied.
    const double asked = rateBefore == 96000.0 ? 48000.0 : 96000.0;

    VirtualFaultScript::unplug ("Virtual Stereo");
    ASSERT_TRUE (pumpUntil ([&] { return engine.getOutputDevices().isOutputLost(); }, 3000));
    // Set before the device returns, so that the first open after the replug is the one that
    // hangs.
    VirtualFaultScript::setOpenStalled ("Virtual Stereo", true);
    VirtualFaultScript::replug ("Virtual Stereo");
    // One open waiting means the worker is now inside the stalled call. Asking for the change
    // earlier would not test a change during a reopen.
    ASSERT_TRUE (pumpUntil ([&] { return VirtualFaultScript::opensWaiting ("Virtual Stereo") == 1; }, 6000));

    // The card does not answer; the loop turns on, and the page's change of rate waits its turn.
    engine.getOutputDevices().setDeviceSampleRate (asked);
    EXPECT_TRUE (log.hasDebugLine ("[CFG-FIX] setDeviceSampleRate: espera a que termine la reapertura de 'Virtual Stereo'"));
    int turns = 0;
    // Each run posts the next one, so 50 runs need the message loop to keep turning. One blocked
    // call on this thread would stop the count.
    std::function<void()> turn = [&] { if (++turns < 50) juce::MessageManager::callAsync (turn); };
    juce::MessageManager::callAsync (turn);
    ASSERT_TRUE (pumpUntil ([&] { return turns >= 50; }, 3000));
    // Checked after the 50 turns: the open is still waiting, so the loop did not turn merely
    // because the stall had ended.
    EXPECT_EQ (VirtualFaultScript::opensWaiting ("Virtual Stereo"), 1) << "the open was still stalled while the loop turned";
    EXPECT_TRUE (log.of ("AUDIO_DEVICE_RECONNECTED").empty());

    VirtualFaultScript::setOpenStalled ("Virtual Stereo", false);
    ASSERT_TRUE (pumpUntil ([&] { return ! log.of ("AUDIO_DEVICE_RECONNECTED").empty(); }, 6000));
    EXPECT_EQ (log.of ("AUDIO_DEVICE_RECONNECTED").at (0)["device"].toString(), "Virtual Stereo");
    // Looked up again after the reopen, because the unplug left no opened device and an earlier
    // pointer would not be this one.
    auto* device = VirtualAudioDevice::getOpened ("Virtual Stereo");
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getCurrentSampleRate(), asked);

    // The reopen first, then the change asked during it.
    int reopened = -1, changed = -1, i = 0;
    // Notes the position of the first line of each kind, and -1 stands for not found. With
    // reopened at 0 or more, the comparison below also fails if the change was never logged.
    for (const auto& e : log.of ("DEBUG_LOG"))
    {
        const auto m = e["message"].toString();
        if (reopened < 0 && m == "[CFG-FIX] reconnect: 'Virtual Stereo' reabierta, esperando prueba de vida")
            reopened = i;
        if (changed < 0 && m.startsWith ("[SR-DEBUG] setDeviceSampleRate: requestedSR=" + juce::String (asked)))
            changed = i;
        ++i;
    }
    EXPECT_GE (reopened, 0);
    EXPECT_GT (changed, reopened);

    // It sounds again: the engine's floor reaches the captured samples.
    device->clearCapture();
    // 4800 frames are 0.1 s at 48 kHz and 0.05 s at 96 kHz, enough to judge at either rate.
    ASSERT_TRUE (pumpUntil ([&] { return device->getNumCapturedFrames() >= 4800; }, 3000));
    const auto c = inspect (*device);
    EXPECT_GT (c.peak, 0.0f);
    EXPECT_LE (c.peak, KeepAliveOutputCallback::nivelDelRuido);
}

// Runs each case twice: false is named "Here" and true "OnAWorker".
INSTANTIATE_TEST_SUITE_P (Opened, OutputWatchdog, ::testing::Bool(),
                          [] (const ::testing::TestParamInfo<bool>& i) { return i.param ? std::string ("OnAWorker") : std::string ("Here"); });
// A parameterised fixture needs an instantiation of its own, even when it is derived. Only its own
// case runs under it, and the base's cases are not repeated.
INSTANTIATE_TEST_SUITE_P (Opened, OutputReopenOnAWorker, ::testing::Values (true));

TEST (OutputWatchdogSchedule, RetryDelaysGrowAndThenStay)
{
    // Turns below zero count as the first, and from turn 3 the delay no longer grows. Turn 1 gives
    // 4000 ms, or 10000 ms with the ASIO flag, and turn 50 gives the same as turn 3.
    const int turns[] { -1, 0, 1, 2, 3, 4, 50 };
    const int normal[] { 2000, 2000, 4000, 8000, 15000, 15000, 15000 };
    const int asio[] { 5000, 5000, 10000, 20000, 30000, 30000, 30000 };
    for (size_t i = 0; i < std::size (turns); ++i)
    {
        EXPECT_EQ (corvantix::devices::OutputDevices::retardoDeReconexionMs (turns[i], false), normal[i]) << turns[i];
        EXPECT_EQ (corvantix::devices::OutputDevices::retardoDeReconexionMs (turns[i], true), asio[i]) << turns[i];
    }
}

TEST (KeepAliveCallback, SilentUntilStartedAtARealRateThenANoiseFloorEqualOnEveryChannel)
{
    juce::AudioSourcePlayer player;   // no source: the chain itself renders silence
    KeepAliveOutputCallback callback (player);
    constexpr int n = 256;
    // The buffers start at 0.5, so a callback that left them untouched would fail the check for
    // silence.
    std::vector<float> left (n, 0.5f), right (n, 0.5f);
    float* outs[] { left.data(), right.data() };
    const juce::AudioIODeviceCallbackContext context {};

    auto peak = [&] { float p = 0; for (int i = 0; i < n; ++i) p = juce::jmax (p, std::abs (left[(size_t) i]), std::abs (right[(size_t) i])); return p; };

    // No device at start: refused and counted, the block is exact silence.
    callback.audioDeviceAboutToStart (nullptr);
    EXPECT_EQ (callback.arranquesSinFrecuencia.load(), 1);
    callback.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, n, context);
    EXPECT_EQ (peak(), 0.0f);
    // The call is counted although the start was refused: the counter tells that the device calls,
    // not that the chain is running.
    EXPECT_EQ (callback.llamadas.load(), 1u);

    // This device is never opened here. It only has to be there for the start, which refuses a
    // null one.
    VirtualAudioDevice device ({ "Probe", 2, 0 }, nullptr);
    callback.ruidoSiempre.store (true);
    callback.audioDeviceAboutToStart (&device);
    ASSERT_TRUE (callback.arrancada.load());
    callback.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, n, context);
    EXPECT_GT (peak(), 0.0f);
    EXPECT_LE (peak(), KeepAliveOutputCallback::nivelDelRuido);
    // Whole buffers are compared, so the noise must be made once and copied to each channel, not
    // drawn separately for each.
    EXPECT_EQ (left, right);

    callback.audioDeviceStopped();
    callback.audioDeviceStopped();   // a second stop reaches nothing
    callback.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, n, context);
    EXPECT_EQ (peak(), 0.0f);
    // Three blocks in all: one after the refused start, one running and one stopped. The stopped
    // block is counted too, and it is exact silence.
    EXPECT_EQ (callback.llamadas.load(), 3u);
}

//==============================================================================
namespace
{
/** Moves the storage root for one test and puts it back afterwards. */
struct RootSwitch
{
    RootSwitch() : original (corvantix::storage::getRoot()) {}
    // The root goes back first and the folder is deleted after that, so the storage root never
    // points at a deleted folder.
    ~RootSwitch() { corvantix::storage::setRoot (original); base.deleteRecursively(); }
    // A folder inside the temporary one, and this struct does not create it. A test that needs
    // files there beforehand has to make it itself.
    juce::File newRoot() const { return base.getChildFile ("Corvantix"); }
    juce::File original;
    juce::File base = uniqueTempFolder ("cx-root");
};
} // namespace

TEST (SettingsRelocation, CopiesTheSettingsIntoANewRootAndReopensThem)
{
    // Declared before the engine, so the engine is destroyed first and the root is put back only
    // once nothing of it is running.
    RootSwitch roots;
    AudioEngine engine { engineParts() };
    engine.getOutputDevices().initSettingsFile();
    engine.getOutputDevices().getSettingsFile()->setValue ("deviceName", "Virtual 8");   // unsaved: the move saves it first
    ASSERT_TRUE (corvantix::storage::setRoot (roots.newRoot()));
    // Changing the root does not move the open settings by itself. This call does, and it has to
    // come after setRoot because it goes to the root in force.
    engine.getOutputDevices().relocateSettingsToStorageRoot();

    const auto target = roots.newRoot().getChildFile ("audio-settings.xml");
    ASSERT_TRUE (target.existsAsFile());
    EXPECT_EQ (engine.getOutputDevices().getSettingsFile()->getFile(), target);
    EXPECT_EQ (engine.getOutputDevices().getSettingsFile()->getValue ("deviceName"), "Virtual 8");
    EXPECT_TRUE (roots.original.getChildFile ("audio-settings.xml").existsAsFile());   // the old file stays
    // No temporary copy may be left beside the finished file.
    EXPECT_FALSE (roots.newRoot().getChildFile (".audio-settings.xml.tmp").exists());
    // The original root is used by other tests, and a file left there would give them "Virtual 8"
    // as their device.
    roots.original.getChildFile ("audio-settings.xml").deleteFile();
}

TEST (SettingsRelocation, AnExistingFileInTheNewRootIsKept)
{
    RootSwitch roots;
    roots.newRoot().createDirectory();
    {
        // The inner block closes this settings object before the engine starts using the same
        // path.
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile theirs (roots.newRoot().getChildFile ("audio-settings.xml"), o);
        theirs.setValue ("deviceName", "Virtual 64");
        ASSERT_TRUE (theirs.save());
    }
    AudioEngine engine { engineParts() };
    engine.getOutputDevices().initSettingsFile();
    engine.getOutputDevices().getSettingsFile()->setValue ("deviceName", "Virtual 8");
    ASSERT_TRUE (corvantix::storage::setRoot (roots.newRoot()));
    engine.getOutputDevices().relocateSettingsToStorageRoot();
    // The new root's own value wins over the "Virtual 8" set in the old one: relocation copies
    // only where no file exists yet.
    EXPECT_EQ (engine.getOutputDevices().getSettingsFile()->getValue ("deviceName"), "Virtual 64");
    roots.original.getChildFile ("audio-settings.xml").deleteFile();
}

TEST (SettingsRelocation, WithoutAnOpenFileTheNewRootStartsEmpty)
{
    RootSwitch roots;
    AudioEngine engine { engineParts() };
    ASSERT_TRUE (corvantix::storage::setRoot (roots.newRoot()));
    // The engine never opened a settings file here, so there is nothing to save or copy.
    // Relocation must still leave a file object open on the new root.
    engine.getOutputDevices().relocateSettingsToStorageRoot();
    ASSERT_NE (engine.getOutputDevices().getSettingsFile(), nullptr);
    EXPECT_EQ (engine.getOutputDevices().getSettingsFile()->getFile(), roots.newRoot().getChildFile ("audio-settings.xml"));
    EXPECT_EQ (engine.getOutputDevices().getSettingsFile()->getValue ("driverType"), "");
}

//==============================================================================
namespace
{
/** A device that leaves the list without telling anyone, as an ALSA card does. */
void setListedSilently (const juce::String& name, bool listed)
{
    // Writes the flag straight into the registry under its lock and sends no notice, so only a
    // rescan can find the change.
    auto& r = corvantix::platform::VirtualAudioRegistry::get();
    const std::scoped_lock sl (r.lock);
    r.faults[name].unplugged = ! listed;
}

bool listHas (const juce::var& list, const juce::String& name)
{
    // The event must hold an array under "devices"; with anything else the pointer used here would
    // be null.
    return list["devices"].getArray()->contains (name);
}
} // namespace

TEST (DeviceListRescan, ATypeWithoutHotPlugReportsListChangesFromTheRescan)
{
    EventLog log;   // outlives the engine: its threads may still report while it stops
    AudioEngine engine { engineParts() };
    log.attach (engine);
    startEngine (engine);
    // Names the types that are compared by rescanning. A type that is not named here is left
    // alone, as the last part of this test shows.
    engine.getDeviceListRescan().setTiposSinAvisoDeCambios ({ "Virtual" });
    engine.getDeviceListRescan().revisarLaListaDeDispositivos();   // first look: nothing to compare with
    // Counted after the first look, so the lists sent while starting do not matter and each later
    // change adds exactly one.
    const auto before = log.of ("AUDIO_DEVICES_LIST").size();
    engine.getDeviceListRescan().revisarLaListaDeDispositivos();
    EXPECT_EQ (log.of ("AUDIO_DEVICES_LIST").size(), before);   // no change, no report

    setListedSilently ("Virtual 64", false);
    engine.getDeviceListRescan().revisarLaListaDeDispositivos();
    ASSERT_EQ (log.of ("AUDIO_DEVICES_LIST").size(), before + 1);
    EXPECT_FALSE (listHas (log.of ("AUDIO_DEVICES_LIST").back(), "Virtual 64"));
    // The line gives the difference: names that appeared after the plus, and names that went after
    // the minus.
    EXPECT_TRUE (log.hasDebugLine ("[AUDIO-DEV] lista de dispositivos cambiada (Virtual): +[] -[Virtual 64]"));

    setListedSilently ("Virtual 64", true);
    engine.getDeviceListRescan().revisarLaListaDeDispositivos();
    ASSERT_EQ (log.of ("AUDIO_DEVICES_LIST").size(), before + 2);
    EXPECT_TRUE (listHas (log.of ("AUDIO_DEVICES_LIST").back(), "Virtual 64"));

    // Types that report hot-plug themselves are not rescanned.
    engine.getDeviceListRescan().setTiposSinAvisoDeCambios ({ "ALSA" });
    // The same silent change as before, but "Virtual" is no longer among the rescanned types, so
    // the count stays at two above the start.
    setListedSilently ("Virtual 64", false);
    engine.getDeviceListRescan().revisarLaListaDeDispositivos();
    EXPECT_EQ (log.of ("AUDIO_DEVICES_LIST").size(), before + 2);
    // The registry is shared by all tests, and "Virtual 64" would otherwise stay unlisted for the
    // next one.
    VirtualFaultScript::reset();
}

TEST (DeviceListRescan, TheOpenDeviceMissingFromARescanStaysOpen)
{
    {
        EventLog log;   // outlives the engine: its threads may still report while it stops
        AudioEngine engine { engineParts() };
        log.attach (engine);
        startEngine (engine);
        ASSERT_TRUE (pumpUntil ([&] { return engine.getTickCount() > 2; }));
        engine.getDeviceListRescan().setTiposSinAvisoDeCambios ({ "Virtual" });
        // The first look stores the list that the second is compared with. Without it the missing
        // device would not show as a change.
        engine.getDeviceListRescan().revisarLaListaDeDispositivos();
        setListedSilently ("Virtual Stereo", false);
        engine.getDeviceListRescan().revisarLaListaDeDispositivos();
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getName(), "Virtual Stereo");
        // Missing from the list is not a loss: the device is still open, so the engine must
        // neither close it nor announce anything.
        EXPECT_FALSE (engine.getOutputDevices().isOutputLost());
        EXPECT_FALSE (listHas (log.of ("AUDIO_DEVICES_LIST").back(), "Virtual Stereo"));
        // The page gets both facts in one event: the device is gone from the list and is still
        // named as the current one.
        EXPECT_EQ (log.of ("AUDIO_DEVICES_LIST").back()["currentDevice"].toString(), "Virtual Stereo");
    }
    // Runs after the inner block has destroyed the engine, so no engine is there to see the device
    // return.
    VirtualFaultScript::reset();
}
