#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvantix
{
/** The framework's FLAC format with a reader of our own on the same library. The framework's
    reader copies the header's channel count out of every frame, whatever the frame holds, and
    shifts by the header's bits; a file from outside can have frames with fewer channels or
    other bits. This reader checks each frame against the header: a file whose first frames
    disagree is refused when it opens, and a later frame that disagrees ends the reading there
    (the read fails and gives silence), so nothing past the header's promise is ever read. A
    length the file's size cannot hold is refused too. Writing is the framework's. */
/** Whether a FLAC file of that many bytes can hold that many frames: a frame of 65535
    samples takes at least 12 bytes, so a header that claims more is lying. */
constexpr bool flacLengthFitsTheFile (juce::int64 frames, juce::int64 fileBytes) noexcept
{
    constexpr juce::int64 maxFramesPerByte = 5462;
    return frames >= 0 && fileBytes >= 0 && frames / maxFramesPerByte <= fileBytes;
}

class CheckedFlacAudioFormat : public juce::FlacAudioFormat
{
public:
    using juce::FlacAudioFormat::createReaderFor;
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};
} // namespace corvantix
