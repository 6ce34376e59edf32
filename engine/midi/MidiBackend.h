#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

/** Where incoming MIDI goes: called on the back end's own input thread. */
struct MidiInputSink
{
    virtual ~MidiInputSink() = default;
    virtual void midiRecibido (const juce::String& deviceId, const juce::MidiMessage& message) = 0;
};

struct MidiInputPort
{
    virtual ~MidiInputPort() = default;   // closes the port
    virtual void start() = 0;
    virtual void stop() = 0;
};

struct MidiOutputPort
{
    virtual ~MidiOutputPort() = default;  // closes the port
    virtual void startBackgroundThread() = 0;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

/** The system's MIDI service as the engine uses it: device lists and ports. The program runs on
    the framework's ALSA back end; tests use a virtual one. Message thread. */
struct MidiBackend
{
    virtual ~MidiBackend() = default;
    virtual juce::Array<juce::MidiDeviceInfo> inputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> outputs() = 0;
    virtual std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, MidiInputSink& sink) = 0;
    virtual std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) = 0;
};

/** The framework's MIDI classes (ALSA sequencer on this platform). */
std::unique_ptr<MidiBackend> makeSystemMidiBackend();

/** The program's MIDI: the system's, or with CORVANTIX_MIDI_DEVICE=virtual (a machine with no
    MIDI hardware, a test rig) one output in memory, "Virtual MIDI Out", whose every message is
    logged as "[MIDI-VIRTUAL] " with the output's id and the message. */
std::shared_ptr<MidiBackend> makeProgramMidiBackend (std::function<void (const juce::String&)> log);
