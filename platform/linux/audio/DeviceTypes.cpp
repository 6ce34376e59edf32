/*
 * Builds the list of audio device types the device manager chooses from and makes sure a start
 * without working hardware still ends on a device. The manager calls the createAudioDeviceTypes
 * override when it first needs its types, which fills the array through addCorvantixDeviceTypes.
 * The fallback then relies on the virtual type being in that list, whichever end it was added at.
 */
#include "DeviceTypes.h"

#include "AperturaEnUnHilo.h"
#include "JackDeviceType.h"
#include "QuietJack.h"
#include "VirtualAudioDevice.h"
#include "VirtualAudioDeviceType.h"
#include "VirtualFaultScript.h"
#include "platform/json/Utf8Text.h"

namespace corvantix::platform
{
juce::String virtualDeviceTypeName()
{
    return VirtualAudioDevice::typeName;
}

bool virtualAudioRequested()
{
    // Spaces around the value are ignored, so " Virtual " counts, while "virtual2" does not.
    return corvantix::json::environmentText ("CORVANTIX_AUDIO_DEVICE").trim().equalsIgnoreCase ("virtual");
}

namespace
{
juce::AudioIODeviceType* virtualType()
{
    if (VirtualFaultScript::opensOnAWorker())
        return abrirEnUnHilo (std::make_unique<VirtualAudioDeviceType>());
    return new VirtualAudioDeviceType();
}
} // namespace

void addCorvantixDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // Read once, so the two tests below agree and the virtual type is added exactly once.
    const auto virtualFirst = virtualAudioRequested();

    if (virtualFirst)
        types.add (virtualType());

    // A lost card's reopen waits on the card for a quarter of a second: not on the message thread.
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.add (abrirEnUnHilo (std::unique_ptr<juce::AudioIODeviceType> (alsa)));

    quietenJack();
    // Null when libjack cannot be loaded or lacks one of the functions looked up; the list then
    // simply has no JACK entry.
    if (auto* jack = createJackDeviceType())
        types.add (jack);

    if (! virtualFirst)
        types.add (virtualType());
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

    // The open device decides, not the error text, which can be empty when there was nothing to
    // open.
    if (getCurrentAudioDevice() != nullptr)
        return error;

    // Each line-break character becomes a space, so "a\r\nb" is logged as "a  b" on one line.
    juce::Logger::writeToLog ("[VIRTUAL-AUDIO] ningun dispositivo de salida abrio ("
                              + (error.isNotEmpty() ? error.replaceCharacters ("\r\n", "  ").trim() : juce::String ("sin dispositivos"))
                              + "); se usa el dispositivo virtual");

    setCurrentAudioDeviceType (VirtualAudioDevice::typeName, false);

    // Switching to a type that is already current does nothing, so the device may still need
    // opening by name.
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
