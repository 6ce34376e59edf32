/*
 * Maps the page's MIDI actions to calls on MidiCommandsHost. Every handler captures the host by
 * reference, so the host must outlive the table's entries, and each host call runs directly inside
 * the dispatch with nothing posted for later.
 */
#include "bridge/commands/MidiCommands.h"

#include "bridge/MessageNumbers.h"

using corvantix::bridge::flag;
using corvantix::bridge::integerOr;

void registerMidiCommandHandlers (ActionTable& table, MidiCommandsHost& host)
{
    table.add ("UPDATE_MIDI_CUES", [&host] (const juce::var& m)
    {
        // Without "cues" the handler does nothing and the host keeps what it has; a key that is
        // present, even with an empty list, is passed on.
        if (m.hasProperty ("cues"))
            host.setMidiCues (m.getProperty ("cues", {}));
    });
    table.add ("SET_MIDI_CUES_QUE_RIGEN", [&host] (const juce::var& m) { host.setMidiCuesQueRigen (m); });
    table.add ("SET_MIDI_MASTER", [&host] (const juce::var& m) { host.setMidiMasterEnabled (flag (m, "enabled")); });
    table.add ("SET_MIDI_BUSES", [&host] (const juce::var& m)
    {
        if (m.hasProperty ("buses"))
            host.setMidiBuses (m.getProperty ("buses", {}));
    });
    table.add ("SEND_MIDI_MESSAGE", [&host] (const juce::var& m)
    {
        // Absent numbers become 0 and an absent type becomes empty text, so the host is called
        // even for a bare message.
        host.sendImmediateMidiMessage (integerOr (m, "channel", 0), m.getProperty ("type", "").toString(), integerOr (m, "value", 0), integerOr (m, "subValue", 0));
    });
    table.add ("SEND_MIDI_CUE_NOW", [&host] (const juce::var& m)
    {
        host.sendImmediateMidiCue (m.getProperty ("busId", "").toString(), m.getProperty ("messageType", "").toString(), integerOr (m, "value", 0),
                                   integerOr (m, "velocity", 0));
    });
    table.add ("GET_BLUETOOTH_MIDI_CAPABILITY", [&host] (const juce::var&)
    {
        // The var made below takes over this reference-counted object, so there is no delete.
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "BLUETOOTH_MIDI_CAPABILITY");
        o->setProperty ("mode", "none");
        host.sendEvent (juce::var (o));
    });
    table.add ("OPEN_BLUETOOTH_SETTINGS", [] (const juce::var&) {});
}
