// The click's and the count's audio-thread paths allocate nothing.
#include "ClickRig.h"
#include "../../core/song/AllocationCounter.h"
#include "engine/DiagQueue.h"

#include <gtest/gtest.h>

TEST (ClickAudioThread, BlocksOfEveryModeAllocateNothing)
{
    corvantix::diag::ColaDeEventos<EventoDeDiag, 128> queue;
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
    queue.drenar ([] (const EventoDeDiag&) {});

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

#include "CountRig.h"

TEST (CountAudioThread, CountPreludeTailAndOverlayAllocateNothing)
{
    CountRig rig (48000, 150, 4, 4, 2, true);
    auto a = std::make_shared<juce::AudioBuffer<float>> (CountRig::impulse (0.2f, 3000));
    rig.count.armPrelude ({ a }, 0.1, "m1");
    const float levels[4] = { 1.0f, 0.7f, 0.5f, 0.25f };
    rig.count.loopsRemaining = 1;
    rig.count.startCountIn ("intro", true, levels, 0.0);
    rig.count.requestSectionVoiceSwap ("3");
    rig.count.startVoiceOverlay ({ { "1", 0 }, { "coro", 1000 } }, 48000, false);
    juce::AudioBuffer<float> buffer (2, 4096);

    const auto before = corvantix::testing::allocationCount();
    for (int n : { 32, 512, 4096, 441, 4096 })
        for (int i = 0; i < 60; ++i)
        {
            rig.count.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
            rig.handoff.offset = -1;
        }
    EXPECT_EQ (corvantix::testing::allocationCount(), before);
    EXPECT_FALSE (rig.count.active.load());
}
