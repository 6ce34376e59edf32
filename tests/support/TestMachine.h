#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

/** For a test that means JACK with no server: the JACK library looks for a server under a
    private name that nothing serves, not this machine's default one. */
inline void jackWithNoServer()
{
    ::setenv ("JACK_DEFAULT_SERVER", ("corvantix-test-none-" + std::to_string (::getpid())).c_str(), 1);
}

/** Every test that names no device means the virtual one: its type becomes the default, so a
    sound card or a JACK server running as this machine's default is never what a test opens.
    Nor is that server scanned: the JACK library at times hangs a client that closes while the
    server is busy, and a test means a server only when it starts one of its own. */
inline void defaultToTheVirtualDevice()
{
    ::setenv ("CORVANTIX_AUDIO_DEVICE", "virtual", 1);
    jackWithNoServer();
}

/** A display no server serves, for a test program that shows no window: without one the
    framework falls back to display 0, the person's own screen or another program's server, and a
    test there ends with that server. A program whose tests show windows starts its own display. */
inline void showOnNoDisplay()
{
    ::setenv ("DISPLAY", ":none", 1);
}
