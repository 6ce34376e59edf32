#include "tests/support/TempFolder.h"
#include "tests/support/DesktopBeforeThreads.h"
#include "tests/support/NoRealtimeThreads.h"
#include "tests/support/TestMachine.h"
#include "bridge/ActionTable.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

// Every test of this executable runs against folders of its own, on the message thread
// of a real framework instance, with the virtual device stepped by the tests.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    askNoRealtimeThreadsUnlessTold();
    defaultToTheVirtualDevice();
    // Headless, as the page sees the program, never on display 0 or the person's screen; the
    // projection window's tests run on the display their command starts for them.
#ifndef CORVANTIX_TEST_DISPLAY_FROM_COMMAND
    showOnNoDisplay();
#endif
    const auto home = uniqueTempFolder ("cx-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_MUSIC_DIR", home.getChildFile ("Music").getFullPathName().toRawUTF8(), 1);
    // A handler registered twice is a wiring mistake the program only logs; here it fails.
    ActionTable::setDuplicatesFail (true);
    // These tests run on the machine's own network: announcements never leave the process.
    setenv ("CORVANTIX_DISCOVERY_SEND", "0", 1);
    // An update check never reaches the built-in feed out on the network: a test that checks
    // for updates names its own stand-in feed.
    setenv ("CORVANTIX_UPDATE_FEED_URL", "http://127.0.0.1:9", 0);
    corvantix::platform::VirtualAudioDevice::setDefaultPace (corvantix::platform::VirtualAudioDevice::Pace::stepped);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        makeTheDesktopBeforeAnyThread();
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
