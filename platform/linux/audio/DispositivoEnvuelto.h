#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace corvantix::platform
{
/** A device that stands in front of another (the type that opens on a worker hands out such). */
class DispositivoEnvuelto
{
public:
    virtual ~DispositivoEnvuelto() = default;
    virtual juce::AudioIODevice* elDeDentro() const noexcept = 0;

    /** The device itself, or the one inside it when it wraps one. */
    static juce::AudioIODevice* sinEnvolver (juce::AudioIODevice* device) noexcept
    {
        auto* w = dynamic_cast<DispositivoEnvuelto*> (device);
        return w != nullptr ? w->elDeDentro() : device;
    }
};
} // namespace corvantix::platform
