#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** The "BACKEND_READY" event, which tells the page the native side can take messages. */
namespace corvantix::backendready
{
    juce::String getEngineBuildStamp();
    /** The keys both forms share: the build, the features, the machine and the storage root. */
    void agregarIdentidadDeLaCascara (juce::DynamicObject& message);
    /** With the engine: the open device (nullptr: none), its rate and the saved output's state. */
    juce::var construirBackendReady (juce::AudioIODevice* device, double deviceSampleRate,
                                     const juce::String& savedOutputMissing, bool savedOutputWillReturn);
    /** Without the engine (it is on standby). */
    juce::var construirBackendReadySinMotor();
}
