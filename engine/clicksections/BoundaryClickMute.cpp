// The music's mute at a boundary jump into a click section: armed by the front end, faded ahead
// of the jump by the loop-region source, taken on the audio thread by the jump that lands at its
// target, and let go when the click section ends.
#include "engine/clicksections/BoundaryClickMute.h"

#include "engine/click/TransportJumps.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"

#include <cmath>

BoundaryClickMute::BoundaryClickMute (Needs n) : needs (n) {}

void BoundaryClickMute::set (bool active, double targetSeconds)
{
    const double rate = needs.songRate.load();
    const juce::int64 lead = active && rate > 0 ? (juce::int64) (0.05 * rate) : 0;
    needs.loopRegion.preJumpFadeLead.store (lead);
    // the music began fading towards a jump that will no longer mute it: bring it back
    if (needs.loopRegion.preJumpFadeStarted.exchange (false) && lead < 1)
        needs.musicFader.postEngineRequest (1.0f, 0.05f);
    if (active)
    {
        target = targetSeconds;   // before the flag the audio thread reads first
        armed = true;
        return;
    }
    target = -1.0;
    if (armed.exchange (false))
    {
        landing = -1.0;
        outputSample = -1;
    }
}

void BoundaryClickMute::atJump (juce::int64 p, double f) noexcept
{
    if (! armed.load() || ! (f > 0))
        return;
    const double x = needs.jumps.mapping().songTimeOf (p, f);
    const double t = target.load();
    if (t >= 0 && std::abs (x - t) > 0.05)
        return;
    if (! armed.exchange (false))
        return;
    needs.musicFader.postAudioRequest (0.0f, 0.00133f);
    landing = x;
    outputSample = needs.outputClock.load();
}

void BoundaryClickMute::preJumpFade (double secondsLeft) noexcept
{
    // the music reaches silence on the jump's sample
    needs.musicFader.postAudioRequest (0.0f, (float) std::max (secondsLeft, 0.0));
}
