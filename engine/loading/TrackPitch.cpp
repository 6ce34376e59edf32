/*
 * Decides a track's pitch treatment in one call: percussion is detected from type and name, and a
 * percussive track skips transposing unless its JSON asks for it.
 */
#include "engine/loading/TrackPitch.h"

#include "platform/json/MessageNumbers.h"
#include "core/song/TrackClasses.h"

namespace corvantix::loading
{
    TrackPitch trackPitchOf (const juce::String& instrumentType, const juce::var& track)
    {
        TrackPitch p;
        p.isPercussive = corvantix::audio::isPercussiveTrack (instrumentType.toStdString(),
                                                              track.getProperty ("name", "").toString().toStdString());
        // The flag is read only for percussive tracks, so a melodic one is never exempted here.
        p.skipTranspose = p.isPercussive && ! corvantix::json::flagOr (track, "transposeWithSong", false);
        return p;
    }
}
