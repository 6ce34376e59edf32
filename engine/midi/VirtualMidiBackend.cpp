/*
 * Simulates MIDI devices with lists and maps behind one mutex. A port opens only while its id is
 * plugged in and not set to fail; opening records it in the maps, and the port's destructor takes
 * that record out. Ports share ownership of the back end, which therefore outlives them and must
 * itself be held by a shared pointer. Sinks and the sent callback run with the mutex released.
 */
#include "engine/midi/VirtualMidiBackend.h"

#include <thread>

class VirtualMidiBackend::Input : public MidiInputPort
{
public:
    Input (std::shared_ptr<VirtualMidiBackend> b, juce::String i) : backend (std::move (b)), id (std::move (i)) {}
    ~Input() override
    {
        const std::lock_guard<std::mutex> g (backend->lock);
        // Frees the id: the input can be opened again, and until then deliver returns false for
        // it.
        backend->openInputs.erase (id);
    }
    void start() override { set (true); }
    void stop() override { set (false); }

private:
    void set (bool on)
    {
        const std::lock_guard<std::mutex> g (backend->lock);
        // A lookup with [] would insert an entry with a null sink for a missing id.
        if (auto it = backend->openInputs.find (id); it != backend->openInputs.end())
            it->second.started = on;
    }
    std::shared_ptr<VirtualMidiBackend> backend;
    juce::String id;
};

class VirtualMidiBackend::Output : public MidiOutputPort
{
public:
    Output (std::shared_ptr<VirtualMidiBackend> b, juce::String i) : backend (std::move (b)), id (std::move (i)) {}
    ~Output() override
    {
        const std::lock_guard<std::mutex> g (backend->lock);
        // One output can be open several times. With two ports the count is 2; closing one leaves
        // 1, closing the other reaches 0 and erases the entry, because isOutputOpen tests for the
        // key and not for the number.
        if (--backend->openOutputs[id] <= 0)
            backend->openOutputs.erase (id);
    }
    void startBackgroundThread() override {}
    void sendMessageNow (const juce::MidiMessage& m) override
    {
        std::function<void (const juce::String&, const juce::MidiMessage&)> callback;
        {
            const std::lock_guard<std::mutex> g (backend->lock);
            backend->sent[id].push_back (m);
            // Copied here and called after the lock is released, so the callback may call sentTo
            // or other methods without deadlocking on this non-recursive mutex. It already finds
            // the message recorded.
            callback = backend->sentCallback;
        }
        if (callback)
            callback (id, m);
    }

private:
    std::shared_ptr<VirtualMidiBackend> backend;
    juce::String id;
};

VirtualMidiBackend::~VirtualMidiBackend() = default;

namespace
{
void removeId (juce::Array<juce::MidiDeviceInfo>& list, const juce::String& id)
{
    // Runs from the end so that a removal does not shift entries still to be checked.
    for (int i = list.size(); --i >= 0;)
        if (list.getReference (i).identifier == id)
            list.remove (i);
}
}

void VirtualMidiBackend::plugInput (const juce::String& id, const juce::String& name)
{
    const std::lock_guard<std::mutex> g (lock);
    // Plugging in an id again replaces its entry, so an id is listed once, under its latest name.
    removeId (ins, id);
    ins.add ({ name, id });
}

void VirtualMidiBackend::plugOutput (const juce::String& id, const juce::String& name)
{
    const std::lock_guard<std::mutex> g (lock);
    removeId (outs, id);
    outs.add ({ name, id });
}

void VirtualMidiBackend::unplug (const juce::String& id)
{
    // Only the lists change: ports already open stay open and keep working, while a new opening of
    // the id gives null.
    const std::lock_guard<std::mutex> g (lock);
    removeId (ins, id);
    removeId (outs, id);
}

void VirtualMidiBackend::setOpenFailure (const juce::String& id, bool fails)
{
    const std::lock_guard<std::mutex> g (lock);
    // Inputs and outputs share this setting by id, and it is read only when a port is opened.
    failing[id] = fails;
}

bool VirtualMidiBackend::deliver (const juce::String& inputId, const juce::MidiMessage& message)
{
    MidiInputSink* sink = nullptr;
    {
        const std::lock_guard<std::mutex> g (lock);
        auto it = openInputs.find (inputId);
        if (it == openInputs.end() || ! it->second.started)
            return false;
        sink = it->second.sink;
    }
    // The join means the sink has finished by the time this returns; a caller holding a lock the
    // sink waits for would hang here.
    std::thread ([sink, inputId, message] { sink->midiRecibido (inputId, message); }).join();
    return true;
}

void VirtualMidiBackend::onSent (std::function<void (const juce::String&, const juce::MidiMessage&)> callback)
{
    const std::lock_guard<std::mutex> g (lock);
    sentCallback = std::move (callback);
}

bool VirtualMidiBackend::isInputOpen (const juce::String& id) const
{
    const std::lock_guard<std::mutex> g (lock);
    return openInputs.count (id) > 0;
}

bool VirtualMidiBackend::isOutputOpen (const juce::String& id) const
{
    const std::lock_guard<std::mutex> g (lock);
    return openOutputs.count (id) > 0;
}

std::vector<juce::MidiMessage> VirtualMidiBackend::sentTo (const juce::String& id) const
{
    const std::lock_guard<std::mutex> g (lock);
    auto it = sent.find (id);
    // Returns a copy; messages stay recorded after the port closes or the device is unplugged.
    return it == sent.end() ? std::vector<juce::MidiMessage>() : it->second;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiBackend::inputs()
{
    const std::lock_guard<std::mutex> g (lock);
    return ins;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiBackend::outputs()
{
    const std::lock_guard<std::mutex> g (lock);
    return outs;
}

std::unique_ptr<MidiInputPort> VirtualMidiBackend::openInput (const juce::String& id, MidiInputSink& sink)
{
    {
        const std::lock_guard<std::mutex> g (lock);
        bool listed = false;
        for (const auto& d : ins)
            listed = listed || d.identifier == id;
        // Unlike an output, an input takes one open port at a time. An id never given to
        // setOpenFailure reads as false here.
        if (! listed || failing[id] || openInputs.count (id) > 0)
            return nullptr;
        // A new input is stopped, so deliver refuses messages until start is called.
        openInputs[id] = { &sink, false };
    }
    return std::make_unique<Input> (shared_from_this(), id);
}

std::unique_ptr<MidiOutputPort> VirtualMidiBackend::openOutput (const juce::String& id)
{
    {
        const std::lock_guard<std::mutex> g (lock);
        bool listed = false;
        for (const auto& d : outs)
            listed = listed || d.identifier == id;
        if (! listed || failing[id])
            return nullptr;
        ++openOutputs[id];
    }
    return std::make_unique<Output> (shared_from_this(), id);
}
