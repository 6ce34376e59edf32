// The pause catch-up: the click moves onto the music's time when the transport pauses or resumes.
#include "engine/click/MetronomeAudioSource.h"

#include <algorithm>
#include <cmath>

corvantix::timing::AlcanceAlPausar MetronomeAudioSource::alcanzarALaMusica (double x)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    const double r = ratio();
    // the music's time as an output sample of the click's clock, part of a sample included
    auto exactOf = [&] (double t) -> double
    {
        const double v = sampleRate * t / r;
        if (! std::isfinite (t) || t < 0 || ! std::isfinite (r) || ! (v >= 0 && v < 9.0e18))
            return -1.0;
        return v;
    };
    if (! (sampleRate > 0))
        return { 2, 0 };
    const double target = exactOf (x);
    const double pending = pendingSeekTime.load();
    const bool hasPending = std::isfinite (pending) && pending >= 0;
    if (target < 0)
        return { 2, 0 };
    // the nearest whole step onto the music: the click keeps its own part of a sample
    const juce::int64 gap = hasPending ? std::llround (target) - std::llround (exactOf (pending))
                                       : std::llround (target - ((double) (position - latency()) + positionFraction));
    if (gap == 0)
        return { 0, 0 };
    if ((double) std::abs (gap) > 0.25 * sampleRate)
        return { 2, gap };
    if (hasPending)
    {
        pendingSeekTime = x;
        return { 1, gap };
    }
    if (gap < 0 && fireGateSample < position)
        fireGateSample = position;   // no click sounds twice when the position moves back
    position += gap;
    if (useBeatmap && gap > 0)
    {
        const double now = (double) (position - latency()) / sampleRate * r - 0.5 / sampleRate;
        while (lastBeatIndex + 1 < (int) beatTimes.size() && beatTimes[(size_t) lastBeatIndex + 1] < now)
            ++lastBeatIndex;
    }
    else if (! useBeatmap && bpm > 0 && denominator > 0)
        tickPosition += (double) gap / sampleRate / ((60.0 / bpm) * (4.0 / denominator) * 0.25);
    return { 1, gap };
}
