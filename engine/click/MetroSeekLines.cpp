/*
 * Words the outcome of a seek as log lines: one for the beat to come and, once a beat lies behind,
 * a second for how far the seek passed it.
 */
#include "engine/click/MetroSeekLines.h"

juce::StringArray metroSeekLines (double t, const MetronomeAudioSource::SeekView& v)
{
    juce::StringArray lines;
    // A lastBeat of -1 is valid: no beat has sounded and the next index is 0.
    if (v.lastBeat < -1 || ! v.hasNext)
        return lines;
    const int bar = v.barLength > 0 ? v.barLength : 4;
    // The second modulo keeps numbers below 1 in range: with 4 beats a bar, 0 gives 4 and 5 gives
    // 1.
    const int inBar = ((v.nextNumber - 1) % bar + bar) % bar + 1;
    lines.add ("[METRO-SEEK] srcTime=" + juce::String (t, 6) + " | seekTime=" + juce::String (v.seekTime, 6) + " | nextBeat["
               + juce::String (v.lastBeat + 1) + "]=" + juce::String (v.nextTime, 6) + " | diff="
               + juce::String ((v.nextTime - v.seekTime) * 1000.0, 4) + "ms | beat=" + juce::String (v.nextNumber) + " | norm="
               + juce::String (inBar) + (inBar == 1 ? " (DOWNBEAT)" : ""));
    if (v.lastBeat >= 0 && v.hasPrevious)
    {
        const double ahead = (v.seekTime - v.previousTime) * 1000.0;
        lines.add ("[METRO-SEEK] prevBeat[" + juce::String (v.lastBeat) + "]=" + juce::String (v.previousTime, 6) + " | beat="
                   + juce::String (v.previousNumber) + " | aheadBy=" + juce::String (ahead, 4) + "ms"
                   + (ahead < 1.0 ? juce::String::fromUTF8 (" \xe2\x9a\xa0 CLOSE \xe2\x80\x94 may skip beat1") : juce::String()));
    }
    return lines;
}
