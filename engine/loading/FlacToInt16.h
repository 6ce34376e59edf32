#pragma once

#include "engine/loading/Int16MemoryAudioSource.h"
#include "media/CheckedFlacAudioFormat.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace corvantix::loading
{
    using corvantix::flacLengthFitsTheFile;

    /** Decodes a FLAC file of 16 bits or fewer straight from the decoder's frames into 16-bit
        channels: the same samples the framework's reader gives, without its two intermediate
        copies. The channels end sized to padFrames + the file's length: taken at once for a
        length ordinary audio compresses to, grown as the frames arrive beyond it; the pad and
        anything past a short file's end are written as silence. False, with the
        channels to be discarded, when the file is not such a FLAC, claims more frames than its
        size can hold, does not decode, or shouldStop says so between frames. `framesDisagree`
        is set when a frame has other channels or bits than the header: the framework's reader
        must not be handed such a file (it reads the header's channels from every frame). */
    bool decodeFlacToInt16 (const juce::File& file, juce::int64 padFrames, std::vector<Int16Channel>& channels,
                            const std::function<bool()>& shouldStop, bool* framesDisagree = nullptr);
}
