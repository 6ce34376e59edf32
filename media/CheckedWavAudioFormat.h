#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvantix
{
/** The framework's WAV format with the file's chunks checked before its reader sees them. The
    framework's reader allocates whatever size a metadata chunk declares and walks the counts
    inside it (a 58-byte file can declare a 1.3 GB "smpl" chunk), and turns any channel-mask
    value into speaker types. The program reads no WAV metadata, so the reader is shown every
    chunk but "fmt ", "data" and "ds64" as filler it skips, a data chunk no longer than what the
    file holds, and a channel mask with only the speaker bits the format defines. */
class CheckedWavAudioFormat : public juce::WavAudioFormat
{
public:
    using juce::WavAudioFormat::createReaderFor;
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (const juce::File&) override { return nullptr; }
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream*) override { return nullptr; }
};
} // namespace corvantix
