#include "engine/loading/Int16MemoryAudioSource.h"

#include <gtest/gtest.h>

// Every 16-bit value reads as value / 32768, at any start, length and loop wrap, and a mono
// track feeds both output channels.
TEST (Int16MemorySource, ReadsEverySampleScaledAcrossLengthsOffsetsAndTheLoop)
{
    constexpr juce::int64 frames = 1000;
    const auto value = [] (int ch, juce::int64 i) { return (int16_t) ((i * 131 + ch * 7) % 65536 - 32768); };
    struct Row { int trackChannels, start, length; juce::int64 from; };
    const Row rows[] = { { 2, 0, 1, 0 }, { 2, 3, 7, 10 }, { 2, 0, 8, 992 }, { 2, 5, 33, 980 }, { 1, 2, 31, 0 }, { 2, 0, 300, 900 } };
    for (const Row& r : rows)
    {
        std::vector<Int16Channel> channels;
        for (int ch = 0; ch < r.trackChannels; ++ch)
        {
            Int16Channel c (frames);
            for (juce::int64 i = 0; i < frames; ++i) c.datos[(size_t) i] = value (ch, i);
            channels.push_back (std::move (c));
        }
        Int16MemoryAudioSource source (&channels);
        source.setLooping (true);
        source.setNextReadPosition (r.from);
        juce::AudioBuffer<float> out (2, 512);
        out.clear();
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, r.start, r.length));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < r.length; ++i)
            {
                const auto at = (r.from + i) % frames;
                ASSERT_EQ (out.getSample (ch, r.start + i), (float) value (juce::jmin (ch, r.trackChannels - 1), at) / 32768.0f)
                    << r.from << "+" << i << " ch " << ch;
            }
        // A read that ends on the last frame wraps at the next read.
        EXPECT_EQ (source.getNextReadPosition(), (r.from + r.length - 1) % frames + 1);
    }
}

#include "engine/output/MixerSources.h"
#include "engine/output/SmoothedGainAudioSource.h"
#include "engine/output/TapSources.h"

namespace
{
    /** Hides a chain's adding side, so the mixer renders it into scratch and adds it the old way. */
    struct RenderOnly : juce::PositionableAudioSource
    {
        juce::PositionableAudioSource& in;
        explicit RenderOnly (juce::PositionableAudioSource& s) : in (s) {}
        void prepareToPlay (int b, double r) override { in.prepareToPlay (b, r); }
        void releaseResources() override {}
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& i) override { in.getNextAudioBlock (i); }
        void setNextReadPosition (juce::int64 p) override { in.setNextReadPosition (p); }
        juce::int64 getNextReadPosition() const override { return in.getNextReadPosition(); }
        juce::int64 getTotalLength() const override { return in.getTotalLength(); }
        bool isLooping() const override { return in.isLooping(); }
        void setLooping (bool l) override { in.setLooping (l); }
    };

    /** Tracks as the loader wires them (source -> gain -> meter-only tap) on one bus mixer. */
    struct TrackBus
    {
        std::vector<std::vector<Int16Channel>> data;
        std::vector<std::unique_ptr<Int16MemoryAudioSource>> sources;
        std::vector<std::unique_ptr<SmoothedGainAudioSource>> gains;
        std::vector<std::unique_ptr<TapAudioSource>> taps;
        std::vector<std::unique_ptr<RenderOnly>> hidden;
        FilledRegionBitmap half;   // the first half of each track decoded
        PositionableMixerSource mixer;

        TrackBus (int tracks, juce::int64 frames, bool renderOnly)
        {
            half.reset (frames, 64);
            for (juce::int64 b = 0; b < half.numBlocks / 2; ++b) half.mark (b);
            data.resize ((size_t) tracks);
            for (int t = 0; t < tracks; ++t)
            {
                for (int ch = 0; ch < (t == 2 ? 1 : 2); ++ch)
                {
                    Int16Channel c (frames);
                    for (juce::int64 i = 0; i < frames; ++i) c.datos[(size_t) i] = (int16_t) (((i * (31 + t) + ch * 5000) % 60000) - 30000);
                    data[(size_t) t].push_back (std::move (c));
                }
                sources.push_back (std::make_unique<Int16MemoryAudioSource> (&data[(size_t) t]));
                sources.back()->setLooping (t != 1);
                if (t == 3) sources.back()->setFilledRegions (&half);
                gains.push_back (std::make_unique<SmoothedGainAudioSource> (sources.back().get()));
                taps.push_back (std::make_unique<TapAudioSource> (gains.back().get(), TapAudioSource::meterOnly));
                juce::PositionableAudioSource* top = taps.back().get();
                if (renderOnly)
                {
                    hidden.push_back (std::make_unique<RenderOnly> (*top));
                    top = hidden.back().get();
                }
                mixer.addInputSource (top);
            }
            mixer.prepareToPlay (64, 48000);
        }
    };
}

// Tracks that add themselves to the bus in one pass give the very samples and meter peaks of
// tracks rendered one by one and summed: at unity, at a fixed gain, through a ramp, past a
// track's end, across a loop and over regions not yet decoded, in blocks of any size.
TEST (Int16MemorySource, AddingToTheBusGivesTheSamplesAndPeaksOfRenderingEachTrack)
{
    constexpr juce::int64 frames = 3000;
    TrackBus adding (5, frames, false), rendering (5, frames, true);
    const int blocks[] = { 32, 7, 64, 33, 1, 64, 50 };
    for (int round = 0; round < 120; ++round)
    {
        if (round == 10) for (auto* bus : { &adding, &rendering }) bus->gains[1]->setGain (0.5f, 0.0f);
        if (round == 30) for (auto* bus : { &adding, &rendering }) bus->gains[4]->setGain (0.25f, 0.01f);
        if (round == 60) for (auto* bus : { &adding, &rendering }) bus->gains[0]->setGain (0.0f, 0.0f);
        const int n = blocks[round % 7];
        juce::AudioBuffer<float> a (2, 64), r (2, 64);
        a.clear();
        r.clear();
        adding.mixer.getNextAudioBlock (juce::AudioSourceChannelInfo (&a, 0, n));
        rendering.mixer.getNextAudioBlock (juce::AudioSourceChannelInfo (&r, 0, n));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (a.getSample (ch, i), r.getSample (ch, i)) << "round " << round << " ch " << ch << " at " << i;
        for (size_t t = 0; t < adding.taps.size(); ++t)
            ASSERT_EQ (adding.taps[t]->takePeak(), rendering.taps[t]->takePeak()) << "round " << round << " track " << t;
        ASSERT_EQ (adding.mixer.getNextReadPosition(), rendering.mixer.getNextReadPosition());
    }
}
