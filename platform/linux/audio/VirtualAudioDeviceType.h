#pragma once

#include "VirtualAudioDevice.h"

namespace corvantix::platform
{
/**
    The "Virtual" device type: a stereo device with a stereo input ("Virtual Stereo"), an
    8-channel ("Virtual 8") and a 64-channel output device ("Virtual 64"), a one-channel
    microphone ("Virtual Mic", input only), at 44.1, 48, 88.2
    and 96 kHz with buffers of 32 to 4096 samples. Devices unplugged by the fault script are
    not listed.
*/
class VirtualAudioDeviceType : public juce::AudioIODeviceType
{
public:
    VirtualAudioDeviceType();
    ~VirtualAudioDeviceType() override;

    static const std::vector<VirtualDeviceSpec>& getSpecs();

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    /** Tells the listeners (device managers) that the list changed. Message thread. */
    void notifyDeviceListChanged() { callDeviceChangeListeners(); }
};
} // namespace corvantix::platform
