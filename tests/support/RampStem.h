#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

/** A stem whose samples tell their own frame: its left channel is the frame's index as a 24-bit
    ramp and its right the mirror, so half their difference in a capture names the song frame
    (with its fraction, through a resampler) and half their sum is whatever sounds beside it. */
namespace rampstem
{
constexpr int kPerFrame = 4;   // 24-bit steps a frame
constexpr int kOffset = 1 << 18;
constexpr double kStep = kPerFrame / 8388608.0;

inline bool write (const juce::File& f, juce::int64 frames, double rate)
{
    f.getParentDirectory().createDirectory();
    f.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> w (juce::FlacAudioFormat().createWriterFor (new juce::FileOutputStream (f), rate, 2, 24, {}, 0));
    if (w == nullptr)
        return false;
    std::vector<int> l ((size_t) frames), r ((size_t) frames);
    for (juce::int64 i = 0; i < frames; ++i)
    {
        const int v = (int) i * kPerFrame - kOffset;
        l[(size_t) i] = v * 256;
        r[(size_t) i] = -v * 256;
    }
    const int* chans[] = { l.data(), r.data(), nullptr };
    return w->write (chans, (int) frames);
}

/** The frame the captured pair (left, right) plays. */
inline double frameOf (float left, float right)
{
    return (0.5 * ((double) left - (double) right) + kOffset / 8388608.0) / kStep;
}
} // namespace rampstem
