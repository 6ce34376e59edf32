/*
 * Plays a float buffer held in memory, once or looped, into the block requested. The samples are
 * referenced, not copied, so the memory behind the constructor's source must outlive this object.
 */
#include "engine/loading/FloatMemoryAudioSource.h"

FloatMemoryAudioSource::FloatMemoryAudioSource (juce::AudioBuffer<float>& source, bool loop)
    : looping (loop)
{
    buffer.setDataToReferTo (source.getArrayOfWritePointers(), source.getNumChannels(), source.getNumSamples());
}

void FloatMemoryAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const juce::int64 n = buffer.getNumSamples();
    if (n == 0)
    {
        info.clearActiveBufferRegion();
        return;
    }

    auto& dst = *info.buffer;
    const int channels = juce::jmin (dst.getNumChannels(), buffer.getNumChannels());
    const bool loop = looping.load();
    juce::int64 i = juce::jmax ((juce::int64) 0, position.load());
    int done = 0;
    while ((i < n || loop) && done < info.numSamples)
    {
        // While looping, i keeps growing and the modulo finds the place: with n 1000 and i 2300,
        // from is 300 and at most 700 frames are copied before wrapping to 0.
        const int from = (int) (i % n);
        const int count = (int) juce::jmin ((juce::int64) (info.numSamples - done), n - from);
        int ch = 0;
        for (; ch < channels; ++ch)
            dst.copyFrom (ch, info.startSample + done, buffer, ch, from, count);
        for (; ch < dst.getNumChannels(); ++ch)
            dst.clear (ch, info.startSample + done, count);
        done += count;
        i += count;
    }
    if (done < info.numSamples)
        dst.clear (info.startSample + done, info.numSamples - done);
    position.store (i);
}
