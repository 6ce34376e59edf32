/*
 * Offers a fixed table of virtual devices to JUCE's device managers. Each instance stays in the
 * registry from construction to destruction, which is how list changes made by the fault script
 * reach it. Names are filtered afresh at each call, so an index holds only until a device is
 * unplugged or replugged, while creation works from the table and does not look at the faults.
 */
#include "VirtualAudioDeviceType.h"

#include "VirtualAudioRegistry.h"

namespace corvantix::platform
{
VirtualAudioDeviceType::VirtualAudioDeviceType() : juce::AudioIODeviceType (VirtualAudioDevice::typeName)
{
    VirtualAudioRegistry::get().addType (this);
}

VirtualAudioDeviceType::~VirtualAudioDeviceType()
{
    VirtualAudioRegistry::get().removeType (this);
}

const std::vector<VirtualDeviceSpec>& VirtualAudioDeviceType::getSpecs()
{
    static const std::vector<VirtualDeviceSpec> specs {
        { "Virtual Stereo", 2, 2 },
        { "Virtual 8", 8, 0 },
        { "Virtual 64", 64, 0 },
        { "Virtual Mic", 0, 1 },
    };
    return specs;
}

juce::StringArray VirtualAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;

    // Order follows the table. "Virtual 8" has 0 inputs and appears only among outputs; "Virtual
    // Mic" appears only among inputs.
    for (auto& s : getSpecs())
        if ((wantInputNames ? s.numInputs : s.numOutputs) > 0
            && ! VirtualAudioRegistry::get().faultsFor (s.name).unplugged)
            names.add (s.name);

    return names;
}

int VirtualAudioDeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int VirtualAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (device == nullptr)
        return -1;

    return getDeviceNames (asInput).indexOf (device->getName());
}

juce::AudioIODevice* VirtualAudioDeviceType::createDevice (const juce::String& outputDeviceName,
                                                           const juce::String& inputDeviceName)
{
    const VirtualDeviceSpec* output = nullptr;
    const VirtualDeviceSpec* input = nullptr;

    for (auto& s : getSpecs())
    {
        if (s.name == outputDeviceName)
            output = &s;

        if (s.name == inputDeviceName && s.numInputs > 0)
            input = &s;
    }

    if (output == nullptr && input == nullptr)
        return nullptr;

    if (output == nullptr)
    {
        // An input-only device: the same spec without outputs.
        VirtualDeviceSpec inputOnly { input->name, 0, input->numInputs };
        // input points into the static table, so it stays valid after this function returns;
        // inputOnly is a local.
        return new VirtualAudioDevice (inputOnly, input);
    }

    return new VirtualAudioDevice (*output, input);
}
} // namespace corvantix::platform
