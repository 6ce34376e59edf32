/*
 * Checks how sources are summed, captured, metered and filtered on their way to the output. Most
 * inputs are functions of the stream position, so an output sample shows which source sample was
 * read, and a skipped or repeated one is noticed. Blocks shorter and longer than the prepared size
 * follow one another while `pos` keeps track of the stream. Taps are driven along two paths, the
 * plain pull that can capture and the add straight into a mix. Their meter is read with
 * `takePeak`, which also clears it.
 */
#include "engine/output/GroupBus.h"
#include "engine/output/MixerSources.h"
#include "engine/output/TapSources.h"
#include "TestSources.h"

#include <gtest/gtest.h>

TEST (PositionableMixer, SumsInputsInAnyBlockSizeIncludingOversized)
{
    FunctionSource a ([] (juce::int64 i) { return indexValue (i); });
    FunctionSource b ([] (juce::int64 i) { return 0.5f * indexValue (i + 7); });
    FunctionSource c ([] (juce::int64) { return 0.125f; });
    PositionableMixerSource mix;
    // The mixer is prepared while still empty, so inputs that join later have to work without
    // another prepare by the caller.
    mix.prepareToPlay (64, 48000);
    mix.addInputSource (&a);
    mix.addInputSource (&b);
    mix.addInputSource (&c);
    // An input held twice would be read twice per block: it would advance by 2n samples and no
    // longer match the expected sum.
    mix.addInputSource (&b);   // present already
    EXPECT_EQ (mix.getNumInputs(), 3);

    juce::AudioBuffer<float> buf (2, 1000);
    juce::int64 pos = 0;
    // The blocks start at stream positions 0, 64, 81 and 381. A sample lost or repeated anywhere
    // inside an oversized block would shift the rest away from the expected values.
    for (int n : { 64, 17, 300, 1000 })   // 300 and 1000 exceed the prepared 64
    {
        buf.clear();
        mix.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, n));
        for (int i = 0; i < n; ++i)
            ASSERT_FLOAT_EQ (buf.getSample (1, i), indexValue (pos + i) + 0.5f * indexValue (pos + i + 7) + 0.125f) << n << " " << i;
        pos += n;
    }
    mix.removeInputSource (&c);
    // Removing an input that has already gone changes nothing.
    mix.removeInputSource (&c);
    EXPECT_EQ (mix.getNumInputs(), 2);
}

TEST (PositionableMixer, VirtualLengthAndPositions)
{
    PositionableMixerSource mix;
    mix.prepareToPlay (64, 48000);
    juce::AudioBuffer<float> buf (2, 64);
    // Without inputs or a length, rendering does not move the position. Once a length of 1000 is
    // set, the empty mixer counts by itself and the same block takes it to 64.
    mix.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 64));
    EXPECT_EQ (mix.getNextReadPosition(), 0);
    mix.setVirtualLength (1000);
    mix.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 64));
    EXPECT_EQ (mix.getNextReadPosition(), 64);
    EXPECT_EQ (mix.getTotalLength(), 1000);

    FunctionSource a ([] (juce::int64) { return 0.0f; }, 500), b ([] (juce::int64) { return 0.0f; }, 700);
    mix.addInputSource (&a);
    mix.addInputSource (&b);
    // This moves both inputs to 0, so the differences below come from `b` alone.
    mix.setNextReadPosition (0);
    b.setNextReadPosition (-5);
    EXPECT_EQ (mix.getNextReadPosition(), 0) << "no input past 0: the first input's position";
    b.setNextReadPosition (30);
    // `a` still stands at 0, so the 30 comes from `b`: an input past 0 is preferred to the first
    // one.
    EXPECT_EQ (mix.getNextReadPosition(), 30);
    // The length set on the mixer is still reported, although the inputs are 500 and 700 long.
    EXPECT_EQ (mix.getTotalLength(), 1000);
}

TEST (PairSum, SumsBothHalvesRenderedOrAddedInAnyBlockSize)
{
    // Plain inputs go through the scratch; a bus's bypassed stages add themselves. Blocks past
    // the prepared size, and a mix that already holds something.
    for (const bool busHalves : { false, true })
    {
        FunctionSource a ([] (juce::int64 i) { return indexValue (i); });
        FunctionSource b ([] (juce::int64 i) { return 0.25f * indexValue (i + 3); });
        GroupBus bus;
        PairSumSource plain;
        PairSumSource* sum = &plain;
        if (busHalves)
        {
            bus.init ("bass", true);
            bus.stagesOutOfThePath (false, false);
            // Here the bus's own mixers stand in for the plain inputs, with `a` in one half and
            // `b` in the other, and `bus.sum` is tested in place of `plain`.
            bus.mixer.addInputSource (&a);
            bus.keyKeepingMixer.addInputSource (&b);
            sum = &bus.sum;
        }
        else
            plain.setInputs (&a, &b);
        sum->prepareToPlay (64, 48000);

        juce::AudioBuffer<float> buf (2, 1000);
        juce::int64 pos = 0;
        // Each size runs twice, first replacing and then adding, so the inputs advance 2 x 1381 =
        // 2762 samples in all.
        for (const int n : { 64, 17, 300, 1000 })
            for (const bool adding : { false, true })
            {
                buf.clear();
                if (adding)
                {
                    // Starting from 1.0 tells adding from overwriting: the result must be 1 plus
                    // both halves.
                    for (int c = 0; c < 2; ++c)
                        juce::FloatVectorOperations::fill (buf.getWritePointer (c), 1.0f, n);
                    // A true return means the block has been added. Here that takes a gain of 1
                    // and no peak to fill in.
                    ASSERT_TRUE (sum->addNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, n), 1.0f, nullptr));
                }
                else
                    sum->getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, n));
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_FLOAT_EQ (buf.getSample (c, i), (adding ? 1.0f : 0.0f) + indexValue (pos + i) + 0.25f * indexValue (pos + i + 3))
                            << busHalves << " " << n << " " << adding << " " << c << " " << i;
                pos += n;
            }

        // A metered or scaled add is not this stage's: nothing is read or changed.
        buf.clear();
        float peak = 0.0f;
        EXPECT_FALSE (sum->addNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 64), 1.0f, &peak));
        EXPECT_FALSE (sum->addNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 64), 0.5f, nullptr));
        // The input has not moved, so the samples of a refused add are still there to be read.
        EXPECT_EQ (a.getNextReadPosition(), pos);

        // Both halves must move together, or the sum would mix two different moments of the
        // stream.
        sum->setNextReadPosition (100);
        EXPECT_EQ (a.getNextReadPosition(), 100);
        EXPECT_EQ (b.getNextReadPosition(), 100);
        EXPECT_EQ (sum->getNextReadPosition(), 100);
        EXPECT_EQ (sum->getTotalLength(), a.getTotalLength());
    }
}

TEST (Tap, CapturesOverflowsAndRestarts)
{
    FunctionSource a ([] (juce::int64 i) { return indexValue (i); });
    TapAudioSource tap (&a);
    tap.prepareToPlay (100, 48000);   // capture of 200
    juce::AudioBuffer<float> buf (2, 300);
    tap.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 150));
    EXPECT_EQ (tap.getPublishedCount(), 150);
    EXPECT_FLOAT_EQ (tap.getCapture().getSample (0, 149), indexValue (149));
    // Only 50 of these 100 samples fit. The count stops at 200, the demand is noted as 150 + 100 =
    // 250, and the source still advances by the full 100.
    tap.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 100));
    EXPECT_TRUE (tap.hasOverflowed());
    EXPECT_EQ (tap.getLargestDemand(), 250);
    EXPECT_EQ (tap.getPublishedCount(), 200);
    tap.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 10));   // no space: restart at 0
    EXPECT_EQ (tap.getPublishedCount(), 10);
    // The restart writes over place 0 with stream sample 250, the first one not read before.
    EXPECT_FLOAT_EQ (tap.getCapture().getSample (0, 0), indexValue (250));
    // This holds only if none of the 260 samples read so far is larger than `indexValue (259)`.
    EXPECT_FLOAT_EQ (tap.takePeak(), indexValue (259));
}

TEST (Tap, OneKeepingNoCaptureAddsItsBlockToTheMixAndMetersIt)
{
    // The right channel negated: the meter takes magnitudes. Blocks around the vector width, at
    // an offset, in one or two channels; one longer than the capture, a tap keeping its capture
    // this callback and a silent input leave the mix as it was and are not this path's to add.
    struct Row { int channels, start, length; bool keep, silent, adds; };
    // `adds` is the expected return value. 201 is one sample more than the capture holds, which is
    // enough for a refusal. The silent row is accepted and returns true, even though adding
    // silence leaves the mix unchanged.
    const Row rows[] = { { 2, 0, 64, false, false, true }, { 2, 5, 13, false, false, true }, { 1, 3, 8, false, false, true },
                         { 2, 0, 201, false, false, false }, { 2, 0, 64, true, false, false }, { 2, 0, 64, false, true, true } };
    for (const auto& row : rows)
    {
        // The last argument makes the right channel the negative of the left, which is why -0.5 is
        // expected on channel 1 below.
        FunctionSource a ([&row] (juce::int64 i) { return row.silent ? 0.0f : 0.5f * indexValue (i); }, 1 << 30, true);
        TapAudioSource tap (&a);
        tap.prepareToPlay (100, 48000);   // capture of 200
        // Passing true keeps a capture for this callback, and that bars the direct add. Passing
        // false leaves the tap free to add straight into the mix.
        tap.resetCapture (row.keep);
        juce::AudioBuffer<float> mix (row.channels, 300);
        for (int c = 0; c < row.channels; ++c)
            juce::FloatVectorOperations::fill (mix.getWritePointer (c), 0.25f, 300);
        float outer = 0.0f;
        const bool added = tap.addNextAudioBlock (juce::AudioSourceChannelInfo (&mix, row.start, row.length), 1.0f, &outer);
        ASSERT_EQ (added, row.adds) << row.channels << " " << row.start << " " << row.length << " " << row.keep;
        float top = 0.0f;
        for (int c = 0; c < row.channels; ++c)
            for (int i = 0; i < 300; ++i)
            {
                // The source starts at 0 whatever the offset, so mix sample `i` receives stream
                // sample `i - start`. With start 5 and length 13, samples 5 to 17 carry stream
                // samples 0 to 12 and the rest stay at 0.25.
                const bool inside = added && ! row.silent && i >= row.start && i < row.start + row.length;
                const float x = inside ? (c == 1 ? -0.5f : 0.5f) * indexValue (i - row.start) : 0.0f;
                top = std::max (top, std::abs (x));
                ASSERT_FLOAT_EQ (mix.getSample (c, i), 0.25f + x) << row.channels << " " << row.start << " " << row.length << " " << c << " " << i;
            }
        // The peak handed back to the caller and the tap's own must agree. After a refused add
        // both are still 0.
        EXPECT_FLOAT_EQ (outer, top);
        EXPECT_FLOAT_EQ (tap.takePeak(), top);
        EXPECT_EQ (tap.getPublishedCount(), 0);
        EXPECT_FALSE (tap.addNextAudioBlock (juce::AudioSourceChannelInfo (&mix, 0, 8), 0.5f, nullptr)) << "a scaled add";
    }
}

TEST (Tap, MeterOnlyReadsTheSamePeaksAndLeavesTheBlockAsItIs)
{
    // Negative, positive, silent and one-channel blocks of every length around the vector width.
    struct Row { int channels, start, length; float sign; bool silent; };
    // The lengths lie on and around 8 and 32, and the last row is an empty block, on which both
    // taps must still agree.
    const Row rows[] = { { 2, 0, 1, 1, false }, { 2, 3, 7, -1, false }, { 2, 0, 8, 1, false }, { 2, 5, 33, -1, false },
                         { 1, 2, 31, 1, false }, { 2, 0, 32, 1, true }, { 2, 1, 0, 1, false } };
    for (const Row& r : rows)
    {
        // Reading moves a source on, so each tap needs its own. Two equal functions give both the
        // same signal.
        FunctionSource a ([r] (juce::int64 i) { return r.silent ? 0.0f : r.sign * indexValue (3 * i); });
        FunctionSource b ([r] (juce::int64 i) { return r.silent ? 0.0f : r.sign * indexValue (3 * i); });
        TapAudioSource capturing (&a), meter (&b, TapAudioSource::meterOnly);
        capturing.prepareToPlay (64, 48000);
        meter.prepareToPlay (64, 48000);
        juce::AudioBuffer<float> x (r.channels, 64), y (r.channels, 64);
        capturing.getNextAudioBlock (juce::AudioSourceChannelInfo (&x, r.start, r.length));
        meter.getNextAudioBlock (juce::AudioSourceChannelInfo (&y, r.start, r.length));
        EXPECT_EQ (meter.takePeak(), capturing.takePeak()) << r.start << "+" << r.length;
        EXPECT_EQ (meter.getPublishedCount(), 0);
        // The buffers are not cleared beforehand, so only the rendered range holds samples worth
        // comparing.
        for (int c = 0; c < r.channels; ++c)
            for (int i = r.start; i < r.start + r.length; ++i)
                ASSERT_EQ (y.getSample (c, i), x.getSample (c, i));
    }
}

namespace
{
    /** Quiet blocks with one spike: sample `at` of the stream on one channel. */
    class SpikeSource : public FunctionSource
    {
    public:
        SpikeSource (juce::int64 at, int channel, float value)
            : FunctionSource ([] (juce::int64) { return 0.001f; }), spikeAt (at), spikeChannel (channel), spike (value) {}
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            // The position has to be taken before the base class renders, since that moves it to
            // the end of the block.
            const auto from = getNextReadPosition();
            FunctionSource::getNextAudioBlock (info);
            // The range excludes its end, so a spike at `from + numSamples` is left to the next
            // block. A spike meant for a channel the buffer does not have is dropped.
            if (spikeAt >= from && spikeAt < from + info.numSamples && spikeChannel < info.buffer->getNumChannels())
                info.buffer->setSample (spikeChannel, info.startSample + (int) (spikeAt - from), spike);
        }

    private:
        juce::int64 spikeAt;
        int spikeChannel;
        float spike;
    };
}

TEST (Tap, AnySampleOfAnyBlockReachesTheMeterUntilItIsRead)
{
    // The spike at every place of a block of 37 (vector runs and the tail), on either channel,
    // either sign, then quiet blocks before the meter reads: the peak is held, not lost.
    for (const auto capture : { TapAudioSource::withCapture, TapAudioSource::meterOnly })
        for (int channel = 0; channel < 2; ++channel)
            for (const float sign : { 1.0f, -1.0f })
                for (int at = 0; at < 37; ++at)
                {
                    // Block 0 covers stream samples 0 to 36, so the spike lands in block 1 at
                    // place `at` and three quiet blocks follow it. 0.75 is exact in a float, which
                    // allows comparing the peak with equality.
                    SpikeSource source (37 + at, channel, sign * 0.75f);
                    TapAudioSource tap (&source, capture);
                    tap.prepareToPlay (37, 48000);
                    juce::AudioBuffer<float> buf (2, 40);
                    for (int block = 0; block < 5; ++block)
                    {
                        // The capture holds 2 x 37 = 74 samples and the five blocks bring 185, so
                        // a capturing tap has to be reset in each round. The other kind keeps no
                        // samples.
                        if (capture == TapAudioSource::withCapture)
                            tap.resetCapture();
                        tap.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 3, 37));
                    }
                    ASSERT_EQ (tap.takePeak(), 0.75f) << capture << " ch " << channel << " at " << at;
                    // Taking the peak clears it, so a second read gives 0, and the next block is
                    // metered afresh at its own level of 0.001.
                    EXPECT_EQ (tap.takePeak(), 0.0f);
                    tap.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 3, 37));
                    EXPECT_FLOAT_EQ (tap.takePeak(), 0.001f);
                }
}

TEST (PadFilter, LimitsLeaveAudioUntouchedAndEngageJustInside)
{
    // At 48000 this sine lies near 2292 Hz, far from both cutoffs, so a filter at work changes it
    // only slightly. That is why the samples are compared exactly below.
    FunctionSource a ([] (juce::int64 i) { return std::sin ((float) i * 0.3f); });
    struct Row { float lp, hp; bool touched; };
    // At 20000 and 20 the signal must pass unchanged. Moving either cutoff just inside, to 19998
    // or 22, is enough to bring the filter in.
    for (const Row r : { Row { 20000, 20, false }, Row { 19998, 20, true }, Row { 20000, 22, true } })
    {
        // Rewinding the source and building a new filter for each row gives every row the same
        // signal, with no filter state left over from the row before.
        a.setNextReadPosition (0);
        FilteredAudioSource f (&a);
        f.setCutoffs (r.lp, r.hp);
        f.prepareToPlay (256, 48000);
        juce::AudioBuffer<float> buf (2, 256);
        f.getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, 256));
        bool differs = false;
        for (int i = 0; i < 256; ++i)
            differs = differs || buf.getSample (0, i) != std::sin ((float) i * 0.3f);
        EXPECT_EQ (differs, r.touched) << r.lp << " " << r.hp;
    }
}
