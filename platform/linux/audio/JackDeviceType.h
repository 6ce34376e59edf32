#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace corvantix::platform
{
/** A device type whose opening can block for as long as a server outside stalls (JACK): the
    blocking part is done on a worker beforehand, so the open that follows returns at once. */
class SalidaQueSePrepara
{
public:
    virtual ~SalidaQueSePrepara() = default;

    /** Message thread. Starts, on a worker, everything of opening `output` that can block: the
        server's list of devices, the client with its ports, its activation. `done` runs later on
        the message thread (never after the type is gone) with an empty text when the output is
        listed and the next open of it will not wait on the server, otherwise the reason. The
        device list the type reports is the fresh one by then. A newer call supersedes an older
        one, whose `done` is never called. */
    virtual void prepararLaSalida (const juce::String& output, std::function<void (const juce::String& error)> done) = 0;

    /** Message thread: what was prepared and not opened since is closed. */
    virtual void soltarLaPreparada() = 0;
};

/** The JACK type in place of the framework's, under the same name ("JACK") and client name. The
    server's shutdown only marks the client gone (the device then reads as not open, and the
    watchdog handles the loss); callbacks start and stop on the caller's thread, never on one of
    JACK's; a client is always closed, off the caller's thread, and only then freed, so nothing of
    JACK's reaches a freed device. Nullptr when the JACK library is not installed. */
juce::AudioIODeviceType* createJackDeviceType();
} // namespace corvantix::platform
