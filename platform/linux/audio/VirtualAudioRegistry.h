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
        bool openStalled = false;
    };

    static VirtualAudioRegistry& get();

    Faults faultsFor (const juce::String& deviceName);
    void addOpened (VirtualAudioDevice*);
    void removeOpened (VirtualAudioDevice*);
    void addType (VirtualAudioDeviceType*);
    void removeType (VirtualAudioDeviceType*);

    std::mutex lock;
    std::map<juce::String, Faults> faults;
    std::map<juce::String, int> opensWaiting;        // opens held in a stalled open, by name
    std::vector<VirtualAudioDevice*> opened;          // most recent last
    std::vector<VirtualAudioDeviceType*> types;
    VirtualAudioDevice::Pace defaultPace = VirtualAudioDevice::Pace::realTime;
    bool opensOnAWorker = false;   // the type is listed behind the wrapper that opens on a worker
    juce::File microphoneWav;   // what the inputs play; empty: CORVANTIX_VIRTUAL_MIC_WAV
};
} // namespace corvantix::platform
