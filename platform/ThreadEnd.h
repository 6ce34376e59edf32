#pragma once

#include <juce_core/juce_core.h>

namespace corvantix::threads
{
/** Tells a thread to end and wakes it: the framework's signal alone leaves a thread that sleeps
    in its own wait() asleep until the wait runs out, so whoever ends it (a quit, a song change)
    would wait out that timer first. */
inline void askToEnd (juce::Thread& thread)
{
    thread.signalThreadShouldExit();
    thread.notify();
}
} // namespace corvantix::threads
