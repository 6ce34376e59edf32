/*
 * Checks a reader's claimed length against the file's size and returns the smaller for
 * uncompressed formats.
 */
#include "analysis/PcmLength.h"

namespace corvantix
{
    juce::int64 sanePcmReaderLength (const juce::AudioFormatReader& reader, juce::int64 size)
    {
        const auto length = reader.lengthInSamples;
        if (length <= 0 || size <= 0)
            return length;
        // Other formats may be compressed, so their byte size sets no such limit on frames.
        if (! reader.getFormatName().containsIgnoreCase ("WAV") && ! reader.getFormatName().containsIgnoreCase ("AIFF"))
            return length;
        // 16-bit stereo takes 4 bytes a frame, so 1,000,000 bytes hold at most 250,000. The floors
        // keep the divisor from being 0.
        const juce::int64 bytesPerFrame = juce::jmax ((juce::int64) 1, (juce::int64) juce::jmax (1, (int) reader.bitsPerSample / 8) * (juce::int64) reader.numChannels);
        const auto cap = size / bytesPerFrame;
        if (length <= cap)
            return length;
        juce::Logger::writeToLog ("AudioSanity: PCM header declara " + juce::String (length) + " samples pero el archivo solo puede contener "
                                  + juce::String (cap) + " (" + juce::String (size) + juce::String::fromUTF8 (" bytes) \xe2\x80\x94 capeado. Cabecera streaming sin finalizar."));
        return cap;
    }
}
