// The music's mute at a boundary jump into a click section: armed by the front end, faded ahead
// of the jump by the loop-region source, taken on the audio thread by the jump that lands at its
// target, and let go when the click section ends.
#include "engine/AudioEngine.h"

#include <cmath>

void AudioEngine::setBoundaryClickMute (bool active, double targetSeconds)
{
    if (loopRegion != nullptr)
    {
        const double rate = sessionSampleRate.load();
        const juce::int64 lead = active && rate > 0 ? (juce::int64) (0.05 * rate) : 0;
        loopRegion->preJumpFadeLead.store (lead);
        // the music began fading towards a jump that will no longer mute it: bring it back
        if (loopRegion->preJumpFadeStarted.exchange (false) && lead < 1 && musicFader != nullptr)
            musicFader->postEngineRequest (1.0f, 0.05f);
    }
    if (active)
    {
        boundaryMuteTarget = targetSeconds;   // before the flag the audio thread reads first
        boundaryMuteArmed = true;
        return;
    }
    boundaryMuteTarget = -1.0;
    if (boundaryMuteArmed.exchange (false))
    {
        boundaryMuteLanding = -1.0;
        boundaryMuteOutputSample = -1;
    }
}

void AudioEngine::boundaryMuteAtJump (juce::int64 p, double f) noexcept
{
    if (! boundaryMuteArmed.load() || ! (f > 0))
        return;
    const double x = transportJumps->mapping().songTimeOf (p, f);
    const double target = boundaryMuteTarget.load();
    if (target >= 0 && std::abs (x - target) > 0.05)
        return;
    if (! boundaryMuteArmed.exchange (false))
        return;
    musicFader->postAudioRequest (0.0f, 0.00133f);
    boundaryMuteLanding = x;
    boundaryMuteOutputSample = router.samplesRendered.load();
}

void AudioEngine::preJumpFade (double secondsLeft) noexcept
{
    // the music reaches silence on the jump's sample
    if (musicFader != nullptr)
        musicFader->postAudioRequest (0.0f, (float) std::max (secondsLeft, 0.0));
}
