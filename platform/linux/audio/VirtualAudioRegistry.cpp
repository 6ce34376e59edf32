/*
 * Holds the shared state of the virtual devices and the script calls that change it. Unplugging
 * and stalling first record the fault, then act on a snapshot of the opened devices. Changes to
 * the device list end by notifying the types. The mutex is not recursive and the registry's own
 * methods take it, so it is held only for short edits and copies, not while devices or types are
 * called.
 */
#include "VirtualAudioRegistry.h"

#include "VirtualAudioDeviceType.h"
#include "VirtualFaultScript.h"

#include <algorithm>

namespace corvantix::platform
{
VirtualAudioRegistry& VirtualAudioRegistry::get()
{
    static VirtualAudioRegistry registry;
    return registry;
}

VirtualAudioRegistry::Faults VirtualAudioRegistry::faultsFor (const juce::String& deviceName)
{
    const std::scoped_lock sl (lock);
    const auto it = faults.find (deviceName);
    // Returns a copy, so the caller needs no lock to read it; an unknown name yields defaults
    // without adding a map entry.
    return it != faults.end() ? it->second : Faults {};
}

void VirtualAudioRegistry::addOpened (VirtualAudioDevice* d)
{
    const std::scoped_lock sl (lock);
    // Dropping an earlier entry first keeps a reopened device listed once and moves it to the end,
    // as the most recent.
    opened.erase (std::remove (opened.begin(), opened.end(), d), opened.end());
    opened.push_back (d);
}

void VirtualAudioRegistry::removeOpened (VirtualAudioDevice* d)
{
    const std::scoped_lock sl (lock);
    opened.erase (std::remove (opened.begin(), opened.end(), d), opened.end());
}

void VirtualAudioRegistry::addType (VirtualAudioDeviceType* t)
{
    const std::scoped_lock sl (lock);
    types.push_back (t);
}

void VirtualAudioRegistry::removeType (VirtualAudioDeviceType* t)
{
    const std::scoped_lock sl (lock);
    types.erase (std::remove (types.begin(), types.end(), t), types.end());
}

//==============================================================================
namespace
{
    // The result is a list of non-owning pointers taken at one moment; a device opened later is
    // not in it.
    std::vector<VirtualAudioDevice*> openedNamed (const juce::String& name)
    {
        auto& r = VirtualAudioRegistry::get();
        const std::scoped_lock sl (r.lock);
        std::vector<VirtualAudioDevice*> result;

        for (auto* d : r.opened)
            if (d->getName() == name)
                result.push_back (d);

        return result;
    }

    void notifyTypes()
    {
        auto& r = VirtualAudioRegistry::get();
        std::vector<VirtualAudioDeviceType*> types;
        {
            const std::scoped_lock sl (r.lock);
            types = r.types;
        }

        // Outside the lock: a manager that hears of the change closes and reopens devices.
        for (auto* t : types)
            t->notifyDeviceListChanged();
    }

    template <typename Fn>
    void editFaults (const juce::String& name, Fn&& fn)
    {
        auto& r = VirtualAudioRegistry::get();
        const std::scoped_lock sl (r.lock);
        // The first edit of a name creates its entry with default faults. fn runs under the lock,
        // so it must not call back into the registry.
        fn (r.faults[name]);
    }
} // namespace

void VirtualFaultScript::setOpenFailure (const juce::String& deviceName, const juce::String& error)
{
    editFaults (deviceName, [&] (auto& f) { f.openError = error; });
}

void VirtualFaultScript::unplug (const juce::String& deviceName)
{
    // The flag goes in before devices stop and managers are told, so a manager that rereads the
    // list no longer finds the name.
    editFaults (deviceName, [] (auto& f) { f.unplugged = true; });

    for (auto* d : openedNamed (deviceName))
        d->applyUnplug();

    juce::Logger::writeToLog ("[VIRTUAL-AUDIO] desconectado: " + deviceName);
    notifyTypes();
}

void VirtualFaultScript::replug (const juce::String& deviceName)
{
    // Only the unplugged flag is cleared: a stall or open error set for the same name stays in
    // force.
    editFaults (deviceName, [] (auto& f) { f.unplugged = false; });
    juce::Logger::writeToLog ("[VIRTUAL-AUDIO] conectado de nuevo: " + deviceName);
    notifyTypes();
}

void VirtualFaultScript::setStalled (const juce::String& deviceName, bool shouldStall)
{
    editFaults (deviceName, [&] (auto& f) { f.stalled = shouldStall; });

    for (auto* d : openedNamed (deviceName))
        d->setStalled (shouldStall);
}

void VirtualFaultScript::setOpenStalled (const juce::String& deviceName, bool shouldStall)
{
    editFaults (deviceName, [&] (auto& f) { f.openStalled = shouldStall; });
}

int VirtualFaultScript::opensWaiting (const juce::String& deviceName)
{
    auto& r = VirtualAudioRegistry::get();
    const std::scoped_lock sl (r.lock);
    const auto it = r.opensWaiting.find (deviceName);
    return it != r.opensWaiting.end() ? it->second : 0;
}

void VirtualFaultScript::setOpensOnAWorker (bool onAWorker)
{
    auto& r = VirtualAudioRegistry::get();
    const std::scoped_lock sl (r.lock);
    r.opensOnAWorker = onAWorker;
}

bool VirtualFaultScript::opensOnAWorker()
{
    auto& r = VirtualAudioRegistry::get();
    const std::scoped_lock sl (r.lock);
    return r.opensOnAWorker;
}

void VirtualFaultScript::reset()
{
    std::vector<juce::String> names;
    {
        auto& r = VirtualAudioRegistry::get();
        const std::scoped_lock sl (r.lock);

        // Names are collected before the map is cleared, since afterwards nothing tells which
        // devices were affected. Entries with only an open error or an open stall need no call on
        // a device.
        for (auto& [name, f] : r.faults)
            if (f.unplugged || f.stalled)
                names.push_back (name);

        r.faults.clear();
    }

    for (auto& n : names)
        for (auto* d : openedNamed (n))
            d->setStalled (false);

    if (! names.empty())
        notifyTypes();
}
} // namespace corvantix::platform
