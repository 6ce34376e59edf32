#include "tests/support/NoRealtimeThreads.h"
#include "tests/support/TestMachine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The main of every test executable that uses the framework: the message manager exists
// before the first test starts a thread, and the framework's own threads (the timers) have
// ended before static objects are destroyed.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    askNoRealtimeThreadsUnlessTold();
    defaultToTheVirtualDevice();
    showOnNoDisplay();
    const juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
