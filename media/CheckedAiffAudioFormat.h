#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvantix
{
/** The framework's AIFF format with the counts of the file's marker and comment chunks checked
    against the bytes there before its reader sees them: the framework's reader walks the
    65,535 entries a 49-byte file may declare, one short read past the end of the file after
    another. A file whose "MARK" or "COMT" declares more entries than its bytes can hold is
    refused at open, as a file the format cannot read. */
class CheckedAiffAudioFormat : public juce::AiffAudioFormat
{
public:
    using juce::AiffAudioFormat::createReaderFor;
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (const juce::File&) override;
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream*) override;

    /** Whether every marker and comment chunk holds the entries it declares; the stream's
        position is put back. */
    static bool declaredCountsFit (juce::InputStream& stream);
};
} // namespace corvantix
