/*
 * Adapts JUCE's MIDI devices to the back end's port interfaces. Opening a port of either kind
 * gives null when the device does not open, so a port handed out has a device behind it and its
 * calls go through without checks. Incoming messages pass straight from JUCE's callback to the
 * sink given at opening.
 */
#include "engine/midi/MidiBackend.h"

namespace
{
class SystemInput : public MidiInputPort, private juce::MidiInputCallback
{
public:
    SystemInput (const juce::String& id, MidiInputSink& s) : identifier (id), sink (s)
    {
        input = juce::MidiInput::openDevice (id, this);
    }
    bool isOpen() const { return input != nullptr; }
    void start() override { input->start(); }
    void stop() override { input->stop(); }

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& m) override
    {
        // JUCE calls this on its MIDI input thread, so the sink must be ready to be called there.
        sink.midiRecibido (source != nullptr ? source->getIdentifier() : juce::String(), m);
    }

    juce::String identifier;
    // Held by reference, not owned: the sink must outlive the port.
    MidiInputSink& sink;
    std::unique_ptr<juce::MidiInput> input;
};

class SystemOutput : public MidiOutputPort
{
public:
    explicit SystemOutput (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}
    void startBackgroundThread() override { output->startBackgroundThread(); }
    void sendMessageNow (const juce::MidiMessage& m) override { output->sendMessageNow (m); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

class SystemMidiBackend : public MidiBackend
{
public:
    juce::Array<juce::MidiDeviceInfo> inputs() override { return juce::MidiInput::getAvailableDevices(); }
    juce::Array<juce::MidiDeviceInfo> outputs() override { return juce::MidiOutput::getAvailableDevices(); }

    std::unique_ptr<MidiInputPort> openInput (const juce::String& id, MidiInputSink& sink) override
    {
        // The port is itself the callback JUCE needs for opening, so it is built first and dropped
        // again if the device did not open.
        auto port = std::make_unique<SystemInput> (id, sink);
        if (! port->isOpen())
            return nullptr;
        return port;
    }

    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& id) override
    {
        auto out = juce::MidiOutput::openDevice (id);
        if (out == nullptr)
            return nullptr;
        return std::make_unique<SystemOutput> (std::move (out));
    }
};
} // namespace

std::unique_ptr<MidiBackend> makeSystemMidiBackend() { return std::make_unique<SystemMidiBackend>(); }
