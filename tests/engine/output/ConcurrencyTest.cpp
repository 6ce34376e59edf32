// A message thread edits gains, routes and names while another thread renders; the render must
// stay correct throughout (run it under the thread sanitizer as well).
#include "RouterRig.h"

#include <gtest/gtest.h>

#include <thread>

TEST (Concurrency, TablesGainsAndInputsChangeWhileRendering)
{
    RouterRig rig;
    rig.prepare (128);
    rig.transport.start();
    std::atomic<bool> stop { false };
    std::atomic<long> badSamples { 0 }, blocks { 0 };

    FunctionSource extraSource ([] (juce::int64) { return 0.0f; });   // silent: the sums stay checkable
    TapAudioSource extraTap (&extraSource);
    FunctionSource trackSource ([] (juce::int64) { return 0.0f; });   // a new track: not yet in the graph
    TapAudioSource trackTap (&trackSource);

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> out (4, 512);
        const float expected = rig.musicSum() + 0.5f;
        int k = 0;
        while (! stop.load())
        {
            const int n = (k++ % 3 == 0) ? 300 : 128;
            out.clear();
            rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, n));
            // whatever the routing table in use, the four outputs together carry every bus once
            // (mono routes carry (L + R) / 2 of identical channels) plus the click twice at most
            for (int i = 0; i < n; ++i)
            {
                float total = 0;
                for (int c = 0; c < 4; ++c) total += out.getSample (c, i);
                if (total < expected - 1e-4f || total > 2 * expected + 1e-4f)
                    badSamples.fetch_add (1);
            }
            blocks.fetch_add (1);
        }
    });

    for (int round = 0; round < 300; ++round)
    {
        const auto& name = GroupBus::GROUP_IDS[round % 16];
        rig.router.setBusRouting (name, round % 2 == 0 ? 2 : 0, round % 3 != 0);
        rig.router.registerDirectSource ("extra" + juce::String (round % 4), &extraTap);
        rig.router.setSplitMonitorRole ("extra1", round % 2 == 0);
        rig.router.setDirectSourceGain ("extra2", 0.5f);
        rig.buses[(size_t) (round % 16)]->gainStage->setGain (1.0f, 0.01f);
        if (round % 10 == 0)
        {
            rig.buses[3]->mixer.addInputSource (&trackTap);
            rig.buses[3]->mixer.removeInputSource (&trackTap);
        }
        rig.router.masterVolume = 1.0f;
        std::this_thread::yield();
    }
    while (blocks.load() < 200)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ (badSamples.load(), 0);
}
