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

/** The stages of a chain of adding sources, read once where the chain is handed to a mixer: a
    track's stages are objects of their own, each reached through the one before, and walking
    that list on the audio thread waited on each stage's memory in turn. */
struct AddingChain
{
    static constexpr int maxDepth = 4;
    const AddingSource* stages[maxDepth] = {};

    explicit AddingChain (const AddingSource* a = nullptr) noexcept
    {
        for (int depth = 0; a != nullptr && depth < maxDepth; ++depth, a = a->getInnerAdder())
            stages[depth] = a;
    }

    /** Asks for the stages' memory ahead of their turn, all at once; at small blocks waiting on
        them one after another cost a bus more than its samples. Only asks; reads nothing. */
    void prefetch() const noexcept
    {
        for (const auto* a : stages)
        {
            if (a == nullptr)
                return;
            const auto at = reinterpret_cast<std::uintptr_t> (a);
            for (int line = -1; line <= 2; ++line)
                __builtin_prefetch (reinterpret_cast<const void*> (at + (std::uintptr_t) (line * 64)));
        }
    }
};
