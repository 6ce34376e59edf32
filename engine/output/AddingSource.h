#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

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
};
