// The count-in source under the real router: the first music sample lands where the count puts it.
#include "../output/RouterRig.h"
#include "CountRig.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

namespace counthandoffrouter
{

namespace
{
    // The early row asks for a 0.05 s music lead. The truncated row cuts the count to 1.3 s, and
    // the extended row makes the same cut but lets the count go on over the music.
    enum class Kind { normal, early, truncated, extended };
    struct Row { const char* name; double rate; int block; Kind kind; };

    // Adding 0.5 before the cast rounds to the nearest sample: the 1.3 s cut gives 62400 at 48000
    // and 57330 at 44100, and the 0.05 s lead takes 2205 off the total at 44100.
    juce::int64 expectedStart (Kind k, juce::int64 total, double rate)
    {
        switch (k)
        {
            case Kind::early: return total - (juce::int64) (0.05 * rate + 0.5);
            case Kind::truncated:
            case Kind::extended: return (juce::int64) (1.3 * rate + 0.5);
            default: return total;
        }
    }
}

class CountUnderTheRouter : public ::testing::TestWithParam<Row> {};

TEST_P (CountUnderTheRouter, FirstMusicSampleOnTheHandOff)
{
    const auto& row = GetParam();
    RouterRig rig (1, row.rate, row.rate, true);
    CountRig count (row.rate, 150, 3, 4, 2);
    // CountRig has already wired its count to a hand-off of its own; the count must share the
    // router rig's instead, or its hand-off would not reach the router.
    count.count.handoff = &rig.handoff;
    rig.router.registerDirectSource ("countIn", &count.count);
    CountInCompletionContext ctx;
    ctx.transport = &rig.transport;
    ctx.flags = &rig.flags;
    ctx.handoff = &rig.handoff;
    ctx.count = &count.count;
    ctx.countInRunning = &rig.countInRunning;
    ctx.transportState = &rig.transportState;
    ctx.sessionSampleRate = &rig.sessionRate;
    ctx.deviceSampleRate = &rig.deviceRate;
    rig.handoff.onCountInComplete = makeCountInCompletionHandler (ctx);
    rig.prepare (row.block);
    rig.router.setDirectSourceGain ("metronomeTap", 0.0f);

    if (row.kind == Kind::early)
        count.count.musicLeadRequestSec = 0.05;
    count.count.startCountIn ("intro", true, nullptr, 0.0);
    // Read before the cut, which changes totalSamples: the extended row compares against this full
    // length at the end.
    const auto total = count.count.totalSamples.load();
    if (row.kind == Kind::truncated || row.kind == Kind::extended)
        count.count.truncateTotalToSeconds (1.3);
    if (row.kind == Kind::extended)
        rig.flags.countContinuesRequest = true;   // the engine's request to go on over the music
    const auto musicStart = expectedStart (row.kind, total, row.rate);

    const int length = (int) total + 2 * row.block + 100;
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    for (int done = 0; done < length;)
    {
        const int n = std::min (row.block, length - done);
        // The view points into the long output buffer from sample done onwards, so each block
        // lands in its place without a copy.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, done, n);
        view.clear();
        rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, n));
        done += n;
    }

    // Samples on a beat carry the count's own sound besides the music, so the comparison below
    // leaves them out.
    std::set<juce::int64> beats;
    for (const auto& b : count.count.getBeats()) beats.insert (b.trigger);
    const int drums = GroupBus::GROUP_IDS.indexOf ("drums");
    const float others = rig.musicSum() - RouterRig::busValue (drums);
    for (juce::int64 i = std::max<juce::int64> (0, musicStart - 3); i < musicStart + 3; ++i)
    {
        if (beats.count (i) > 0)
            continue;
        // Silence is expected up to the start. From there the drums' value is taken by sample
        // index and the other buses add a constant, so the position within the music is checked as
        // well as its presence.
        const float music = i < musicStart ? 0.0f : indexValue (i - musicStart) + others;
        ASSERT_NEAR (out.getSample (0, (int) i), music, 1e-5f) << row.name << " at " << i << " (start " << musicStart << ")";
    }
    EXPECT_EQ (rig.transportState.load(), 2) << row.name;
    if (row.kind == Kind::extended)
    {
        EXPECT_EQ (count.count.getRendered(), total);   // the count went on to its full length over the music
    }
}

// Some rows put the hand-off well inside a block: at 48000 with blocks of 4096, the cut at 62400
// lies 960 samples into the sixteenth block (15 x 4096 = 61440).
INSTANTIATE_TEST_SUITE_P (Rows, CountUnderTheRouter, ::testing::Values (
    Row { "48k 512 normal", 48000, 512, Kind::normal }, Row { "44k 32 normal", 44100, 32, Kind::normal },
    Row { "48k 4096 normal", 48000, 4096, Kind::normal }, Row { "44k 1000 early", 44100, 1000, Kind::early },
    Row { "48k 32 early", 48000, 32, Kind::early }, Row { "48k 4096 early", 48000, 4096, Kind::early },
    Row { "44k 512 truncated", 44100, 512, Kind::truncated }, Row { "48k 4096 truncated", 48000, 4096, Kind::truncated },
    Row { "48k 256 extended", 48000, 256, Kind::extended }, Row { "44k 4096 extended", 44100, 4096, Kind::extended }),
    corvantix::testing::RowName {});

} // namespace counthandoffrouter
