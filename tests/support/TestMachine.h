#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

/** Every test that names no device means the virtual one: its type becomes the default, so a
    JACK server running as this machine's default, or a sound card, is never what a test opens.
    A test that means another type names it, and a test that means JACK starts its own server. */
inline void defaultToTheVirtualDevice()
{
    ::setenv ("CORVANTIX_AUDIO_DEVICE", "virtual", 1);
}

/** A display no server serves, for a test program that shows no window: without one the
    framework falls back to display 0, the person's own screen or another program's server, and a
    test there ends with that server. A program whose tests show windows starts its own display. */
inline void showOnNoDisplay()
{
    ::setenv ("DISPLAY", ":none", 1);
}

/** For a test that means JACK with no server: the JACK library looks for a server under a
    private name that nothing serves, not this machine's default one. */
inline void jackWithNoServer()
{
    ::setenv ("JACK_DEFAULT_SERVER", ("corvantix-test-none-" + std::to_string (::getpid())).c_str(), 1);
}
