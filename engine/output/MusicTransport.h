#pragma once

#include "engine/output/SharedTable.h"
#include "engine/output/ZeroLatencyResamplingSource.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <limits>

/** Plays the music chain (the resampler at its top). Start and stop are single atomic stores, so
    the count-in hand-off can start it on the audio thread without a lock or a message. */
class MusicTransport : public juce::AudioSource
{
public:
    /** Message thread: the new source is prepared by the caller; the old one is no longer read
        when this returns. */
    void setSource (juce::PositionableAudioSource* s)
    {
        const auto* resampler = dynamic_cast<const ZeroLatencyResamplingSource*> (s);
        table.update ([s, resampler] (Slot& t) { t.source = s; t.resampler = resampler; });
    }

    void start() noexcept { finished.store (false, std::memory_order_release); playing.store (true, std::memory_order_release); }
    /** Message thread: starts the music with what follows it (the flag the click and the guide
        sound by). The flag goes up on the audio thread in the block the music first plays, before
        they render: two stores from here could let a block run between them, and the click
        would go on a block ahead of the music (or behind) for the rest of the song. */
    void startWith (std::atomic<bool>& followers) noexcept
    {
        joining.store (&followers, std::memory_order_release);
        start();
    }
    void stop() noexcept
    {
        joining.store (nullptr, std::memory_order_release);
        playing.store (false, std::memory_order_release);
    }
    bool isPlaying() const noexcept { return playing.load (std::memory_order_acquire); }

    void prepareToPlay (int blockSize, double rate) override
    { auto t = table.read(); if (t->source != nullptr) t->source->prepareToPlay (blockSize, rate); }
    void releaseResources() override
    { auto t = table.read(); if (t->source != nullptr) t->source->releaseResources(); }

    /** Message thread, before audio runs: the stage whose position and length (in the song's own
        samples) tell the end of the stream. Reaching it stops the transport by itself. */
    void setEndProbe (const juce::PositionableAudioSource* probe) noexcept { endProbe.store (probe, std::memory_order_release); }
    /** True when the transport stopped itself at the end of its stream (cleared by start). */
    bool hasStreamFinished() const noexcept { return finished.load (std::memory_order_acquire); }
    /** Total length of the end probe's stream in its own samples (0 without one). */
    juce::int64 getProbeLength() const { auto* p = endProbe.load (std::memory_order_acquire); return p != nullptr ? p->getTotalLength() : 0; }

    /** Position of the source in its own samples (any thread); a seek not yet taken by the
        audio thread reads as done. A seek is given in the device's samples and a resampler
        reads back the song's, so a waiting seek reads back as the resampler will once it is
        taken: readers see one unit either side of the next block. */
    juce::int64 getNextReadPosition() const
    {
        auto t = table.read();
        if (const auto p = pendingSeek.load (std::memory_order_acquire); p != noSeek)
            return t->resampler != nullptr ? t->resampler->sourcePositionOf (p) : p;
        return t->source != nullptr ? t->source->getNextReadPosition() : 0;
    }
    /** While the music plays, a seek from another thread than the audio thread's is taken by
        the audio thread before its next pull: landing in the middle of a pull would leave the
        chain's stages at different places, the transport's position a block away from what
        it plays. Stopped, or on the audio thread itself, it is taken at once. */
    void setNextReadPosition (juce::int64 p)
    {
        auto t = table.read();
        if (t->source == nullptr)
            return;
        if (isPlaying() && juce::Thread::getCurrentThreadId() != audioThread.load (std::memory_order_acquire))
        {
            pendingSeek.store (p, std::memory_order_release);
            return;
        }
        pendingSeek.store (noSeek, std::memory_order_release);
        t->source->setNextReadPosition (p);
    }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        auto t = table.read();
        audioThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_release);
        if (const auto p = pendingSeek.exchange (noSeek, std::memory_order_acq_rel); p != noSeek && t->source != nullptr)
            t->source->setNextReadPosition (p);
        // The end is taken at the block after the last samples, so that block plays whole.
        if (auto* p = endProbe.load (std::memory_order_acquire); p != nullptr && isPlaying() && ! p->isLooping())
        {
            const auto length = p->getTotalLength();
            if (length > 0 && p->getNextReadPosition() >= length)
            {
                finished.store (true, std::memory_order_release);
                playing.store (false, std::memory_order_release);
            }
        }
        if (! isPlaying() || t->source == nullptr)
        {
            info.clearActiveBufferRegion();
            return;
        }
        if (auto* followers = joining.exchange (nullptr, std::memory_order_acq_rel))
            followers->store (true, std::memory_order_release);
        t->source->getNextAudioBlock (info);
    }

private:
    struct Slot
    {
        juce::PositionableAudioSource* source = nullptr;
        const ZeroLatencyResamplingSource* resampler = nullptr;   // the source, when it is one
    };
    corvantix::audio::SharedTable<Slot> table;
    std::atomic<bool> playing { false }, finished { false };
    std::atomic<const juce::PositionableAudioSource*> endProbe { nullptr };
    static constexpr juce::int64 noSeek = std::numeric_limits<juce::int64>::min();
    std::atomic<juce::int64> pendingSeek { noSeek };
    std::atomic<juce::Thread::ThreadID> audioThread { nullptr };
    std::atomic<std::atomic<bool>*> joining { nullptr };   // followers that start with the music's next block
};
