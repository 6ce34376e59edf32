/*
 * Bounds a PCM reader's declared length by the whole frames the file's size allows; header bytes
 * are counted too, so the cap is an upper limit.
 */
#include "media/PcmLength.h"

namespace corvantix
{
juce::int64 sanePcmReaderLength (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    const auto declared = reader.lengthInSamples;
    const auto name = reader.getFormatName().toUpperCase();
    if (! (name.contains ("WAV") || name.contains ("AIFF")) || declared <= 0 || fileBytes <= 0)
        return declared;
    // 24-bit stereo takes 3 * 2 = 6 bytes a frame, so 6000000 bytes hold at most 1000000 frames.
    // jmax keeps the divisor above zero.
    const juce::int64 frameBytes = juce::jmax (1, (int) reader.bitsPerSample / 8) * juce::jmax (1, (int) reader.numChannels);
    const auto possible = fileBytes / frameBytes;
    if (declared <= possible)
        return declared;
    juce::Logger::writeToLog ("AudioSanity: PCM header declara " + juce::String (declared) + " samples pero el archivo solo puede contener "
                              + juce::String (possible) + " (" + juce::String (fileBytes) + " bytes) "
                              + juce::String::fromUTF8 ("\xe2\x80\x94") + " capeado. Cabecera streaming sin finalizar.");
    return possible;
}
} // namespace corvantix
