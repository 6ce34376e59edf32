#include "engine/AudioEngine.h"

#include "app/storage/DeviceId.h"
#include "app/storage/StorageRoot.h"
#include "platform/linux/audio/DeviceTypes.h"

namespace
{
juce::String base64OfUtf8 (const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    return juce::Base64::toBase64 (utf8.getAddress(), utf8.sizeInBytes() - 1);
}
} // namespace

//==============================================================================
void AudioEngine::EngineDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    corvantix::platform::addCorvantixDeviceTypes (types);
}

void AudioEngine::OutputCallback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs,
                                                                    int numOutputs, int numSamples,
                                                                    const juce::AudioIODeviceCallbackContext&)
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
    renderedSamples.fetch_add (numSamples, std::memory_order_relaxed);
}

void AudioEngine::OutputCallback::audioDeviceAboutToStart (juce::AudioIODevice*) {}
void AudioEngine::OutputCallback::audioDeviceStopped() {}

//==============================================================================
AudioEngine::AudioEngine() = default;

AudioEngine::~AudioEngine()
{
    stopTimer();
    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (&outputCallback);
    deviceManager.closeAudioDevice();
    masterReference.clear();
}

void AudioEngine::openOutputDevice()
{
    // The defaults first; where no real output opens, the program's own virtual device.
    auto error = deviceManager.initialise (0, 2, nullptr, true);
    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        deviceManager.setCurrentAudioDeviceType (corvantix::platform::virtualDeviceTypeName(), true);
        error = deviceManager.initialise (0, 2, nullptr, true);
    }
    if (error.isNotEmpty() || deviceManager.getCurrentAudioDevice() == nullptr)
        sendDebugMessage ("AudioEngine: Failed to set audio device setup: "
                          + (error.isNotEmpty() ? error : juce::String ("no output device")));
}

void AudioEngine::initialise()
{
    openOutputDevice();
    deviceManager.addAudioCallback (&outputCallback);

    juce::WeakReference<AudioEngine> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* self = weak.get())
        {
            self->deviceManager.addChangeListener (self);
            self->startTimer (16);
        }
    });

    engineReady.store (true, std::memory_order_release);
    emit (construirBackendReady());
}

void AudioEngine::timerCallback()
{
    tickCount.fetch_add (1, std::memory_order_relaxed);
}

void AudioEngine::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        writeAudioLog ("[DEVICE] " + device->getTypeName() + " / " + device->getName() + " @ "
                       + juce::String (device->getCurrentSampleRate()) + " Hz");
}

void AudioEngine::emit (const juce::var& message)
{
    if (eventCallback)
        eventCallback ("fromNative", message);
}

void AudioEngine::sendDebugMessage (const juce::String& text)
{
    juce::Logger::writeToLog (text);
    if (! eventCallback)
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "DEBUG_LOG");
    o->setProperty ("message", text);
    o->setProperty ("messageB64", base64OfUtf8 (text));
    emit (juce::var (o));
}

juce::String AudioEngine::getEngineBuildStamp()
{
    return juce::String (__DATE__).replace ("  ", " ") + " " + __TIME__;
}

void AudioEngine::agregarIdentidadDeLaCascara (juce::DynamicObject& m)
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
    m.setProperty ("storageRootB64", base64OfUtf8 (root));
    m.setProperty ("storageRootNeedsChoice", corvantix::storage::needsChoice());
}

juce::var AudioEngine::construirBackendReady() const
{
    auto* m = new juce::DynamicObject();
    m->setProperty ("action", "BACKEND_READY");
    agregarIdentidadDeLaCascara (*m);
    auto* device = deviceManager.getCurrentAudioDevice();
    m->setProperty ("deviceSampleRate", device != nullptr ? device->getCurrentSampleRate() : 0.0);
    m->setProperty ("audioDeviceOpen", device != nullptr);
    if (device != nullptr)
        m->setProperty ("currentOutput", device->getName());
    m->setProperty ("maxOutputChannels", device != nullptr ? juce::jmin (30, device->getOutputChannelNames().size()) : 2);
    return juce::var (m);
}

juce::var AudioEngine::construirBackendReadySinMotor()
{
    auto* m = new juce::DynamicObject();
    m->setProperty ("action", "BACKEND_READY");
    agregarIdentidadDeLaCascara (*m);
    m->setProperty ("engineOff", true);
    return juce::var (m);
}

void AudioEngine::fullReset()
{
    juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: fullReset \xe2\x80\x94 all sources silenced"));
}

void AudioEngine::abrirElRegistroDeAudio (const juce::File& file, const juce::String& firstLine)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! mm->isThisTheMessageThread())
        return;
    {
        const juce::ScopedLock sl (audioLogLock);
        audioEventsLog = file;
        audioLogOpen.store (true, std::memory_order_release);
    }
    writeAudioLog (firstLine);
}

void AudioEngine::writeAudioLog (const juce::String& text)
{
    if (! audioLogOpen.load (std::memory_order_acquire))
        return;
    const juce::ScopedLock sl (audioLogLock);
    audioEventsLog.getParentDirectory().createDirectory();
    audioEventsLog.appendText (juce::Time::getCurrentTime().toISO8601 (true) + " " + text + "\n", false, false, nullptr);
}

void AudioEngine::anotarLaEnergiaDelEquipo (bool goingToSleep)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! mm->isThisTheMessageThread())
        return;
    const auto text = goingToSleep ? juce::String ("[ENERGIA] el equipo se va a dormir")
                                   : juce::String::fromUTF8 ("[ENERGIA] el equipo despert\xc3\xb3");
    sendDebugMessage (text);
    writeAudioLog (text);
}
