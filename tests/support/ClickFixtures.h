#pragma once

#include "engine/click/CountInAudioSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** A one-sample click sound file, as the click asset folder holds them (tests only). */
inline void writeImpulse (const juce::File& file, float value)
{
    file.getParentDirectory().createDirectory();
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 44100, 1, 16, {}, 0));
    juce::AudioBuffer<float> b (1, 1);
    b.setSample (0, 0, value);
    w->writeFromAudioSampleBuffer (b, 0, 1);
}

/** A click sound file of `length` samples all at `level` (the sign tells accent from normal). */
inline bool writeClickSound (const juce::File& file, float level, double rate, int length)
{
    file.getParentDirectory().createDirectory();
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 1, 16, {}, 0));
    if (w == nullptr)
        return false;
    juce::AudioBuffer<float> b (1, length);
    for (int i = 0; i < length; ++i)
        b.setSample (0, i, level);
    return w->writeFromAudioSampleBuffer (b, 0, length);
}

/** Count voices of one sample each, "1" to "8" at 0.01 to 0.08. */
inline CountVoiceTable impulseVoices()
{
    CountVoiceTable voices;
    for (int k = 1; k <= 8; ++k)
    {
        juce::AudioBuffer<float> b (1, 1);
        b.setSample (0, 0, 0.01f * (float) k);
        voices[juce::String (k)] = b;
    }
    return voices;
}
