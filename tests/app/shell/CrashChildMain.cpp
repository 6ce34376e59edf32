// A program that starts the way the real one does (crash handler, session marker) and then
// ends as its argument says: a null write (on the main thread or another), an abort, a stack overflow, a kill or a clean exit.
#include "app/services/SesionViva.h"
#include "app/shell/CrashHandler.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

// The undefined-behaviour checker would stop at the null store before the fault it is here to cause.
extern "C" __attribute__ ((noinline, no_sanitize ("null"))) void escribirEnNulo (volatile int* where)
{
    *where = 42;
}

extern "C" __attribute__ ((noinline)) void abortar()
{
    std::abort();
}

extern "C" __attribute__ ((noinline)) int desbordarLaPila (int depth)
{
    volatile char frame[4096];
    frame[0] = (char) depth;
    // The environment never holds this, but the compiler cannot know: the recursion is not endless on paper.
    if (std::getenv ("CX_STOP_RECURSION") != nullptr)
        return frame[0];
    return desbordarLaPila (depth + 1) + frame[0];
}

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    juce::ScopedJuceInitialiser_GUI framework;
    corvantix::installCrashHandler();
    SesionViva marker;
    marker.arrancar (SesionViva::archivoDeLaMarca(), "1.9.2", false);

    const char* mode = argv[1];
    if (std::strcmp (mode, "null") == 0)
        escribirEnNulo ((volatile int*) (std::getenv ("CX_NEVER_SET") != nullptr ? std::getenv ("CX_NEVER_SET") : nullptr));
    else if (std::strcmp (mode, "thread") == 0)
    {
        // As the audio thread or one of the device's own would.
        std::thread other ([] { escribirEnNulo ((volatile int*) (std::getenv ("CX_NEVER_SET") != nullptr ? std::getenv ("CX_NEVER_SET") : nullptr)); });
        other.join();
    }
    else if (std::strcmp (mode, "abort") == 0)
        abortar();
    else if (std::strcmp (mode, "overflow") == 0)
        return desbordarLaPila (0);
    else if (std::strcmp (mode, "kill") == 0)
        ::raise (SIGKILL);
    return 0;
}
