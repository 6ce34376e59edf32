#pragma once

#include "corvantix_bridge_generated.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace corvantix::typed
{
/** The message a song's typed fields hold: the very value the page's JSON text of the song
    reads as, under the same caps as a page message. Fields that do not add up (a count past
    the values given, a value left over, text that is not UTF-8, nesting or members past the
    caps) give the reason instead. */
struct SongFromFields
{
    juce::var value;
    juce::String error;
    bool ok() const { return error.isEmpty(); }
};

SongFromFields readSongFields (const corvantix::bridge::SongFields& fields);
} // namespace corvantix::typed
