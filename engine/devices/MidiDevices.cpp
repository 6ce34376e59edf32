// MIDI devices: the lists, the inputs the user enables, the outputs the MIDI buses need, and a
// poll of the system's lists (this framework version reports no MIDI hot-plug).
#include "engine/devices/MidiDevices.h"

#include <set>

namespace
{
// Gives inputs and outputs the same message shape, told apart only by action. With no devices the
// array is empty but still present.
juce::var deviceList (const juce::String& action, const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::Array<juce::var> list;
    for (const auto& d : devices)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", d.identifier);
        o->setProperty ("name", d.name);
        list.add (juce::var (o));
    }
    auto* m = new juce::DynamicObject();
    m->setProperty ("action", action);
    m->setProperty ("devices", list);
    return juce::var (m);
}

// Keeps the system's order, so comparing two results also counts a mere reordering as a change.
juce::StringArray identifiers (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray ids;
    for (const auto& d : devices)
        ids.add (d.identifier);
    return ids;
}
}

namespace corvantix::devices
{
// The scheduler works on this object's own lock, buses and outputs, which are declared before cues
// and so are destroyed after it. Its reconcile callback takes no lock itself: the scheduler must
// hold midiLock when it calls it. The captured post is read from needs because n has already been
// moved from.
MidiDevices::MidiDevices (Needs n, std::shared_ptr<MidiBackend> backend)
    : needs (std::move (n)), midiBackend (std::move (backend))
{
    // the scheduler's events are posted, so the sink is never called under the MIDI lock
    cues = std::make_unique<MidiCueScheduler> (
        midiLock, midiBuses, midiOutputs, [this] { reconciliarSalidasMidiLocked(); },
        [post = needs.post] (const juce::var& event) { post (event); }, needs.log);
    midiListPoller.callback = [this] { revisarLaListaMidi(); };
}

MidiDevices::~MidiDevices()
{
    closeAll();
}

void MidiDevices::startWatching()
{
    // The remembered ids start empty, so the first look sends both lists if the system has any
    // port. After setMidiBackend, which has already recorded the ids, an unchanged system sends
    // nothing.
    revisarLaListaMidi();
    midiListPoller.startTimer (1000);
}

// The poll stops first so that no later tick can reopen an output. A second call, as when the
// destructor follows an explicit teardown, finds the maps empty and does no harm. The buses are
// kept, so a later setMidiBuses would open ports again.
void MidiDevices::closeAll()
{
    midiListPoller.stopTimer();
    disableAllMidiInputs();
    const juce::ScopedLock sl (midiLock);
    midiOutputs.clear();
}

// Ports of the old backend close before it is replaced. The new one must not be null, since its
// lists are read at once. Recording them here keeps the poll from taking the swap for a hot-plug;
// no list is sent, and outputs stay closed until the next reconcile.
void MidiDevices::setMidiBackend (std::shared_ptr<MidiBackend> backend)
{
    disableAllMidiInputs();
    const juce::ScopedLock sl (midiLock);
    midiOutputs.clear();
    midiBackend = std::move (backend);
    lastMidiInputIds = identifiers (midiBackend->inputs());
    lastMidiOutputIds = identifiers (midiBackend->outputs());
}

void MidiDevices::revisarLaListaMidi()
{
    const auto ins = identifiers (midiBackend->inputs());
    const auto outs = identifiers (midiBackend->outputs());
    if (ins == lastMidiInputIds && outs == lastMidiOutputIds)
        return;
    // Stored before the change is handled, so one change is announced once and not again on the
    // next tick.
    lastMidiInputIds = ins;
    lastMidiOutputIds = outs;
    handleMidiDeviceListChange();
}

// Inputs and outputs differ when a device returns: an output that a bus still needs is reopened by
// the reconcile, but a removed input is forgotten and needs enableMidiInput again.
void MidiDevices::handleMidiDeviceListChange()
{
    {
        // The lock covers only the port maps and is released before the lists are emitted, so the
        // front end's handler does not run under it.
        const juce::ScopedLock sl (midiLock);
        const auto present = identifiers (midiBackend->inputs());
        for (auto it = midiInputs.begin(); it != midiInputs.end();)
        {
            if (present.contains (it->first))
            {
                ++it;
                continue;
            }
            it->second->stop();
            juce::Logger::writeToLog ("AudioEngine: MIDI Input removed " + it->first);
            it = midiInputs.erase (it);
        }
        reconciliarSalidasMidiLocked();
    }
    sendMidiInputDeviceList();
    sendMidiDeviceList();
}

// Brings the open outputs in line with the buses: first it closes what is no longer wanted or
// present, then opens what is missing. Ports still needed are not touched. Two enabled buses on
// port P and a disabled one on Q give a wanted set of just P, opened once and shared.
void MidiDevices::reconciliarSalidasMidiLocked()
{
    std::set<juce::String> wanted;
    for (const auto& [id, bus] : midiBuses)
        if (bus.enabled && bus.portId.isNotEmpty())
            wanted.insert (bus.portId);
    const auto available = identifiers (midiBackend->outputs());

    for (auto it = midiOutputs.begin(); it != midiOutputs.end();)
    {
        // A null reason means the port stays. If it has neither a bus nor a device, the missing
        // bus is the reason logged.
        const char* reason = wanted.count (it->first) == 0 ? " (sin bus)"
                           : ! available.contains (it->first) ? " (ya no est\xc3\xa1)" : nullptr;
        if (reason == nullptr)
        {
            ++it;
            continue;
        }
        juce::Logger::writeToLog ("AudioEngine: Closed MIDI Port " + it->first + juce::String::fromUTF8 (reason));
        it = midiOutputs.erase (it);
    }
    for (const auto& id : wanted)
    {
        if (midiOutputs.count (id) > 0 || ! available.contains (id))
            continue;
        // A port that fails to open stays out of the map, so the next reconcile tries it again.
        if (auto port = midiBackend->openOutput (id))
        {
            port->startBackgroundThread();
            midiOutputs[id] = std::move (port);
            juce::Logger::writeToLog ("AudioEngine: Opened MIDI Port " + id);
        }
    }
}

void MidiDevices::sendMidiInputDeviceList()
{
    needs.emit (deviceList ("MIDI_INPUT_DEVICES_LIST", midiBackend->inputs()));
}

void MidiDevices::sendMidiDeviceList()
{
    needs.emit (deviceList ("MIDI_DEVICES_LIST", midiBackend->outputs()));
}

// Enabling an input that is already open changes nothing, and an id the system does not list is
// ignored without a log line. The walk over the inputs checks that the device is present and finds
// its name for the log.
void MidiDevices::enableMidiInput (const juce::String& deviceId)
{
    const juce::ScopedLock sl (midiLock);
    if (midiInputs.count (deviceId) > 0)
        return;
    for (const auto& d : midiBackend->inputs())
    {
        if (d.identifier != deviceId)
            continue;
        if (auto port = midiBackend->openInput (deviceId, *this))
        {
            port->start();
            midiInputs[deviceId] = std::move (port);
            juce::Logger::writeToLog ("AudioEngine: Opened MIDI Input " + d.name);
        }
        else
        {
            juce::Logger::writeToLog ("AudioEngine: Failed to open MIDI Input " + d.name);
        }
        return;
    }
}

void MidiDevices::disableMidiInput (const juce::String& deviceId)
{
    const juce::ScopedLock sl (midiLock);
    auto it = midiInputs.find (deviceId);
    if (it == midiInputs.end())
        return;
    it->second->stop();
    juce::Logger::writeToLog ("AudioEngine: Closed MIDI Input " + deviceId);
    midiInputs.erase (it);
}

void MidiDevices::disableAllMidiInputs()
{
    const juce::ScopedLock sl (midiLock);
    for (auto& [id, port] : midiInputs)
        port->stop();
    midiInputs.clear();
}

// The new map replaces the old one whole: a bus left out of it loses its port, unless another
// enabled bus uses the same one.
void MidiDevices::setMidiBuses (std::map<juce::String, MidiBusConfig> buses)
{
    const juce::ScopedLock sl (midiLock);
    midiBuses = std::move (buses);
    reconciliarSalidasMidiLocked();
}

juce::StringArray MidiDevices::getOpenMidiInputs() const
{
    const juce::ScopedLock sl (midiLock);
    juce::StringArray ids;
    for (const auto& [id, port] : midiInputs)
        ids.add (id);
    return ids;
}

juce::StringArray MidiDevices::getOpenMidiOutputs() const
{
    const juce::ScopedLock sl (midiLock);
    juce::StringArray ids;
    for (const auto& [id, port] : midiOutputs)
        ids.add (id);
    return ids;
}

// Passes on notes, controllers and program changes; the rest, such as clock or pitch bend, is
// dropped before anything is allocated.
void MidiDevices::midiRecibido (const juce::String& deviceId, const juce::MidiMessage& m)
{
    // The system's MIDI thread: no lock, only a post to the message thread.
    if (! (m.isNoteOnOrOff() || m.isController() || m.isProgramChange()))
        return;
    const auto* raw = m.getRawData();
    const int size = m.getRawDataSize();
    // The status byte keeps the channel in its low four bits: middle C on channel 1 at velocity
    // 100 arrives as 144, 60, 100. A program change has only two bytes, so its data2 is 0.
    const int status = size > 0 ? raw[0] : 0, data1 = size > 1 ? raw[1] : 0, data2 = size > 2 ? raw[2] : 0;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "MIDI_INPUT_MESSAGE");
    o->setProperty ("deviceId", deviceId);
    o->setProperty ("status", status);
    o->setProperty ("data1", data1);
    o->setProperty ("data2", data2);
    needs.post (juce::var (o));
}
} // namespace corvantix::devices
