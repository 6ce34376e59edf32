#pragma once

#include "platform/linux/audio/SalidaQueSePrepara.h"

namespace corvantix::platform
{
/** The JACK type in place of the framework's, under the same name ("JACK") and client name. The
    server's shutdown only marks the client gone (the device then reads as not open, and the
    watchdog handles the loss); callbacks start and stop on the caller's thread, never on one of
    JACK's; a client is always closed, off the caller's thread, and only then freed, so nothing of
    JACK's reaches a freed device. Nullptr when the JACK library is not installed. */
juce::AudioIODeviceType* createJackDeviceType();
} // namespace corvantix::platform
