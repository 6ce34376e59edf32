#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Makes the framework's desktop while the process still has one thread. Making it runs the
    desktop's settings tool through fork(), and the child allocates before its exec: under the
    sanitizers, whose allocators take no care of fork, a child forked while another thread held
    an allocator lock spins on that lock for ever, long after its test has ended. */
inline void makeTheDesktopBeforeAnyThread()
{
    juce::Desktop::getInstance();
}
