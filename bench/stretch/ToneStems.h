#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** A stereo 16-bit stem of `seconds` of the tone `sample (channel, frame)`, written once into
    `folder` as "stem<k>.wav" and reused by later runs. */
template <typename Tone>
juce::File toneStem (const juce::File& folder, int k, int seconds, double rate, Tone sample)
{
    folder.createDirectory();
    const auto f = folder.getChildFile ("stem" + juce::String (k) + ".wav");
    if (f.existsAsFile())
        return f;
    const int frames = seconds * (int) rate;
    juce::AudioBuffer<float> b (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, sample (c, (juce::int64) i));
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));
    w->writeFromAudioSampleBuffer (b, 0, frames);
    return f;
}
