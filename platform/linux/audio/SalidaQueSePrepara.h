#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace corvantix::platform
{
/** A device type whose opening can block for as long as a server or a card outside stalls (JACK,
    ALSA): the blocking part is done on a worker beforehand, so the open that follows returns at
    once. */
class SalidaQueSePrepara
{
public:
    virtual ~SalidaQueSePrepara() = default;

    /** Message thread. Starts, on a worker, everything of opening the setup's output that can
        block: the server's list of devices, the client with its ports, its activation, or the
        device opened at the setup's rate, block and channels. `done` runs later on the message
        thread (never after the type is gone) with an empty text when the output is listed and the
        next open of it will not wait, otherwise the reason. The device list the type reports is
        the fresh one by then. A newer call supersedes an older one, whose `done` is never called. */
    virtual void prepararLaSalida (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                   std::function<void (const juce::String& error)> done) = 0;

    /** Message thread: what was prepared and not opened since is closed. */
    virtual void soltarLaPreparada() = 0;

    /** True when the output now open must be closed before the preparation starts: a card held
        open by the lost device refuses a second open of itself. */
    virtual bool cierraLaPresenteAntes() const noexcept { return false; }
};
} // namespace corvantix::platform
