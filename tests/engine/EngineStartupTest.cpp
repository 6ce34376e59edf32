/*
 * Starts the engine on virtual audio devices with prepared settings and checks what it opens,
 * reports and stores. A test writes the settings first, then builds the engine, attaches an event
 * log where it needs one and calls startEngine. The ready event and the device list can be read at
 * once, while ticks and the deferred save need the message loop to be pumped. A stored device
 * state leads to a fast path; without one the stored driver and device name count. Settings file
 * and scripted device faults outlive a single engine, so they are cleared around the tests.
 */
#include "EngineTestSupport.h"
#include "engine/guide/SpokenGuide.h"

#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "platform/linux/audio/VirtualFaultScript.h"
#include "engine/devices/OutputDevices.h"

#include <gtest/gtest.h>

namespace
{
juce::File settingsFile() { return corvantix::storage::getRoot().getChildFile ("audio-settings.xml"); }

// The file is read when the object is built, so this has to be called again to see a later save.
// PropertiesFile cannot be copied; returning it works because the object is built directly in the
// caller's variable.
juce::PropertiesFile openSettings()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Corvantix";
    o.filenameSuffix = ".xml";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    return juce::PropertiesFile (settingsFile(), o);
}

class EngineStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        corvantix::storage::getRoot().createDirectory();
        // The tests share one storage root, so settings left by an earlier test or run would
        // change how the next engine starts.
        settingsFile().deleteFile();
    }
    void TearDown() override { settingsFile().deleteFile(); }
};
} // namespace

TEST_F (EngineStartup, MalformedSettingsFallBackToDefaultsAndTheDeferredSaveRoundTrips)
{
    // Cut off inside an attribute, this is not valid XML, so the engine has to start as if nothing
    // were stored.
    settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"driverType\" val=");
    {
        EventLog log;   // outlives the engine: its threads may still report while it stops
        AudioEngine engine { engineParts() };
        log.attach (engine);
        startEngine (engine);
        ASSERT_TRUE (engine.isEngineReady());
        const auto ready = log.of ("BACKEND_READY");
        ASSERT_EQ (ready.size(), size_t (1));
        EXPECT_TRUE ((bool) ready[0]["audioDeviceOpen"]);
        EXPECT_EQ (ready[0]["currentOutput"].toString(), "Virtual Stereo");
        EXPECT_EQ ((double) ready[0]["deviceSampleRate"], 48000.0);
        EXPECT_FALSE (ready[0].hasProperty ("savedOutputMissing"));
        EXPECT_TRUE (log.hasDebugLine ("[INIT-FLOW] FAST PATH: skipped (sin deviceManagerState"));
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), 1024);

        // The posted start and the deferred save run on the message thread.
        ASSERT_TRUE (pumpUntil ([&] { return engine.getTickCount() > 0 && log.hasDebugLine ("[INIT-FLOW] saveAudioSettings() done"); }));
    }
    // The block has ended and the engine is gone, so nothing writes to the file while it is read.
    auto saved = openSettings();
    EXPECT_EQ (saved.getValue ("driverType"), "Virtual");
    EXPECT_EQ (saved.getValue ("deviceName"), "Virtual Stereo");
    EXPECT_EQ (saved.getIntValue ("bufferSize"), 1024);
    EXPECT_EQ (saved.getDoubleValue ("sampleRate"), 48000.0);
    // The device state is XML: stored as a child element and read back as XML text.
    EXPECT_NE (settingsFile().loadFileAsString().indexOf ("<DEVICESETUP"), -1);
    auto state = juce::parseXML (saved.getValue ("deviceManagerState"));
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("audioOutputDeviceName"), "Virtual Stereo");
    // Nothing but the settings file is left in the folder (no temporary file).
    EXPECT_EQ (corvantix::storage::getRoot().findChildFiles (juce::File::findFiles, false, "*audio-settings*").size(), 1);

    // The second start takes the fast path from the saved state.
    EventLog log;
    AudioEngine again { engineParts() };
    log.attach (again);
    startEngine (again);
    EXPECT_TRUE (log.hasDebugLine ("[INIT-FLOW] FAST PATH: OK"));
    EXPECT_EQ (log.of ("BACKEND_READY").at (0)["currentOutput"].toString(), "Virtual Stereo");
}

TEST_F (EngineStartup, SavedStateOpensNoInputAndAMissingOutputIsReported)
{
    {
        auto s = openSettings();
        s.setValue ("driverType", "Virtual");
        s.setValue ("deviceName", "Virtual Gone");
        // The state names another device than deviceName and asks for two inputs. The state
        // decides the output, its input request is dropped, and the eight ones in the output mask
        // mean eight channels.
        s.setValue ("deviceManagerState",
                    "<?xml version=\"1.0\"?><DEVICESETUP deviceType=\"Virtual\" audioOutputDeviceName=\"Virtual 8\" "
                    "audioInputDeviceName=\"Virtual Stereo\" audioDeviceInChans=\"11\" audioDeviceRate=\"96000\" "
                    "audioDeviceBufferSize=\"256\" audioDeviceOutChans=\"11111111\"/>");
        ASSERT_TRUE (s.save());
    }
    EventLog log;   // outlives the engine: its threads may still report while it stops
    AudioEngine engine { engineParts() };
    log.attach (engine);
    startEngine (engine);
    auto* device = engine.getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Virtual 8");
    EXPECT_EQ (device->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 0);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 8);
    // The fast path took the state's device as the saved output: nothing is missing.
    const auto ready = log.of ("BACKEND_READY").at (0);
    EXPECT_FALSE (ready.hasProperty ("savedOutputMissing"));
    EXPECT_EQ ((int) ready["maxOutputChannels"], 8);
}

TEST_F (EngineStartup, SavedDeviceThatIsGoneCountsAsTheChosenOutput)
{
    {
        auto s = openSettings();
        s.setValue ("driverType", "Virtual");
        s.setValue ("deviceName", "Virtual Gone");
        // No device state is stored, so the fast path is out and the missing deviceName is what
        // counts. A rate of 0 does not keep a fallback device from opening.
        s.setValue ("sampleRate", 0);
        ASSERT_TRUE (s.save());
    }
    EventLog log;   // outlives the engine: its threads may still report while it stops
    AudioEngine engine { engineParts() };
    log.attach (engine);
    startEngine (engine);
    const auto ready = log.of ("BACKEND_READY").at (0);
    EXPECT_TRUE ((bool) ready["audioDeviceOpen"]);
    EXPECT_EQ (ready["savedOutputMissing"].toString(), "Virtual Gone");
    EXPECT_TRUE ((bool) ready["savedOutputWillReturn"]);
    // A fallback device plays instead of the chosen one: the deferred save leaves the file alone.
    pumpUntil ([&] { return engine.getTickCount() > 2; });
    EXPECT_FALSE (log.hasDebugLine ("[INIT-FLOW] saveAudioSettings() done"));
    EXPECT_EQ (openSettings().getValue ("deviceName"), "Virtual Gone");
}

TEST_F (EngineStartup, DeviceListDescribesTypesDevicesRatesBuffersAndChannels)
{
    EventLog log;   // outlives the engine: its threads may still report while it stops
    AudioEngine engine { engineParts() };
    log.attach (engine);
    startEngine (engine);
    const auto lists = log.of ("AUDIO_DEVICES_LIST");
    ASSERT_EQ (lists.size(), size_t (1));
    const auto& l = lists[0];
    EXPECT_TRUE (l["drivers"].getArray()->contains ("Virtual"));
    EXPECT_EQ (l["currentDriver"].toString(), "Virtual");
    EXPECT_TRUE (l["devices"].getArray()->contains ("Virtual 64"));
    EXPECT_EQ (l["currentDevice"].toString(), "Virtual Stereo");
    EXPECT_EQ (*l["sampleRates"].getArray(), (juce::Array<juce::var> { 44100.0, 48000.0, 88200.0, 96000.0 }));
    EXPECT_TRUE (l["bufferSizes"].getArray()->contains (32));
    EXPECT_TRUE (l["bufferSizes"].getArray()->contains (4096));
    EXPECT_EQ ((double) l["currentSampleRate"], 48000.0);
    EXPECT_EQ ((int) l["currentBufferSize"], 1024);
    EXPECT_EQ ((int) l["maxOutputChannels"], 2);
    ASSERT_EQ (l["activeOutputChannels"].size(), 2);
    // Channel indexes start at 0, so the second entry reports 1.
    EXPECT_EQ ((int) l["activeOutputChannels"][1]["index"], 1);

    // 64 outputs: 30 reported, every active channel listed; the portrait names 32 and counts the rest.
    auto setup = engine.getDeviceManager().getAudioDeviceSetup();
    setup.outputDeviceName = "Virtual 64";
    // With the default flag on, JUCE would replace the channel mask with its default number of
    // outputs, and the 64 channels set here would be lost.
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.setRange (0, 64, true);
    // An empty string means success; an error would come back as text.
    ASSERT_EQ (engine.getDeviceManager().setAudioDeviceSetup (setup, true), juce::String());
    // Drops the list sent at the start, so that the first one found below is the new one.
    log.clear();
    engine.getOutputDevices().sendAudioDeviceList();
    engine.getOutputDevices().emitirRetratoDelDispositivo ("prueba");
    const auto big = log.of ("AUDIO_DEVICES_LIST").at (0);
    EXPECT_EQ ((int) big["maxOutputChannels"], 30);
    EXPECT_EQ (big["activeOutputChannels"].size(), 64);
    EXPECT_TRUE (log.hasDebugLine ("[AUDIO-DEV] prueba | ACTIVO: Virtual / \"Virtual 64\" | buf="));
    // The wanted text stands inside a longer message, so the messages are searched one by one.
    // With 32 of the 64 channels named, 64 - 32 = 32 are left to count.
    bool tail = false;
    for (const auto& e : log.of ("DEBUG_LOG"))
        tail = tail || e["message"].toString().contains (" (en uso), y 32 mas] | el sistema ofrece: [");
    EXPECT_TRUE (tail);
}

TEST_F (EngineStartup, NoDeviceStillBecomesReady)
{
    // Each of these devices refuses to open, so no fallback is left and the engine has to get
    // ready without one.
    corvantix::platform::VirtualFaultScript::setOpenFailure ("Virtual Stereo", "busy");
    corvantix::platform::VirtualFaultScript::setOpenFailure ("Virtual 8", "busy");
    corvantix::platform::VirtualFaultScript::setOpenFailure ("Virtual 64", "busy");
    {
        EventLog log;   // outlives the engine: its threads may still report while it stops
        AudioEngine engine { engineParts() };
        log.attach (engine);
        startEngine (engine);
        EXPECT_TRUE (engine.isEngineReady());
        const auto ready = log.of ("BACKEND_READY").at (0);
        EXPECT_FALSE ((bool) ready["audioDeviceOpen"]);
        EXPECT_FALSE (ready.hasProperty ("currentOutput"));
        // With no device to ask, the channel count is reported as 2, while the list of rates below
        // is empty.
        EXPECT_EQ ((int) ready["maxOutputChannels"], 2);
        const auto list = log.of ("AUDIO_DEVICES_LIST").at (0);
        EXPECT_EQ (list["currentDevice"].toString(), "");
        EXPECT_EQ (list["sampleRates"].size(), 0);
        pumpUntil ([&] { return engine.getTickCount() > 2; });
    }
    // The faults are static and would reach later tests. They are cleared after the block, when
    // the engine is gone and can no longer open a device that works again.
    corvantix::platform::VirtualFaultScript::reset();
}

TEST (EngineLifecycle, NeverStartedEngineTearsDownCleanly)
{
    // Construction opens no device; that is left to the start, which is skipped here so that the
    // destructor meets an engine that was not started.
    AudioEngine engine { engineParts() };
    EXPECT_FALSE (engine.isEngineReady());
    EXPECT_EQ (engine.getDeviceManager().getCurrentAudioDevice(), nullptr);
}

TEST_F (EngineStartup, TheStoredFullBarAnnouncementIsAppliedToTheGuideAtStart)
{
    {
        auto s = openSettings();
        s.setValue ("sectionAnnounceFullBar", true);
        ASSERT_TRUE (s.save());
    }
    AudioEngine engine { engineParts() };
    // Building the engine does not apply the stored value. It takes effect after the start, and
    // the pump below allows for it arriving through the message loop.
    EXPECT_FALSE (engine.getSpokenGuide().source().isAnnounceFullBar());
    startEngine (engine);
    ASSERT_TRUE (pumpUntil ([&] { return engine.getSpokenGuide().source().isAnnounceFullBar(); }));
}
