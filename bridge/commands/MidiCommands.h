#pragma once

#include "bridge/ActionTable.h"

/** What the MIDI cue and output commands need of the engine. (Device lists and inputs are served
    with the device commands.) */
struct MidiCommandsHost
{
    virtual ~MidiCommandsHost() = default;
    virtual void setMidiCues (const juce::var& cues) = 0;
    virtual void setMidiCuesQueRigen (const juce::var& message) = 0;
    virtual void setMidiMasterEnabled (bool enabled) = 0;
    virtual void setMidiBuses (const juce::var& buses) = 0;
    virtual void sendImmediateMidiMessage (int channel, const juce::String& type, int value, int subValue) = 0;
    virtual void sendImmediateMidiCue (const juce::String& busId, const juce::String& type, int value, int velocity) = 0;
    virtual void sendEvent (const juce::var& message) = 0;
};

/** UPDATE_MIDI_CUES, SET_MIDI_CUES_QUE_RIGEN, SET_MIDI_MASTER, SET_MIDI_BUSES, SEND_MIDI_MESSAGE,
    SEND_MIDI_CUE_NOW, GET_BLUETOOTH_MIDI_CAPABILITY and OPEN_BLUETOOTH_SETTINGS. */
void registerMidiCommandHandlers (ActionTable& table, MidiCommandsHost& host);
