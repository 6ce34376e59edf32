#pragma once

#include "engine/midi/MidiBackend.h"
#include "engine/midi/MidiCueScheduler.h"
#include "engine/output/CallbackTimer.h"

#include <functional>
#include <map>
#include <memory>

namespace corvantix::devices
{
/** The MIDI ports: the lists for the front end, the inputs the person enables, the outputs the
    MIDI buses need, a once-a-second poll of the system's lists (this framework version reports no
    MIDI hot-plug), and the cue scheduler that sends through those outputs.

    Needs an emit to the front end, a post of an event onto the message thread and the debug log.
    Message thread, except midiRecibido (the system's MIDI thread), which only posts. The MIDI lock
    guards the buses and the open outputs the scheduler shares. */
class MidiDevices : private MidiInputSink
{
public:
    struct Needs
    {
        /** Message thread: an event for the front end (nothing when nobody listens). */
        std::function<void (const juce::var&)> emit;
        /** Any thread: the event reaches emit on the message thread, or nowhere once the engine is gone. */
        std::function<void (const juce::var&)> post;
        std::function<void (const juce::String&)> log;
    };

    /** Starts with backend; its lists are read first by startWatching. */
    MidiDevices (Needs needs, std::shared_ptr<MidiBackend> backend);
    ~MidiDevices() override;

    /** Tests and the program's start: the MIDI service (the framework's by default). */
    void setMidiBackend (std::shared_ptr<MidiBackend> backend);
    /** Engine start: compares the lists once now, then every second. */
    void startWatching();
    /** Teardown, before the device closes: the poll stops and every port closes. */
    void closeAll();

    void handleMidiDeviceListChange();
    void sendMidiInputDeviceList();
    void sendMidiDeviceList();
    void enableMidiInput (const juce::String& deviceId);
    void disableMidiInput (const juce::String& deviceId);
    void disableAllMidiInputs();
    /** Replaces the MIDI buses and re-opens the ports they need. */
    void setMidiBuses (std::map<juce::String, MidiBusConfig> buses);
    juce::StringArray getOpenMidiInputs() const;
    juce::StringArray getOpenMidiOutputs() const;

    /** The song's and the click sections' MIDI cues, the buses from the front end and the master switch. */
    MidiCueScheduler& getCues() noexcept { return *cues; }

private:
    void midiRecibido (const juce::String& deviceId, const juce::MidiMessage& message) override;
    void revisarLaListaMidi();
    void reconciliarSalidasMidiLocked();   // caller holds midiLock

    Needs needs;
    juce::CriticalSection midiLock;
    std::shared_ptr<MidiBackend> midiBackend;
    std::map<juce::String, std::unique_ptr<MidiInputPort>> midiInputs;
    std::map<juce::String, std::unique_ptr<MidiOutputPort>> midiOutputs;
    std::map<juce::String, MidiBusConfig> midiBuses;
    juce::StringArray lastMidiInputIds, lastMidiOutputIds;
    std::unique_ptr<MidiCueScheduler> cues;
    CallbackTimer midiListPoller;
};
} // namespace corvantix::devices
