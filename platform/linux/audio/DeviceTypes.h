#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace corvantix::platform
{
/** "Virtual": the name of the program's own device type. */
juce::String virtualDeviceTypeName();

/** True when the environment variable CORVANTIX_AUDIO_DEVICE is "virtual" (any case):
    the virtual type is then listed first, so it is the default type. */
bool virtualAudioRequested();

/**
    Adds the device types of this platform: ALSA and JACK, then "Virtual". With
    CORVANTIX_AUDIO_DEVICE=virtual the virtual type comes first instead.
*/
void addCorvantixDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types);

/**
    The device manager of the engine: the types above, and an initialise that falls back
    to the virtual device type when no other output device opens.
*/
class CorvantixAudioDeviceManager : public juce::AudioDeviceManager
{
public:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;

    /**
        Like initialise(); when no device is open afterwards (no hardware, a busy card, a
        saved device that is gone), switches to the "Virtual" type and opens its default
        device ("Virtual Stereo"), without recording it as the user's choice. Logs the
        fallback once. Returns the error of the last attempt, empty when a device is open.
    */
    juce::String initialiseWithFallback (int numInputChannelsNeeded, int numOutputChannelsNeeded,
                                         const juce::XmlElement* savedState,
                                         const juce::String& preferredDefaultDeviceName = {},
                                         const AudioDeviceSetup* preferredSetupOptions = nullptr);
};
/** Whether a device type's driver schedules the thread it calls back on (JACK: the client thread
    runs at the priority the server gives it), so the callback asks for nothing of its own. */
inline bool elDriverProgramaSuHilo (const juce::String& typeName) { return typeName == "JACK"; }
} // namespace corvantix::platform
