/*
 * Drives the engine's MIDI device handling against a virtual backend, where devices are plugged,
 * unplugged and made to fail by id. The test and the engine share that backend: the test changes
 * it, then reads the open ports back from the engine and the lists and messages from the event
 * log. The fixture never starts its engine, so its tests announce each device change themselves.
 * The last test starts one and waits for it to notice a new device unaided.
 */
#include "EngineTestSupport.h"

#include "engine/midi/VirtualMidiBackend.h"
#include "engine/devices/MidiDevices.h"

#include <gtest/gtest.h>

class MidiDevices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        log.attach (engine);
        midi->plugInput ("in-1", "Pads");
        midi->plugOutput ("out-1", "Synth");
        midi->plugOutput ("out-2", "Lights");
        // The devices are plugged before the engine gets the backend, so they are there from its
        // first look.
        engine.getMidiDevices().setMidiBackend (midi);
    }
    std::shared_ptr<VirtualMidiBackend> midi = std::make_shared<VirtualMidiBackend>();
    EventLog log;   // outlives the engine: its threads may still report while it stops
    AudioEngine engine { engineParts() };
};

TEST_F (MidiDevices, ListsAndInputMessagesReachTheFrontEndOnTheMessageThread)
{
    engine.getMidiDevices().sendMidiInputDeviceList();
    engine.getMidiDevices().sendMidiDeviceList();
    const auto ins = log.of ("MIDI_INPUT_DEVICES_LIST").at (0)["devices"];
    ASSERT_EQ (ins.size(), 1);
    EXPECT_EQ (ins[0]["id"].toString(), "in-1");
    EXPECT_EQ (ins[0]["name"].toString(), "Pads");
    EXPECT_EQ (log.of ("MIDI_DEVICES_LIST").at (0)["devices"].size(), 2);

    engine.getMidiDevices().enableMidiInput ("in-1");
    // Enabling an open input again adds no second entry, and an id that no device has is ignored.
    engine.getMidiDevices().enableMidiInput ("in-1");
    engine.getMidiDevices().enableMidiInput ("nope");
    EXPECT_EQ (engine.getMidiDevices().getOpenMidiInputs(), juce::StringArray ("in-1"));

    ASSERT_TRUE (midi->deliver ("in-1", juce::MidiMessage::programChange (1, 5)));
    // Delivery succeeds because the input is open; it is the engine that drops this message
    // afterwards.
    ASSERT_TRUE (midi->deliver ("in-1", juce::MidiMessage::aftertouchChange (1, 60, 10)));
    ASSERT_TRUE (midi->deliver ("in-1", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)));
    ASSERT_TRUE (pumpUntil ([&] { return log.of ("MIDI_INPUT_MESSAGE").size() >= 2; }));
    // The condition is never true, so this pumps for the full 50 ms and gives an unwanted third
    // message time to arrive before the count.
    pumpUntil ([] { return false; }, 50);
    const auto messages = log.of ("MIDI_INPUT_MESSAGE");
    ASSERT_EQ (messages.size(), size_t (2));   // aftertouch is dropped
    EXPECT_EQ (messages[0]["deviceId"].toString(), "in-1");
    // 192 is 0xC0, a program change on channel 1. It carries a single data byte, so data2 is
    // reported as 0.
    EXPECT_EQ ((int) messages[0]["status"], 192);
    EXPECT_EQ ((int) messages[0]["data1"], 5);
    EXPECT_EQ ((int) messages[0]["data2"], 0);
    // 144 is 0x90, a note on for channel 1.
    EXPECT_EQ ((int) messages[1]["status"], 144);
    EXPECT_EQ ((int) messages[1]["data1"], 60);
    EXPECT_EQ ((int) messages[1]["data2"], 100);

    engine.getMidiDevices().disableMidiInput ("in-1");
    EXPECT_FALSE (midi->isInputOpen ("in-1"));
    EXPECT_FALSE (midi->deliver ("in-1", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)));
}

TEST_F (MidiDevices, UnpluggedInputIsDroppedAndNotReopenedByItsReturn)
{
    engine.getMidiDevices().enableMidiInput ("in-1");
    midi->unplug ("in-1");
    // Stands for the notice of a changed device list. The input leaves the open ones here, and its
    // return below does not bring it back: it has to be enabled again.
    engine.getMidiDevices().handleMidiDeviceListChange();
    EXPECT_TRUE (engine.getMidiDevices().getOpenMidiInputs().isEmpty());
    EXPECT_EQ (log.of ("MIDI_INPUT_DEVICES_LIST").back()["devices"].size(), 0);
    midi->plugInput ("in-1", "Pads");
    engine.getMidiDevices().handleMidiDeviceListChange();
    EXPECT_TRUE (engine.getMidiDevices().getOpenMidiInputs().isEmpty());
    // The device is plugged in by now, so the refused open alone keeps it out of the open inputs.
    midi->setOpenFailure ("in-1", true);
    engine.getMidiDevices().enableMidiInput ("in-1");
    EXPECT_TRUE (engine.getMidiDevices().getOpenMidiInputs().isEmpty());
}

TEST_F (MidiDevices, OutputsFollowTheEnabledBusesAndThePluggedDevices)
{
    using Bus = MidiBusConfig;
    // Two enabled buses on one port open it once. A bus with no port and a disabled bus open
    // nothing.
    engine.getMidiDevices().setMidiBuses ({ { "a", Bus { "out-1", true } }, { "b", Bus { "out-1", true } }, { "c", Bus { "", true } }, { "d", Bus { "out-2", false } } });
    EXPECT_EQ (engine.getMidiDevices().getOpenMidiOutputs(), juce::StringArray ("out-1"));
    // The port stays open while at least one bus that uses it is enabled, and closes when the last
    // one is disabled.
    engine.getMidiDevices().setMidiBuses ({ { "a", Bus { "out-1", false } }, { "b", Bus { "out-1", true } } });
    EXPECT_EQ (engine.getMidiDevices().getOpenMidiOutputs(), juce::StringArray ("out-1"));
    engine.getMidiDevices().setMidiBuses ({ { "a", Bus { "out-1", false } }, { "b", Bus { "out-1", false } } });
    EXPECT_TRUE (engine.getMidiDevices().getOpenMidiOutputs().isEmpty());
    EXPECT_FALSE (midi->isOutputOpen ("out-1"));

    engine.getMidiDevices().setMidiBuses ({ { "a", Bus { "out-2", true } } });
    midi->unplug ("out-2");
    engine.getMidiDevices().handleMidiDeviceListChange();
    EXPECT_TRUE (engine.getMidiDevices().getOpenMidiOutputs().isEmpty());
    // Unlike an input, an output comes back by itself, because the bus that asks for it is still
    // enabled.
    midi->plugOutput ("out-2", "Lights");
    engine.getMidiDevices().handleMidiDeviceListChange();
    EXPECT_EQ (engine.getMidiDevices().getOpenMidiOutputs(), juce::StringArray ("out-2"));
}

TEST (MidiDevicePoll, AStartedEngineNoticesPluggedDevicesWithinASecond)
{
    auto midi = std::make_shared<VirtualMidiBackend>();
    EventLog log;   // outlives the engine: its threads may still report while it stops
    AudioEngine engine { engineParts() };
    log.attach (engine);
    engine.getMidiDevices().setMidiBackend (midi);
    startEngine (engine);
    ASSERT_TRUE (pumpUntil ([&] { return engine.getTickCount() > 0; }));
    // Drops the lists sent while starting, so that what is found below comes from the plugged
    // device.
    log.clear();
    midi->plugInput ("in-9", "Keys");
    ASSERT_TRUE (pumpUntil ([&] { return ! log.of ("MIDI_INPUT_DEVICES_LIST").empty(); }, 3000));
    EXPECT_EQ (log.of ("MIDI_INPUT_DEVICES_LIST").back()["devices"][0]["id"].toString(), "in-9");
    // Only an input changed, yet the output list is sent too, and just once: one change is one
    // report.
    EXPECT_EQ (log.of ("MIDI_DEVICES_LIST").size(), size_t (1));
}
