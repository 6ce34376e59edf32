#pragma once

#include <juce_core/juce_core.h>

namespace corvantix::loading
{
    /** Whether a track of a song follows its key. */
    struct TrackPitch
    {
        bool isPercussive = false;    // unpitched by its instrument type or its name
        bool skipTranspose = false;   // percussive and not asked to transpose with the song
    };

    /** The one rule for every place that decides a track's pitch: the loader, the preloader and
        the activation from the stretch cache. instrumentType is the track's type as the caller
        resolved it ("MELODIC" when empty); the name and "transposeWithSong" come from track. */
    TrackPitch trackPitchOf (const juce::String& instrumentType, const juce::var& track);
}
