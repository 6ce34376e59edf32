#include "engine/loading/SongLoader.h"

#include <gtest/gtest.h>

#include <algorithm>

// An idle loader's read-ahead thread sleeps up to half a second between looks at its work. A
// loader that only signalled it would wait that sleep out at every song change and at quit.
TEST (SongLoaderEnd, AnIdleLoaderEndsWithoutWaitingOutItsReadAheadThreadsSleep)
{
    double quickest = 1.0e9;
    for (int i = 0; i < 3; ++i)
    {
        auto loader = std::make_unique<corvantix::loading::SongLoader>();
        juce::Thread::sleep (30);   // long enough for the thread to have gone to sleep
        const double start = juce::Time::getMillisecondCounterHiRes();
        loader.reset();
        quickest = std::min (quickest, juce::Time::getMillisecondCounterHiRes() - start);
    }
    // Woken it ends in well under a millisecond; asleep it would take close to 500 ms.
    EXPECT_LT (quickest, 250.0);
}
