#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

/** Pulls `total` samples from a source in blocks of `block` (the last one shorter), as a device
    would, and returns channel 0; `afterBlock` runs after each block with its first sample index. */
inline std::vector<float> renderOffline (juce::AudioSource& source, int total, int block,
                                         const std::function<void (juce::int64 blockStart)>& afterBlock = {})
{
    std::vector<float> out;
    out.reserve ((size_t) total);
    juce::AudioBuffer<float> buffer (2, block);
    for (int done = 0; done < total;)
    {
        const int n = std::min (block, total - done);
        buffer.clear();
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
        if (afterBlock)
            afterBlock ((juce::int64) out.size());
        for (int i = 0; i < n; ++i)
            out.push_back (buffer.getSample (0, i));
        done += n;
    }
    return out;
}
