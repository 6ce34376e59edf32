/*
 * Encodes the overlay as a WAV in memory and passes only the finished bytes to writeReplacing, so
 * a failed encoding never reaches the file.
 */
#include "engine/loading/CountOverlayDump.h"

#include "platform/linux/FileWrite.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvantix::loading
{
    juce::File dumpCountOverlayWav (const juce::AudioBuffer<float>& overlay, double sampleRate, const juce::String& songId, const juce::File& folder)
    {
        // Written as a negated comparison so that a NaN rate is refused too.
        if (folder == juce::File() || overlay.getNumSamples() < 1 || ! (sampleRate > 0) || ! folder.createDirectory())
            return {};
        // Each separator becomes one underscore, so "a/b" gives countoverlay_a_b.wav.
        const auto file = folder.getChildFile (juce::File::createLegalFileName ("countoverlay_" + songId.replaceCharacters ("/\\", "__") + ".wav"));
        if (file.getParentDirectory() != folder)
            return {};
        juce::MemoryBlock bytes;
        {
            // The writer owns the stream. Both must be destroyed before bytes is read, since the
            // stream trims the block to its real size then.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                juce::WavAudioFormat().createWriterFor (new juce::MemoryOutputStream (bytes, false), sampleRate, 2, 16, {}, 0));
            if (writer == nullptr)
                return {};
            // A mono overlay supplies both sides from channel 0.
            const float* channels[2] = { overlay.getReadPointer (0), overlay.getReadPointer (juce::jmin (1, overlay.getNumChannels() - 1)) };
            if (! writer->writeFromFloatArrays (channels, 2, overlay.getNumSamples()))
                return {};
        }   // the writer completes the header as it goes
        return corvantix::files::writeReplacing (file, bytes.getData(), bytes.getSize()) ? file : juce::File();
    }
}
