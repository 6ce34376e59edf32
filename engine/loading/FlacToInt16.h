#pragma once

#include "engine/loading/Int16MemoryAudioSource.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace corvantix::loading
{
    /** Decodes a FLAC file of 16 bits or fewer straight from the decoder's frames into 16-bit
        channels: the same samples the framework's reader gives, without its two intermediate
        copies. The channels are sized here to padFrames + the file's length, uninitialised: the
        pad and anything past a short file's end are written as silence. False, with the
        channels to be discarded, when the file is not such a FLAC, does not decode, or
        shouldStop says so between frames. */
    bool decodeFlacToInt16 (const juce::File& file, juce::int64 padFrames, std::vector<Int16Channel>& channels,
                            const std::function<bool()>& shouldStop);
}
