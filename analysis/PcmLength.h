#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvantix
{
    /** The length the program trusts for a reader: a WAV or AIFF header that claims more
        frames than the file's size can hold (a streaming writer never finished it) is capped
        at what the file can hold, with a log line. */
    juce::int64 sanePcmReaderLength (const juce::AudioFormatReader& reader, juce::int64 fileSize);
}
