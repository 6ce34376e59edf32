#pragma once

#include <string>

/** What the backup link needs of the audio engine. The link's threads read the state; the
    commands run on the message thread only (the link posts them there). */
class RedundancyAudio
{
public:
    struct Estado
    {
        double positionSec = 0;      // the song position now, in seconds
        double transportSec = 0;     // the master transport's read position in seconds
        std::string songId;          // empty when no song is current
        double bpm = 0;
        bool playing = false;
        bool countingIn = false;
        double songLengthSec = 0;    // 0 when not known
    };

    virtual ~RedundancyAudio() = default;

    /** Any thread: one consistent copy. */
    virtual Estado estado() const = 0;

    //==== message thread ====
    virtual void seek (double seconds) = 0;
    /** A plain start from that position (no count-in); refused by the engine when it cannot play. */
    virtual void playFrom (double seconds) = 0;
    virtual void pause() = 0;
    /** Silenced: the output ramps to nothing and no MIDI cue leaves; false lifts both. */
    virtual void setStandbySilence (bool silenced) = 0;
};
