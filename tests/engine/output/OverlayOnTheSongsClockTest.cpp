// The count laid over the song's end starts on the song's clock: its three layers (music, click,
// guide) sound together from the output sample where the song's transport reaches their place,
// whether that falls inside a block, on its last sample or on its first, and however late the
// message thread hands them over (a place already passed starts that far into the buffers).
#include "RouterRig.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace overlayclock
{
namespace
{
constexpr int kLength = 3000;
constexpr float kStep = 1.0e-5f;   // buffer sample q holds (q + 1) * kStep: its index is heard back

/** The output sample where a song at songRate, playing from its start on output sample 0,
    reaches its sample `place`: the first whose song time is not before it. */
juce::int64 heardAt (juce::int64 place, double songRate, double deviceRate)
{
    return (juce::int64) std::ceil ((double) place * deviceRate / songRate - 1.0e-9);
}

/** A place of the song heard on the output sample `offset` of some block past `from` (the
    first such block whose sample holds one). */
juce::int64 placeOnABlock (int block, int offset, int from, double songRate, double deviceRate, juce::int64& heard)
{
    for (int b = from;; ++b)
    {
        const juce::int64 target = (juce::int64) b * block + offset;
        const auto p = (juce::int64) std::floor ((double) target * songRate / deviceRate);
        for (juce::int64 place : { p, p + 1 })
            if (heardAt (place, songRate, deviceRate) == target)
            {
                heard = target;
                return place;
            }
    }
}
} // namespace

class OverlayOnTheSongsClock : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P (OverlayOnTheSongsClock, ItsThreeLayersStartTogetherWhereTheSongReachesTheirPlace)
{
    const auto [device, song, block] = GetParam();
    // With the rates apart the transport's read position runs up to two of the song's samples
    // ahead of the one heard (what the resampler's window carries).
    const double tolerance = device == song ? 0.05 : 2.05;
    juce::AudioBuffer<float> pattern (2, kLength);
    for (int c = 0; c < 2; ++c)
        for (int q = 0; q < kLength; ++q)
            pattern.setSample (c, q, (float) (q + 1) * kStep);
    const int fade = (int) std::round (device * 0.005);

    struct Place { const char* where; int offset; };
    struct Arming { const char* when; int blocksLate; };   // 0: ahead; 1: passed by less than a block
    for (const auto& [where, offset] : { Place { "inside a block", block / 2 + 3 }, Place { "on a block's last sample", block - 1 },
                                         Place { "on a block's first sample", 0 } })
        for (const auto& [when, late] : { Arming { "handed over ahead", 0 }, Arming { "handed over within a block after", 1 },
                                          Arming { "handed over two blocks after", 2 } })
        {
            SCOPED_TRACE (std::string (where) + ", " + when);
            RouterRig rig (1, song, device);
            OverlaySampleSource layers[3];
            for (int i = 0; i < 3; ++i)
            {
                layers[i].followClock (&rig.router.getBlockClock());
                rig.router.registerDirectSource (i == 0 ? "countOverlay" : i == 1 ? "countOverlayClick" : "countOverlayGuide", &layers[i]);
            }
            rig.router.setDirectSourceGain ("metronomeTap", 0.0f);
            rig.prepare (block);
            rig.transport.start();
            juce::int64 heard = 0;
            const auto place = placeOnABlock (block, offset, 5, song, device, heard);
            const int total = (int) heard + kLength + 3 * block;
            juce::AudioBuffer<float> out (2, total);
            out.clear();
            // The message thread hands the layers over `late` block boundaries past the place.
            const juce::int64 handAt = late == 0 ? 0 : (heard / block + late) * block;
            ASSERT_LE (handAt - heard, (juce::int64) late * block) << "the table's own arithmetic";
            for (int done = 0; done < total; done += block)
            {
                if (done == handAt)
                    for (auto& layer : layers)
                        layer.startAt (pattern, device, device, place);
                juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, done, juce::jmin (block, total - done));
                rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, view.getNumSamples()));
            }
            const float music = rig.musicSum();
            for (juce::int64 j = juce::jmax ((juce::int64) 0, heard - block); j < heard; ++j)
                ASSERT_NEAR (out.getSample (0, (int) j), music, 1.0e-6f) << "nothing before its place, sample " << j;
            int checked = 0;
            for (juce::int64 j = juce::jmax (handAt, heard + fade); j < heard + kLength - fade - 3; ++j, ++checked)
            {
                const double index = (out.getSample (0, (int) j) - music) / (3.0 * kStep) - 1.0;
                ASSERT_NEAR (index, (double) (j - heard), tolerance) << "sample " << j << " plays the buffer's sample " << index;
                ASSERT_NEAR (index, std::round (index), 0.05) << "the three layers apart at sample " << j;
            }
            EXPECT_GT (checked, kLength / 2);
        }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, OverlayOnTheSongsClock,
                          ::testing::Combine (::testing::Values (44100, 48000), ::testing::Values (44100, 48000), ::testing::Values (128, 512)),
                          [] (const auto& p)
                          { return corvantix::testing::ratesName (std::get<0> (p.param), std::get<1> (p.param), std::get<2> (p.param)); });

} // namespace overlayclock
