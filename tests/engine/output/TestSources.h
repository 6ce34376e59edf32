/*
 * Provides audio sources with predictable samples for the output tests. FunctionSource computes a
 * sample from its stream position, and indexValue is a function to feed it whose values reveal a
 * skip or shift. FakeCountIn plays a constant level for a set length and tells the music, through
 * the shared hand-off, at which offset inside a block it may begin; it is silent until start is
 * called.
 */
#pragma once

#include "engine/output/CountInHandoff.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

/** Sample i of the stream is f(i) on both channels (channel 1 negated when asked), so a skipped
    or shifted sample is visible. */
class FunctionSource : public juce::PositionableAudioSource
{
public:
    explicit FunctionSource (std::function<float (juce::int64)> fn, juce::int64 length = 1 << 30, bool negateRight = false)
        : f (std::move (fn)), len (length), negate (negateRight) {}
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    /* Runs f once per channel and sample, so f has to give the same value for the same index.
       Writing starts at info.startSample and leaves the rest of the buffer alone. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
        {
            auto* d = info.buffer->getWritePointer (c, info.startSample);
            for (int i = 0; i < info.numSamples; ++i)
            {
                const float v = pos + i < len ? f (pos + i) : 0.0f;
                d[i] = (c == 1 && negate) ? -v : v;
            }
        }
        /* The position moves on by the whole block even beyond len, where the samples are zero and
           f is not called. */
        pos += info.numSamples;
    }
    void setNextReadPosition (juce::int64 p) override { pos = p; }
    juce::int64 getNextReadPosition() const override { return pos; }
    juce::int64 getTotalLength() const override { return len; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

private:
    std::function<float (juce::int64)> f;
    juce::int64 len;
    bool negate;
    juce::int64 pos = 0;
};

/* Values run from 0.001 to 1.0 and repeat after 1000 samples: 0 and 1000 both give 0.001, 999
   gives 1.0. From index 0 up the value is not zero, so it can't be mistaken for silence. */
inline float indexValue (juce::int64 i) { return (float) ((i % 1000) + 1) / 1000.0f; }

/** A count of `total` samples of constant 0.25 that publishes the hand-off as the engine's count
    source does: the music starts `lead` samples before its end. */
class FakeCountIn : public juce::AudioSource, public CountInState
{
public:
    juce::int64 total = 0, lead = 0, rendered = 0;
    void start (juce::int64 lengthSamples, juce::int64 musicLead)
    {
        total = lengthSamples; lead = musicLead; rendered = 0;
        handoffSignalled = false;
        active = true;
        if (handoff != nullptr) { handoff->offset = -1; handoff->holdsMusic = true; }
    }
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        /* Clearing first makes an inactive count silent and leaves silence behind its last sample
           in the final block. */
        info.clearActiveBufferRegion();
        if (! active.load())
        {
            return;
        }
        const juce::int64 before = rendered;
        const int k = (int) juce::jmin ((juce::int64) info.numSamples, total - rendered);
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (info.buffer->getWritePointer (c, info.startSample), 0.25f, juce::jmax (0, k));
        rendered += juce::jmax (0, k);
        /* With total 1000, lead 200 and blocks of 512 the point is 800: the second block runs from
           512 to 1000, so the offset is 288. A point on a block edge belongs to the earlier block,
           with an offset equal to that block's length. */
        const juce::int64 point = total - lead;
        if (handoff != nullptr && lead > 0 && ! handoffSignalled.load() && ! handoff->endJumpArmed.load()
            && before < point && point <= rendered)
        {
            handoffSignalled = true;
            handoff->offset = (int) (point - before);
            handoff->holdsMusic = false;
        }
        /* Without an early hand-off, for instance when lead is 0 or endJumpArmed was set at the
           point, the music starts right after the last count sample, at k. */
        if (rendered >= total)
        {
            if (handoff != nullptr && ! handoffSignalled.load())
            {
                handoff->offset = juce::jmax (0, k);
                handoff->holdsMusic = false;
            }
            active = false;
        }
    }
};
