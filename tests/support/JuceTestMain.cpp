#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

// The main of every test executable that uses the framework: the message manager exists
// before the first test starts a thread, and the framework's own threads (the timers) have
// ended before static objects are destroyed.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Tests run many at once on one machine: their threads (and those of the programs they
    // start, which inherit this) do not ask for real-time scheduling unless a test says so.
    setenv ("CORVANTIX_REALTIME_THREADS", "0", 0);
    const juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
