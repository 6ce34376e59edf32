// The click's and the count's audio-thread paths allocate nothing.
#include "ClickRig.h"
#include "../../core/song/AllocationCounter.h"
#include "engine/click/DiagQueue.h"

#include <gtest/gtest.h>

TEST (ClickAudioThread, BlocksOfEveryModeAllocateNothing)
{
    DiagQueue queue;
    ClickRig rig (48000, true);
    rig.click.diagSink = [&queue] (const EventoDeDiag& e) { queue.push (e); };
    std::vector<double> times;
    std::vector<int> numbers;
    for (int i = 0; i < 64; ++i) { times.push_back (i * 0.5); numbers.push_back (i + 1); }
    rig.click.setBeatmap (times, numbers);
    rig.click.publishMuteWindow (3.0, 4.0);
    rig.click.jumpCutoffTime = 6.0;
    rig.click.auditClicksLeft = 10;
    juce::AudioBuffer<float> buffer (2, 4096);

    const auto before = corvantix::testing::allocationCount();
    for (int n : { 32, 512, 4096, 441 })
        for (int i = 0; i < 40; ++i)
            rig.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
    rig.click.pendingSeekTime = 1.003;
    rig.click.pendingSeekAtBoundary = true;
    for (int i = 0; i < 20; ++i)
        rig.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
    EXPECT_EQ (corvantix::testing::allocationCount(), before) << "beat map";
    queue.drain ({});

    rig.click.setFixedClock (true, 100, 4, 4, 0, false, 0, false, 0, false, 100, 140, 2);
    rig.click.armBoxWindows (96000, { { 0, 100 } });
    rig.click.clearBeatmap();
    const auto grid = corvantix::testing::allocationCount();
    for (int i = 0; i < 200; ++i)
        rig.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
    rig.click.gridOffRequested = true;
    for (int i = 0; i < 200; ++i)   // constant tempo
        rig.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
    EXPECT_EQ (corvantix::testing::allocationCount(), grid) << "grid and constant tempo";
    EXPECT_GT (rig.click.getFireCount(), 10);
}
