#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** A mono WAV whose every sample is one level: an onset, a fade or a cut shows in each sample. */
inline juce::File writeConstantWav (const juce::File& file, float level, int samples, double rate, int bits = 16)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> b (1, samples);
    for (int i = 0; i < samples; ++i)
        b.setSample (0, i, level);
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 1, bits, {}, 0));
    if (w != nullptr)
        w->writeFromAudioSampleBuffer (b, 0, samples);
    return file;
}
