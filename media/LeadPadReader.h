#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace corvantix::loading
{
    /** Puts seconds of silence in front of a reader's audio; null in gives null out, a pad of 0
        gives the reader back unchanged. */
    std::unique_ptr<juce::AudioFormatReader> wrapWithLeadPad (std::unique_ptr<juce::AudioFormatReader> reader, double padSeconds);

    /** The frames of silence wrapWithLeadPad put in front of reader (0 for any other reader). */
    juce::int64 leadPadFramesOf (const juce::AudioFormatReader& reader);
}
