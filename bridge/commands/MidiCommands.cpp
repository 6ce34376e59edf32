#include "bridge/commands/MidiCommands.h"

namespace
{
    int intOr (const juce::var& m, const char* k, int d) { return m.hasProperty (k) ? (int) m.getProperty (k, d) : d; }
}

void registerMidiCommandHandlers (ActionTable& table, MidiCommandsHost& host)
{
    table.add ("UPDATE_MIDI_CUES", [&host] (const juce::var& m)
    {
        if (m.hasProperty ("cues"))
            host.setMidiCues (m.getProperty ("cues", {}));
    });
    table.add ("SET_MIDI_CUES_QUE_RIGEN", [&host] (const juce::var& m) { host.setMidiCuesQueRigen (m); });
    table.add ("SET_MIDI_MASTER", [&host] (const juce::var& m) { host.setMidiMasterEnabled (m.hasProperty ("enabled") && (bool) m.getProperty ("enabled", false)); });
    table.add ("SET_MIDI_BUSES", [&host] (const juce::var& m)
    {
        if (m.hasProperty ("buses"))
            host.setMidiBuses (m.getProperty ("buses", {}));
    });
    table.add ("SEND_MIDI_MESSAGE", [&host] (const juce::var& m)
    {
        host.sendImmediateMidiMessage (intOr (m, "channel", 0), m.getProperty ("type", "").toString(), intOr (m, "value", 0), intOr (m, "subValue", 0));
    });
    table.add ("SEND_MIDI_CUE_NOW", [&host] (const juce::var& m)
    {
        host.sendImmediateMidiCue (m.getProperty ("busId", "").toString(), m.getProperty ("messageType", "").toString(), intOr (m, "value", 0),
                                   intOr (m, "velocity", 0));
    });
    table.add ("GET_BLUETOOTH_MIDI_CAPABILITY", [&host] (const juce::var&)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "BLUETOOTH_MIDI_CAPABILITY");
        o->setProperty ("mode", "none");
        host.sendEvent (juce::var (o));
    });
    table.add ("OPEN_BLUETOOTH_SETTINGS", [] (const juce::var&) {});
}
