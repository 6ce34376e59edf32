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
    - setOpenStalled: an open of that device does not return until the stall ends (or reset),
      as a card that does not answer; its thread waits meanwhile.
    - setOpensOnAWorker: device managers made from now on list the type behind the wrapper
      that reopens a lost output on a worker, as the ALSA type is; reset does not clear it.
*/
struct VirtualFaultScript
{
    static void setOpenFailure (const juce::String& deviceName, const juce::String& error);
    static void unplug (const juce::String& deviceName);
    static void replug (const juce::String& deviceName);
    static void setStalled (const juce::String& deviceName, bool shouldStall);
    static void setOpenStalled (const juce::String& deviceName, bool shouldStall);
    /** How many opens of that device wait in a stalled open now. */
    static int opensWaiting (const juce::String& deviceName);
    static void setOpensOnAWorker (bool onAWorker);
    static bool opensOnAWorker();

    /** Clears every fault (tests call it in their tear-down). */
    static void reset();

    static constexpr const char* unpluggedError = "Virtual device unplugged";
};
} // namespace corvantix::platform
