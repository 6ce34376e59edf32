// The pause catch-up: the guide moves onto the music's time when the transport pauses or resumes.
#include "engine/click/CueAudioSource.h"

#include <algorithm>
#include <cmath>

corvantix::timing::AlcanceAlPausar CueAudioSource::alcanzarALaMusica (double musicSeconds)
{
    // Called while the followers are stopped: no block touches the slots meanwhile.
    const juce::SpinLock::ScopedLockType sl (lock);
    const double rate = sampleRate;
    const double at = rate * musicSeconds / (ratio() > 0 ? ratio() : 1.0);
    const juce::int64 t = musicSeconds >= 0 && std::isfinite (at) && at >= 0 && at < 9.0e18 ? (juce::int64) std::llround (at) : -1;
    const double jump = pendingReposition.load();
    const bool toJump = std::isfinite (jump) && jump >= 0 && rate > 0;
    // What the next blocks will already skip: the slot of the position, or of the pending jump.
    const int positionGen = positionGeneration.load(), seekGen = seekGeneration.load();
    const auto base = toJump ? positionOfSongTime (jump) : position.load (std::memory_order_relaxed);
    const bool slotCurrent = toJump ? skippedSeekGen == seekGen : skippedRepositionGen == positionGen;
    const auto slot = toJump ? skippedSinceSeek : skippedSinceReposition;
    const double scale = catchUpFactor > 0 && std::isfinite (catchUpFactor) ? catchUpFactor : 1.0;
    const juce::int64 shift = slotCurrent && slot >= 1 ? std::llround ((double) slot * scale) : 0;
    if (t < 0 || ! (rate > 0))
        return { 2, 0 };
    if (t == base + shift)
        return { 0, 0 };
    const auto gap = t - base - shift;
    if ((double) std::abs (gap) > 0.25 * rate)
        return { 2, gap };
    if (gap >= 1)
    {
        // the music is ahead: the next blocks skip the difference (the slots are scaled by a
        // tempo change made since they were counted, so the gap goes in unscaled)
        if (skippedRepositionGen != positionGen) { skippedSinceReposition = 0; skippedRepositionGen = positionGen; }
        if (skippedSeekGen != seekGen) { skippedSinceSeek = 0; skippedSeekGen = seekGen; }
        const auto unscaled = (juce::int64) std::llround ((double) gap / scale);
        skippedSinceReposition += unscaled;
        skippedSinceSeek += unscaled;
        return { 1, gap };
    }
    // the music is behind: what is still to be skipped goes first, then the position moves back
    juce::int64 taken = 0;
    if (slotCurrent)
        if (const auto w = std::llround ((double) slot * scale); w >= 1)
        {
            taken = std::min (-gap, (juce::int64) w);
            const auto kept = taken == w ? (juce::int64) 0 : (juce::int64) std::llround ((double) (w - taken) / scale);
            if (toJump)
            {
                const auto reduced = skippedSinceSeek - kept;
                skippedSinceSeek = kept;
                skippedSinceReposition = std::max ((juce::int64) 0, skippedSinceReposition - reduced);
            }
            else
            {
                skippedSinceReposition = kept;
                skippedSinceSeek = std::min (skippedSinceSeek, kept);
            }
        }
    if (! toJump)
        position.store (position.load (std::memory_order_relaxed) + gap + taken, std::memory_order_relaxed);
    return { 1, gap };
}
