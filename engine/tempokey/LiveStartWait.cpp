// The wait for the live-stretched tracks' seed after a change with the transport standing,
// looked at from the message loop instead of slept through on it.
#include "engine/tempokey/LiveStartWait.h"

#include <algorithm>

namespace corvantix::tempokey
{
void LiveStartWait::arm()
{
    landing = -1;
    if (needs.liveTracks().empty())
        return settle();
    armed = true;
    since = juce::Time::getMillisecondCounterHiRes();
    songId = needs.activeSongId();
    startTimer (lookEveryMs);
}

void LiveStartWait::playHeadMoved (bool startHeld)
{
    if (armed || startHeld)
        arm();
}

void LiveStartWait::landsAt (juce::int64 target)
{
    arm();
    if (armed)
        landing = target;
}

bool LiveStartWait::holdsTheStart()
{
    if (! armed)
        return false;
    // Another song's tracks owe this wait nothing.
    if (songId != needs.activeSongId())
    {
        settle();
        return false;
    }
    const auto live = needs.liveTracks();
    // Each track's ring is seeded where the start of play lands, a quarter of a second of it
    // made: the start of play hears it with room for the workers to get ahead of it.
    const auto lead = (juce::int64) std::max ((double) corvantix::stretch::PracticeStretchSource::landingFrames, 0.25 * needs.sessionRate());
    // A track whose file stopped answering is not waited for.
    const bool ready = std::all_of (live.begin(), live.end(), [this, lead] (auto* s)
                                    { return s->isReadyAt (landing >= 0 ? landing : s->getNextReadPosition(), lead) || s->isHeldUpByItsDisk (50.0); });
    const double waited = juce::Time::getMillisecondCounterHiRes() - since;
    if (ready)
    {
        if (! live.empty())
            needs.debug ("[TEMPO-VIVO] " + juce::String ((int) live.size()) + " pistas en vivo listas en " + juce::String (waited, 1) + " ms");
        settle();
        return false;
    }
    if (waited > boundMs)
    {
        needs.debug ("[TEMPO-VIVO] las pistas en vivo no quedaron listas en " + juce::String (boundMs) + " ms: siembran al arrancar");
        settle();
        return false;
    }
    return true;
}
} // namespace corvantix::tempokey
