#pragma once

#include "platform/linux/audio/SalidaQueSePrepara.h"

#include <memory>

namespace corvantix::platform
{
/** The given type under its own name, with the reopen of a lost output made on a worker: the
    device is created and opened there at the setup's rate, block and channels, and the open the
    device manager makes afterwards on the message thread takes it as it is. Every device of the
    type is closed and freed on that same worker, in order, so an open of a card always follows
    the close before it; an open the manager makes without a preparation waits for those closes
    first (five seconds at most), then opens where it is called. The type's own list is scanned
    on the caller's thread, never while a preparation runs. A preparation that has not answered
    in five seconds is given up (its late device is closed on the worker). */
juce::AudioIODeviceType* abrirEnUnHilo (std::unique_ptr<juce::AudioIODeviceType> inner);
} // namespace corvantix::platform
