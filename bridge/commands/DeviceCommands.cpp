/*
 * Routes the page's audio and MIDI device requests to the host and lets the page write into the
 * native log. Device lists are sent by the host itself; the audio event log is the one reply
 * assembled here, with the request's id echoed for matching.
 */
#include "bridge/commands/DeviceCommands.h"

void registerAudioDeviceHandlers (ActionTable& table, DeviceCommandsHost& host)
{
    table.add ("GET_AUDIO_DEVICES", [&host] (const juce::var&) { host.pedirListaDeDispositivosLuego(); });

    table.add ("GET_AUDIO_EVENTS_LOG", [&host] (const juce::var& m)
    {
        const auto bytes = host.bytesDelRegistroDeAudio();
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "AUDIO_EVENTS_LOG");
        o->setProperty ("id", m.getProperty ("id", {}).toString());
        // The raw size, not the text's length: 3000 bytes travel as 4000 base64 characters.
        o->setProperty ("bytes", (juce::int64) bytes.getSize());
        o->setProperty ("textB64", bytes.getSize() > 0 ? juce::Base64::toBase64 (bytes.getData(), bytes.getSize()) : juce::String());
        // The var takes shared ownership of the new object, so nothing here deletes it.
        host.sendToFrontend (juce::var (o));
    });

    table.add ("FRONTEND_LOG", [] (const juce::var& m) { juce::Logger::writeToLog ("[FRONTEND] " + m.getProperty ("message", {}).toString()); });
}

void registerMidiDeviceHandlers (ActionTable& table, DeviceCommandsHost& host)
{
    table.add ("GET_MIDI_DEVICES", [&host] (const juce::var&) { host.sendMidiDeviceList(); });
    table.add ("GET_MIDI_INPUT_DEVICES", [&host] (const juce::var&) { host.sendMidiInputDeviceList(); });
    table.add ("ENABLE_MIDI_INPUT", [&host] (const juce::var& m)
    {
        const auto id = m.getProperty ("deviceId", {}).toString();
        // A missing or empty id is ignored, so the host is never asked to enable a nameless
        // device.
        if (id.isNotEmpty())
            host.enableMidiInput (id);
    });
    table.add ("DISABLE_MIDI_INPUT", [&host] (const juce::var& m)
    {
        const auto id = m.getProperty ("deviceId", {}).toString();
        if (id.isNotEmpty())
            host.disableMidiInput (id);
    });
}
