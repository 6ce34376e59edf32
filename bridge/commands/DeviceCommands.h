#pragma once

#include "bridge/ActionTable.h"

/** What the audio device and MIDI device commands need of the engine. */
struct DeviceCommandsHost
{
    virtual ~DeviceCommandsHost() = default;
    /** Posted to the message thread by the handler: rescan (unless sounding) and send the list. */
    virtual void pedirListaDeDispositivosLuego() = 0;
    /** The audio event log's bytes (previous file first), empty when the log is closed. */
    virtual juce::MemoryBlock bytesDelRegistroDeAudio() = 0;
    virtual void sendToFrontend (const juce::var& message) = 0;

    virtual void sendMidiDeviceList() = 0;
    virtual void sendMidiInputDeviceList() = 0;
    virtual void enableMidiInput (const juce::String& deviceId) = 0;
    virtual void disableMidiInput (const juce::String& deviceId) = 0;
};

/** GET_AUDIO_DEVICES, GET_AUDIO_EVENTS_LOG and FRONTEND_LOG (the page's own lines in the native log). */
void registerAudioDeviceHandlers (ActionTable& table, DeviceCommandsHost& host);

/** GET_MIDI_DEVICES, GET_MIDI_INPUT_DEVICES, ENABLE_MIDI_INPUT and DISABLE_MIDI_INPUT. */
void registerMidiDeviceHandlers (ActionTable& table, DeviceCommandsHost& host);
