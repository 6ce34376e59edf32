#pragma once

#include "engine/midi/MidiBackend.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

/** MIDI devices that exist only in memory, for tests: devices are plugged and unplugged by
    the test, incoming messages are played from a thread of the back end's own (as the system's
    input thread would), and what is sent to an output is kept. Shared by the engine and the
    test through a shared pointer. */
class VirtualMidiBackend : public MidiBackend,
                           public std::enable_shared_from_this<VirtualMidiBackend>
{
public:
    ~VirtualMidiBackend() override;

    //==== test side ====
    void plugInput (const juce::String& id, const juce::String& name);
    void plugOutput (const juce::String& id, const juce::String& name);
    void unplug (const juce::String& id);
    void setOpenFailure (const juce::String& id, bool fails);
    /** Delivers the message to the open, started input on a separate thread and waits for the
        delivery; false when that input is not open and started. */
    bool deliver (const juce::String& inputId, const juce::MidiMessage& message);
    bool isInputOpen (const juce::String& id) const;
    bool isOutputOpen (const juce::String& id) const;
    std::vector<juce::MidiMessage> sentTo (const juce::String& outputId) const;
    /** Called with each message sent to an output, on the sender's thread. */
    void onSent (std::function<void (const juce::String& outputId, const juce::MidiMessage&)> callback);

    //==== MidiBackend ====
    juce::Array<juce::MidiDeviceInfo> inputs() override;
    juce::Array<juce::MidiDeviceInfo> outputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& id, MidiInputSink& sink) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& id) override;

private:
    class Input;
    class Output;
    struct OpenInput { MidiInputSink* sink = nullptr; bool started = false; };

    mutable std::mutex lock;
    juce::Array<juce::MidiDeviceInfo> ins, outs;
    std::map<juce::String, bool> failing;
    std::map<juce::String, OpenInput> openInputs;
    std::map<juce::String, int> openOutputs;
    std::map<juce::String, std::vector<juce::MidiMessage>> sent;
    std::function<void (const juce::String&, const juce::MidiMessage&)> sentCallback;
};
