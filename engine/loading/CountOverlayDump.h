#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace corvantix::loading
{
    /** With verbose diagnostics on: the count overlay mixed while a song was read, written as a
        16-bit stereo WAV at the session's rate into `folder` (created when missing) under
        "countoverlay_" + the song id + ".wav", replacing an earlier one through a temporary file.
        The song id is made a legal file name first, so the file stays in that folder. Returns
        the file written, or an empty file when nothing could be written. Any thread but audio. */
    juce::File dumpCountOverlayWav (const juce::AudioBuffer<float>& overlay, double sampleRate, const juce::String& songId, const juce::File& folder);
}
