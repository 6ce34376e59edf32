#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** A source that can add its next block straight into a running mix, in the same pass that makes
    it, instead of rendering into scratch that a mixer then reads again. At small blocks the extra
    passes over each track cost more than the samples. */
class AddingSource
{
public:
    virtual ~AddingSource() = default;

    /** Audio thread: adds gain times the next block to the region of `mix`, and with `peak` raises
        it to the largest magnitude of that scaled block in its first two channels. False: nothing
        was read or changed, and the caller renders the block the usual way. */
    virtual bool addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept = 0;

    /** The source this one adds through, null at the end of a chain. */
    const AddingSource* getInnerAdder() const noexcept { return innerAdder; }

protected:
    /** Set by a stage that forwards its adding to its input, once, before it renders. */
    const AddingSource* innerAdder = nullptr;
};

/** Asks for the memory of a chain of adding stages ahead of its turn: a track's stages are
    objects of their own, each reached through the one before, and at small blocks waiting on
    them one after another cost a bus more than its samples. Only asks; reads nothing it keeps. */
inline void prefetchAddingChain (const AddingSource* a) noexcept
{
    for (int depth = 0; a != nullptr && depth < 4; ++depth, a = a->getInnerAdder())
    {
        const auto at = reinterpret_cast<std::uintptr_t> (a);
        for (int line = -1; line <= 2; ++line)
            __builtin_prefetch (reinterpret_cast<const void*> (at + (std::uintptr_t) (line * 64)));
    }
}
