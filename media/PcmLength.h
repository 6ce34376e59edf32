#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvantix
{
/** The reader's length in frames, capped for a WAV or AIFF whose header declares more frames
    than its bytes can hold (a streaming header never finalised); the cap is logged. */
juce::int64 sanePcmReaderLength (const juce::AudioFormatReader& reader, juce::int64 fileBytes);
} // namespace corvantix
