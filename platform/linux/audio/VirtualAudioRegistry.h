#pragma once

#include "VirtualAudioDevice.h"

#include <map>
#include <mutex>
#include <vector>

namespace corvantix::platform
{
class VirtualAudioDeviceType;

/** Process-wide state shared by the virtual type, its devices and the fault script.
    Control threads only; the render loop never touches it. */
struct VirtualAudioRegistry
{
    struct Faults
    {
        juce::String openError;
        bool unplugged = false;
        bool stalled = false;
    };

    static VirtualAudioRegistry& get();

    Faults faultsFor (const juce::String& deviceName);
    void addOpened (VirtualAudioDevice*);
    void removeOpened (VirtualAudioDevice*);
    void addType (VirtualAudioDeviceType*);
    void removeType (VirtualAudioDeviceType*);

    std::mutex lock;
    std::map<juce::String, Faults> faults;
    std::vector<VirtualAudioDevice*> opened;          // most recent last
    std::vector<VirtualAudioDeviceType*> types;
    VirtualAudioDevice::Pace defaultPace = VirtualAudioDevice::Pace::realTime;
    juce::File microphoneWav;   // what the inputs play; empty: CORVANTIX_VIRTUAL_MIC_WAV
};
} // namespace corvantix::platform
