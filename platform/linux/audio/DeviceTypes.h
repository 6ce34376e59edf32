#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace corvantix::platform
{
/** "Virtual": the name of the program's own device type. */
juce::String virtualDeviceTypeName();
/** ALSA, JACK and the virtual type, in that order of preference. */
void addCorvantixDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types);
} // namespace corvantix::platform
