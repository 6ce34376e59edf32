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
        // The place as the output clock tells it: heardSec leaves the output at heardAtSec
        // (seconds of the monotonic millisecond counter; 0 when the output tells no time), and
        // moves on at speed song seconds per second (0 while it stands or counts in).
        double heardSec = 0;
        double heardAtSec = 0;
        double speed = 0;
        double ratio = 1;            // song seconds per second once it plays
    };

    virtual ~RedundancyAudio() = default;

    /** Any thread: one consistent copy. */
    virtual Estado estado() const = 0;

    /** Any thread: when a seek or a start ordered now is first heard (the monotonic seconds of
        heardAtSec). */
    virtual double landingAtSec() const = 0;

    //==== message thread ====
    virtual void seek (double seconds) = 0;
    /** A small correction of the place while playing: sample-accurate, with no crossfade and
        nothing the page is told of. */
    virtual void nudgeTo (double seconds) = 0;
    /** A plain start from that position (no count-in); refused by the engine when it cannot play. */
    virtual void playFrom (double seconds) = 0;
    virtual void pause() = 0;
    /** Silenced: the output ramps to nothing and no MIDI cue leaves; false lifts both. Any
        thread: it only publishes flags the audio thread and the cue sender read. */
    virtual void setStandbySilence (bool silenced) = 0;
};
