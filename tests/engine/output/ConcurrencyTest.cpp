// A message thread edits gains, routes and names while another thread renders; the render must
// stay correct throughout (run it under the thread sanitizer as well).
#include "RouterRig.h"
#include "engine/output/ZeroLatencyResamplingSource.h"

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

namespace
{
/** A ramp whose pull can be held half-way, as a slow chain's pull is when a seek arrives. */
struct HeldRamp : public juce::PositionableAudioSource
{
    std::atomic<juce::int64> position { 0 };
    std::atomic<bool> holding { false }, inside { false };
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        const auto from = position.load();
        for (int i = 0; i < info.numSamples; ++i)
            info.buffer->setSample (0, info.startSample + i, (float) (from + i));
        inside = true;
        while (holding.load())
            std::this_thread::yield();
        inside = false;
        position += info.numSamples;   // what every stage of the chain does after its read
    }
    void setNextReadPosition (juce::int64 p) override { position = p; }
    juce::int64 getNextReadPosition() const override { return position.load(); }
    juce::int64 getTotalLength() const override { return 1 << 30; }
    bool isLooping() const override { return false; }
};
} // namespace

// A seek that lands while the audio thread is inside a pull is heard from its first sample in
// the next block, and the position the page and the placed sources read agrees with it.
TEST (Concurrency, ASeekLandingInsideAPullIsHeardWholeFromTheNextBlock)
{
    HeldRamp ramp;
    MusicTransport transport;
    transport.setSource (&ramp);
    transport.start();
    juce::AudioBuffer<float> out (1, 64);
    transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 64));   // the audio thread is known

    for (const juce::int64 target : { 48000, 10, 0 })
    {
        ramp.holding = true;
        std::thread audio ([&] { transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 64)); });
        while (! ramp.inside.load())
            std::this_thread::yield();
        std::thread seeker ([&] { transport.setNextReadPosition (target); });   // the message thread
        seeker.join();
        EXPECT_EQ (transport.getNextReadPosition(), target) << "the seek reads as done at once";
        ramp.holding = false;
        audio.join();
        EXPECT_EQ (transport.getNextReadPosition(), target) << "the pull under way does not move it on";
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 64));
        EXPECT_EQ (out.getSample (0, 0), (float) target) << "the next block starts on the target";
        EXPECT_EQ (transport.getNextReadPosition(), target + 64);
    }
    transport.stop();
    transport.setNextReadPosition (5);   // stopped: at once
    EXPECT_EQ (ramp.getNextReadPosition(), 5);
}

// The music's transport is seeked in the device's samples and reads back the song's (the
// resampler at its top converts). While a seek waits for the audio thread, readers (the page's
// position, the next song's timing, the track landings) get the song's samples too, not a
// value off by the rate ratio until the next block.
TEST (Concurrency, ASeekWaitingForTheAudioThreadReadsBackInTheSongsSamples)
{
    for (const double songOverDevice : { 1.0, 44100.0 / 48000.0, 96000.0 / 48000.0, 48000.0 / 96000.0 })
    {
        SCOPED_TRACE (songOverDevice);
        FunctionSource song ([] (juce::int64 i) { return (float) (i % 1000) / 1000.0f; });
        ZeroLatencyResamplingSource resampler (&song, 1, songOverDevice);
        MusicTransport transport;
        transport.setSource (&resampler);
        transport.prepareToPlay (64, 48000.0);
        transport.start();
        juce::AudioBuffer<float> out (1, 64);
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 64));   // the audio thread is known

        const juce::int64 target = 48000;
        std::thread seeker ([&] { transport.setNextReadPosition (target); });   // the message thread
        seeker.join();
        const auto waiting = transport.getNextReadPosition();
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 0));   // taken, nothing pulled
        EXPECT_EQ (waiting, transport.getNextReadPosition()) << "the same unit before and after the audio thread takes it";
        EXPECT_EQ (waiting, (juce::int64) ((double) target * songOverDevice));
    }
}
