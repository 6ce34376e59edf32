#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace corvantix::stretch
{
/** Float audio in memory read as if it were a file: a render can take a track resampled to
    the song's rate through the same reader interface as a file at that rate. */
class BufferReader : public juce::AudioFormatReader
{
public:
    BufferReader (std::unique_ptr<juce::AudioBuffer<float>> audio, double rate);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;

private:
    std::unique_ptr<juce::AudioBuffer<float>> audio;
};

/** The whole reader's audio at another rate (Lagrange interpolation, as the loader converts
    such stems), or null when it cannot be read or shouldStop says so. */
std::unique_ptr<juce::AudioBuffer<float>> readResampled (juce::AudioFormatReader& reader, double targetRate,
                                                         const std::function<bool()>& shouldStop);
} // namespace corvantix::stretch
