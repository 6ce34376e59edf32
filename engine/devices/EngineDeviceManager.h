#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** The engine's device manager: it offers this platform's device types. */
class EngineDeviceManager : public juce::AudioDeviceManager
{
public:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;
};
