#pragma once

#include "engine/loading/Int16Channel.h"
#include "engine/output/AddingSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

/** Which blocks of a track's 16-bit channels hold decoded audio. Bits are set by the fill thread
    after the samples are stored, and tested lock-free by the audio thread. */
struct FilledRegionBitmap
{
    std::unique_ptr<std::atomic<uint64_t>[]> words;
    juce::int64 blockFrames = 1;
    juce::int64 totalFrames = 0;
    juce::int64 numBlocks = 0;

    void reset (juce::int64 total, juce::int64 block);
    void mark (juce::int64 blockIndex) noexcept;
    bool isMarked (juce::int64 blockIndex) const noexcept;
};

/** Plays a track held as 16-bit channels; blocks not yet decoded play as silence. */
class Int16MemoryAudioSource : public juce::PositionableAudioSource, public AddingSource
{
public:
    explicit Int16MemoryAudioSource (const std::vector<Int16Channel>* channels);
    ~Int16MemoryAudioSource() override = default;

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    bool addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept override;
    void setNextReadPosition (juce::int64 p) override;
    juce::int64 getNextReadPosition() const override { return position.load(); }
    juce::int64 getTotalLength() const override { return totalLength; }
    bool isLooping() const override { return looping.load(); }
    void setLooping (bool l) override { looping.store (l); }

    void setFilledRegions (const FilledRegionBitmap* b) noexcept { filledRegions.store (b); }
    void setMissingDataCounter (std::atomic<juce::int64>* c) noexcept { missingDataCounter.store (c); }

private:
    /** Splits the next `count` frames at the track's end and at blocks not yet decoded: data (position,
        start, frames) for samples, silence (start, frames) for the rest; then moves the position on. */
    template <typename Data, typename Silence>
    void walkBlock (int start, int count, Data&& data, Silence&& silence) noexcept;
    const int16_t* samplesAt (int outChannel, juce::int64 p, int frames) const noexcept;

    const std::vector<Int16Channel>* channels;
    /** The first two channels' samples, read from the list once: the list is fixed for the
        source's life, and reaching through it cost every track a cache miss or two a block. */
    const int16_t* firstTwo[2] = {};
    int channelCount = 0;
    std::atomic<juce::int64> position { 0 };   // written by seeks and the audio thread
    juce::int64 totalLength = 0;
    std::atomic<bool> looping { false };
    std::atomic<const FilledRegionBitmap*> filledRegions { nullptr };
    std::atomic<std::atomic<juce::int64>*> missingDataCounter { nullptr };
};
