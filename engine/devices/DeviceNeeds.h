#pragma once

#include <juce_core/juce_core.h>

namespace corvantix::devices
{
/** What the output's code asks of the transport when it reopens the device: whether something
    sounds, and the pause, seek and resume that carry the song across a reopening. Message thread. */
struct TransportForDevices
{
    virtual ~TransportForDevices() = default;
    /** The transport plays. */
    virtual bool plays() const = 0;
    /** A start is under way: the transport is starting or a count-in counts. */
    virtual bool starting() const = 0;
    /** A count (count-in or standalone) sounds. */
    virtual bool countSounds() const = 0;
    /** The transport's read position in song seconds (0 without a song rate). */
    virtual double readSeconds() const = 0;
    /** Where the music is in the song's own time (stretch and its delay taken out), as seek takes it. */
    virtual double songSeconds() const = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void seek (double songSeconds) = 0;
    /** " | masterTransportPlaying=..." and the rest, for the device lines of the log. */
    virtual juce::String describe (bool withSong) const = 0;
    /** The first characters of the current song's id, or "(none)". */
    virtual juce::String songTag() const = 0;
    /** The click's and guide's source tempo over the song's, for the resume line. */
    virtual double tempoRatio() const = 0;
};

/** The engine's follow of the open output's rate: the resampler and the clocks. Message thread. */
struct OutputRate
{
    virtual ~OutputRate() = default;
    /** Adopts a rate the output reports (false, keeping the last, when it is not above 0). */
    virtual bool take (double rate, const juce::String& origin) = 0;
    virtual void recalcResampler (const juce::String& origin) = 0;
    /** Adopts the open output's current rate (1 Hz of tolerance). */
    virtual void resync (const juce::String& origin) = 0;
    virtual double deviceRate() const = 0;
    virtual double sessionRate() const = 0;
};
} // namespace corvantix::devices
