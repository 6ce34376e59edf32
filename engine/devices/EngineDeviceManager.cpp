/*
 * Leaves the choice of audio device types to the platform layer, without calling the framework's
 * default.
 */
#include "engine/devices/EngineDeviceManager.h"

#include "platform/linux/audio/DeviceTypes.h"

void EngineDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    corvantix::platform::addCorvantixDeviceTypes (types);
}
