#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace corvantix::platform
{
/**
    Scripted faults of the virtual devices, keyed by device name, for tests that drive
    device loss and recovery. Message thread (or the test's thread), like the device
    manager that reacts to them.

    - setOpenFailure: every open of that device fails with the given error until cleared.
    - unplug: the device leaves the list; an open one stops, reports the error
      "Virtual device unplugged" to its callback, and every device manager hears of the list
      change (and closes the device, as it does for lost hardware).
    - replug: the device is listed again; managers hear of the change.
    - setStalled: the device keeps running but its callbacks stop coming (each missed block
      counts as an xrun in real time) until the stall ends.
*/
struct VirtualFaultScript
{
    static void setOpenFailure (const juce::String& deviceName, const juce::String& error);
    static void unplug (const juce::String& deviceName);
    static void replug (const juce::String& deviceName);
    static void setStalled (const juce::String& deviceName, bool shouldStall);

    /** Clears every fault (tests call it in their tear-down). */
    static void reset();

    static constexpr const char* unpluggedError = "Virtual device unplugged";
};
} // namespace corvantix::platform
