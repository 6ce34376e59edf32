// Loop and jump seams: the gap between the last click before a seam and the first after it, and
// the cut-off report the tick reads.
#include "engine/click/MetronomeAudioSource.h"

#include <algorithm>
#include <cmath>

//==== audio thread only: no allocation, no log, no lock but the click's own ====
void MetronomeAudioSource::sellarGolpeYMedirJunta (juce::int64 clock, juce::int64 beatSamples) noexcept
{
    if (measureSeam.exchange (false))
    {
        const bool publish = publishSeam.exchange (false);
        if (sealedClickClock >= 0 && sampleRate > 0)
        {
            const double gap = (double) (clock - sealedClickClock) / sampleRate * 1000.0;
            if (gap > 0 && gap < 4000)
            {
                seamGapMs = (int) std::lround (gap);
                seamExpectedMs = sealedBeatSamples > 0 ? (int) std::lround ((double) sealedBeatSamples / sampleRate * 1000.0) : -1;
                if (publish)
                {
                    publishedSeamGapMs = seamGapMs;
                    publishedSeamExpectedMs = seamExpectedMs;
                    seamPublished = true;
                }
            }
        }
    }
    sealedClickClock = clock;
    sealedBeatSamples = beatSamples;
}

//==== message thread (the tick) ====
juce::String MetronomeAudioSource::takeTruncationReport()
{
    if (! truncationPending.exchange (false))
        return {};
    double at, blockEnd;
    bool byLoop;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        at = truncatedAt;
        blockEnd = truncatedBlockEnd;
        byLoop = truncatedByLoop;
    }
    const auto line = "[METRO-BOUNDARY] truncate block @ " + juce::String (at, 4) + "s" + " (orig blockEnd=" + juce::String (blockEnd, 4)
                    + "s)" + " src=" + (byLoop ? "loop" : "jump");
    if (logLine) logLine (line);
    return line;
}
