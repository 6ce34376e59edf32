#pragma once

#include "engine/stretch/PracticeStretchSource.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace corvantix::tempokey
{
/** A live tempo or key set while the transport stands reseeds every live-stretched track where
    the play head stands; the start of play that follows should hear audio at once. Nothing
    waits on the message thread for that: the change arms this, it looks every few ms from the
    message loop until each track has a quarter of a second ready there (or its disk holds it
    up), or the bound has passed, and meanwhile the transport holds a start back by asking
    holdsTheStart. Message thread. */
class LiveStartWait : private juce::Timer
{
public:
    struct Needs
    {
        std::function<std::vector<corvantix::stretch::PracticeStretchSource*>()> liveTracks;
        std::function<double()> sessionRate;
        std::function<juce::String()> activeSongId;
        std::function<void (const juce::String&)> debug;
    };
    explicit LiveStartWait (Needs n) : needs (std::move (n)) {}
    ~LiveStartWait() override { stopTimer(); }

    static constexpr int boundMs = 500;
    static constexpr int lookEveryMs = 2;

    /** A change with the transport standing: the tracks seed where the play head stands now. */
    void arm();
    /** The play head moved with the transport standing: a wait under way, or a start held, now
        waits for the new place's seed, under the same bound from here. */
    void playHeadMoved (bool startHeld);
    /** The play head stands where it was but the first block of play jumps to target (a loop set
        behind it): the start waits for the tracks' audio there, under the same bound from here. */
    void landsAt (juce::int64 target);
    /** Whether a start of play should wait: the tracks are not ready yet and the bound has not
        passed. Settles the wait (with its log line) once they are, or once it has. */
    bool holdsTheStart();
    bool isArmed() const noexcept { return armed; }

private:
    void timerCallback() override { holdsTheStart(); }
    void settle() { armed = false; stopTimer(); }

    Needs needs;
    bool armed = false;
    double since = 0;
    juce::int64 landing = -1;   // where the first block lands when not where the play head stands
    juce::String songId;
};
} // namespace corvantix::tempokey
