#include "DeviceTypes.h"

#include "JackDeviceType.h"
#include "QuietJack.h"
#include "VirtualAudioDevice.h"
#include "VirtualAudioDeviceType.h"
#include "platform/json/Utf8Text.h"

namespace corvantix::platform
{
juce::String virtualDeviceTypeName()
{
    return VirtualAudioDevice::typeName;
}

bool virtualAudioRequested()
{
    return corvantix::json::environmentText ("CORVANTIX_AUDIO_DEVICE").trim().equalsIgnoreCase ("virtual");
}

void addCorvantixDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    const auto virtualFirst = virtualAudioRequested();

    if (virtualFirst)
        types.add (new VirtualAudioDeviceType());

    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.add (alsa);

    quietenJack();
    if (auto* jack = createJackDeviceType())
        types.add (jack);

    if (! virtualFirst)
        types.add (new VirtualAudioDeviceType());
}

void CorvantixAudioDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    addCorvantixDeviceTypes (types);
}

juce::String CorvantixAudioDeviceManager::initialiseWithFallback (int numInputChannelsNeeded, int numOutputChannelsNeeded,
                                                                  const juce::XmlElement* savedState,
                                                                  const juce::String& preferredDefaultDeviceName,
                                                                  const AudioDeviceSetup* preferredSetupOptions)
{
    auto error = initialise (numInputChannelsNeeded, numOutputChannelsNeeded, savedState, true,
                             preferredDefaultDeviceName, preferredSetupOptions);

    if (getCurrentAudioDevice() != nullptr)
        return error;

    juce::Logger::writeToLog ("[VIRTUAL-AUDIO] ningun dispositivo de salida abrio ("
                              + (error.isNotEmpty() ? error.replaceCharacters ("\r\n", "  ").trim() : juce::String ("sin dispositivos"))
                              + "); se usa el dispositivo virtual");

    setCurrentAudioDeviceType (VirtualAudioDevice::typeName, false);

    if (getCurrentAudioDevice() == nullptr)
    {
        AudioDeviceSetup setup;
        setup.outputDeviceName = VirtualAudioDeviceType::getSpecs().front().name;
        error = setAudioDeviceSetup (setup, false);

        if (getCurrentAudioDevice() == nullptr)
            return error.isNotEmpty() ? error : juce::String ("the virtual device did not open");
    }

    return {};
}
} // namespace corvantix::platform
