/*
 * Builds the BACKEND_READY message in two forms, with the engine and without it. Both put in the
 * action, then have agregarIdentidadDeLaCascara add the shared keys, and finish with their own.
 */
#include "engine/diagnostics/BackendReady.h"
#include "engine/diagnostics/Base64Text.h"

#include "storage/DeviceId.h"
#include "storage/StorageRoot.h"

namespace corvantix::backendready
{
juce::String getEngineBuildStamp()
{
    // __DATE__ pads a one-digit day with a second blank, which is reduced to one. The stamp tells
    // when this source file was compiled, so rebuilding only other files leaves it unchanged.
    return juce::String (__DATE__).replace ("  ", " ") + " " + __TIME__;
}

void agregarIdentidadDeLaCascara (juce::DynamicObject& m)
{
    m.setProperty ("engineBuildStamp", getEngineBuildStamp());
    m.setProperty ("cadenaDeSaltos", true);
    m.setProperty ("cadenaHaciaLaClic", true);
    m.setProperty ("aparicionesPropias", true);
    m.setProperty ("systemMemoryMB", juce::SystemStats::getMemorySizeInMegabytes());
    m.setProperty ("deviceId", corvantix::getOrCreateDeviceId());
    m.setProperty ("schemaHash", "f443d3a6217a44c9");
    const auto root = corvantix::storage::getRoot().getFullPathName();
    m.setProperty ("storageRoot", root);
    // The same path again as UTF-8 bytes in base 64, so both keys must come from the same root
    // value.
    m.setProperty ("storageRootB64", base64OfUtf8 (root));
    m.setProperty ("storageRootNeedsChoice", corvantix::storage::needsChoice());
}

juce::var construirBackendReady (juce::AudioIODevice* device, double deviceSampleRate,
                                 const juce::String& savedOutputMissing, bool savedOutputWillReturn)
{
    auto* m = new juce::DynamicObject();
    m->setProperty ("action", "BACKEND_READY");
    agregarIdentidadDeLaCascara (*m);
    m->setProperty ("deviceSampleRate", deviceSampleRate);
    m->setProperty ("audioDeviceOpen", device != nullptr);
    // Sent only when there is a name; an absent key means no saved output is missing.
    if (savedOutputMissing.isNotEmpty())
        m->setProperty ("savedOutputMissing", savedOutputMissing);
    if (savedOutputWillReturn)
        m->setProperty ("savedOutputWillReturn", true);
    if (device != nullptr)
        m->setProperty ("currentOutput", device->getName());
    // Capped at 30: a device with 64 channels reports 30, one with 8 reports 8. With no device it
    // is 2.
    m->setProperty ("maxOutputChannels", device != nullptr ? juce::jmin (30, device->getOutputChannelNames().size()) : 2);
    return juce::var (m);
}

juce::var construirBackendReadySinMotor()
{
    auto* m = new juce::DynamicObject();
    m->setProperty ("action", "BACKEND_READY");
    agregarIdentidadDeLaCascara (*m);
    // Tells this form apart; the device keys are left out altogether.
    m->setProperty ("engineOff", true);
    return juce::var (m);
}
} // namespace corvantix::backendready
