/*
 * Picks the MIDI back end at run time: the environment variable CORVANTIX_MIDI_DEVICE reading
 * "virtual", in any letter case and with spaces around it ignored, gives the in-memory one with a
 * single output; other text gives the system's.
 */
#include "engine/midi/MidiBackend.h"
#include "engine/midi/VirtualMidiBackend.h"

#include "platform/json/Utf8Text.h"

std::shared_ptr<MidiBackend> makeProgramMidiBackend (std::function<void (const juce::String&)> log)
{
    if (! corvantix::json::environmentText ("CORVANTIX_MIDI_DEVICE").trim().equalsIgnoreCase ("virtual"))
        return makeSystemMidiBackend();
    auto backend = std::make_shared<VirtualMidiBackend>();
    backend->plugOutput ("virtual-midi-out", "Virtual MIDI Out");
    backend->onSent ([log = std::move (log)] (const juce::String& id, const juce::MidiMessage& m)
    {
        if (log)
            log ("[MIDI-VIRTUAL] " + id + ": " + m.getDescription());
    });
    return backend;
}
