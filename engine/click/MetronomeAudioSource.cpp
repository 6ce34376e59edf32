// The click's time base: the device rate, the tempo and metre, the beat map and the accent ranges
// the message thread hands it.
#include "engine/click/MetronomeAudioSource.h"
#include "platform/json/MessageNumbers.h"

#include <algorithm>
#include <cmath>

// Writes to one sink only: the framework's log is used just when no logLine is set.
void MetronomeAudioSource::logOrFramework (const juce::String& s) const
{
    if (logLine) logLine (s);
    else juce::Logger::writeToLog (s);
}

int MetronomeAudioSource::getNumeratorAtTime (double songTime) const noexcept
{
    if (! useTimeSignatureMap || timeSignatureMap.empty())
        return numerator;
    // Finds the first entry that starts after songTime, so the one before it is in force; the
    // entries must be sorted by time. With entries at 0 and 30 s, second 30 already takes the
    // second one, and a time before the first entry takes the first.
    auto it = std::upper_bound (timeSignatureMap.begin(), timeSignatureMap.end(), songTime,
                                [] (double t, const TSMapEntry& e) { return t < e.time; });
    return it == timeSignatureMap.begin() ? timeSignatureMap.front().numerator : std::prev (it)->numerator;
}

bool MetronomeAudioSource::isDownbeat (int i) const noexcept
{
    // The two vectors are checked separately because nothing here makes their lengths equal.
    if (i < 0 || (size_t) i >= beatTimes.size() || (size_t) i >= beatNumbers.size())
        return false;
    const int num = getNumeratorAtTime (beatTimes[(size_t) i]);
    // Beat numbers count from 1, so in 4/4 the numbers 1, 5 and 9 are downbeats.
    return num > 0 && (beatNumbers[(size_t) i] - 1) % num == 0;
}

// Restarting at the same rate keeps the position and beat index and only silences the voices. A
// new rate starts over from 0, because a sample count then stands for another time: 480000 is 10 s
// at 48 kHz but about 10.88 s at 44.1 kHz. The old values are copied under the lock for the log
// line written after it.
void MetronomeAudioSource::prepareToPlay (int, double rate)
{
    bool found = true, changed = false;
    double previousRate = 0;
    juce::int64 previousPosition = 0;
    bool previousUse = false;
    int previousIndex = -1;
    size_t count = 0;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        previousRate = sampleRate;
        previousPosition = position;
        previousUse = useBeatmap;
        previousIndex = lastBeatIndex;
        count = beatTimes.size();
        changed = rate != sampleRate;
        if (changed)
        {
            resampledSamples = remuestrearClicks (originalSamples, rate);   // no block runs during a device start
            // A rate of 0 or less skips the buffer lookup and counts as found, so it raises no
            // warning.
            found = rate <= 0 || updateActiveBuffersInternal();
            sampleRate = rate;
            silenceVoices();
            position = 0;
            positionFraction = 0.0;
            tickPosition = 0;
            // These are positions on the old rate's scale; -1 leaves the fire gate open.
            lastFireSample = fireGateSample = -1;
            lastBeatIndex = -1;
            sealedClickClock = -1;
            lastClickBeatSamples = sealedBeatSamples = 0;
        }
        else
        {
            sampleRate = rate;
            silenceVoices();
        }
        logFirstBlock = true;
        stretchLatencySamples = 0;
    }
    if (changed)
    {
        if (! found)
            juce::Logger::writeToLog ("MetronomeAudioSource: WARNING - Could not find samples for sound: " + clickSound);
        // The first start has no earlier rate, so it is not reported as a change.
        if (previousRate > 0 && sampleRateChangedFlag != nullptr)
            sampleRateChangedFlag->store (true);
    }
    if (logLine)
        logLine ("[METRO-PREPARE] newSR=" + juce::String (rate, 0) + " | prevSR=" + juce::String (previousRate, 0)
                 + " | prevCurSamplePos=" + juce::String (previousPosition)
                 + (changed ? juce::String::fromUTF8 (" (RESET COMPLETO: pos+idx \xe2\x80\x94 SR cambio)")
                            : juce::String::fromUTF8 (" (PRESERVADO \xe2\x80\x94 mismo SR, la posicion sigue)"))
                 + " | useBeatmap=" + (previousUse ? "Y" : "N") + " | beatmapSize=" + juce::String ((int) count)
                 + " | prevLastIdx=" + juce::String (previousIndex));
}

void MetronomeAudioSource::setBpm (double newBpm)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    // On a beat map, song time is the position less the latency, times bpm / originalBpm, so the
    // position must be rescaled for the song to stay where it is. Going from 120 to 150 with an
    // original of 120 and no latency moves 480000 to 384000, which is 10 s of song at 48 kHz
    // either way.
    if (useBeatmap && sampleRate > 0 && newBpm > 0 && bpm > 0 && originalBpm > 0)
    {
        const double oldR = bpm / originalBpm, newR = newBpm / originalBpm;
        const auto L = latency();
        // The latency is taken out before scaling and put back after, since it is a fixed number
        // of samples whatever the tempo.
        position = corvantix::json::toSamplePosition ((double) (position - L) * oldR / newR + (double) L);
        positionFraction = 0.0;
        // Both marks were positions on the old scale and would hold back or let through the wrong
        // beats.
        lastFireSample = fireGateSample = -1;
    }
    bpm = newBpm;
}

void MetronomeAudioSource::setOriginalBpm (double value)
{
    double old;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        old = originalBpm;
        // Unlike setBpm, this leaves the position alone, so the song time it stands for shifts
        // with the ratio.
        originalBpm = value;
    }
    // Changes of 0.01 or less are stored but not logged.
    if (std::abs (old - value) > 0.01 && logLine)
        logLine ("[CD] BPM-SET origBpm: " + juce::String (old, 1) + " -> " + juce::String (value, 1));
}

void MetronomeAudioSource::setOriginalBpmDesdeElHiloDeAudio (double value) noexcept
{
    double old;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        old = originalBpm;
        originalBpm = value;
    }
    if (std::abs (old - value) > 0.01)
    {
        // The audio thread fills a fixed record instead of building a string; cdBpmSet words it
        // later from real[0], the old tempo, and real[1], the new one.
        EventoDeDiag e;
        e.real[0] = old;
        e.real[1] = value;
        e.formatter = textosDeDiag::cdBpmSet;
        post (e);
    }
}

void MetronomeAudioSource::setTimeSignature (int num, int den)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // An unchanged metre returns before the log line, so repeated calls leave no trace.
        if (num == numerator && den == denominator)
            return;
        numerator = num;
        denominator = den;
    }
    logOrFramework ("[CLICK-CPP] setTimeSignature: " + juce::String (num) + "/" + juce::String (den));
}

void MetronomeAudioSource::setTimeSignatureDesdeElHiloDeAudio (int num, int den) noexcept
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (num == numerator && den == denominator)
            return;
        numerator = num;
        denominator = den;
    }
    EventoDeDiag e;
    e.integer[0] = num;
    e.integer[1] = den;
    e.formatter = textosDeDiag::clickSetTimeSignature;
    post (e);
}

void MetronomeAudioSource::setTimeSignatureMap (std::vector<TSMapEntry> entries)
{
    // Read before the swap, after which entries holds the old map.
    const bool use = ! entries.empty();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        timeSignatureMap.swap (entries);
        useTimeSignatureMap = use;
    }
}   // the old map is freed here, outside the lock

void MetronomeAudioSource::setBeatmap (const std::vector<double>& times, const std::vector<int>& numbers)
{
    // The copies are made before the lock and, after the swap, carry the old map out of it, so the
    // audio thread never waits on this allocation or release.
    auto t = times;
    auto b = numbers;
    int num, den;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        beatTimes.swap (t);
        beatNumbers.swap (b);
        useBeatmap = ! beatTimes.empty();
        // The index and the anchor belong to the old map. The position stays, so the click goes on
        // from the same time in the new one.
        lastBeatIndex = -1;
        startAnchor = -1.0;
        num = numerator;
        den = denominator;
    }
    logOrFramework ("[CLICK-CPP] setBeatmap: " + juce::String ((int) times.size()) + " entries | useBeatmap="
                    + (times.empty() ? "NO" : "YES") + " | ts=" + juce::String (num) + "/" + juce::String (den));
}

void MetronomeAudioSource::clearBeatmap()
{
    int num, den;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // Clearing a vector keeps its capacity, so no memory is freed under the lock.
        beatTimes.clear();
        beatNumbers.clear();
        useBeatmap = false;
        lastBeatIndex = -1;
        startAnchor = -1.0;
        num = numerator;
        den = denominator;
    }
    logOrFramework ("[CLICK-CPP] clearBeatmap | ts=" + juce::String (num) + "/" + juce::String (den));
}

void MetronomeAudioSource::adoptarBeatmapPreparado (std::vector<double>& times, std::vector<int>& numbers) noexcept
{
    EventoDeDiag e;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // Swapping allocates and frees nothing. The caller's vectors come back holding the old
        // map, which the caller must release away from the audio thread.
        beatTimes.swap (times);
        beatNumbers.swap (numbers);
        useBeatmap = ! beatTimes.empty();
        lastBeatIndex = -1;
        startAnchor = -1.0;
        e.integer[0] = (std::int64_t) beatTimes.size();
        e.integer[1] = numerator;
        e.integer[2] = denominator;
    }
    // An empty map is the audio thread's way of clearing, so it gets the clear report.
    e.formatter = e.integer[0] == 0 ? textosDeDiag::clickClearBeatmap : textosDeDiag::clickSetBeatmap;
    post (e);
}

std::vector<std::pair<double, double>> MetronomeAudioSource::copyAccentSuppressRanges() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    // The returned copy is complete before the lock is released, so it cannot mix two sets of
    // ranges.
    return accentSuppressRanges;
}

void MetronomeAudioSource::setAccentSuppressRanges (const std::vector<std::pair<double, double>>& ranges)
{
    // Copied before the lock; after the swap this holds the old ranges, freed on return.
    auto copy = ranges;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        accentSuppressRanges.swap (copy);
    }
    const auto line = "[CLICK-CPP] setAccentSuppressRanges: " + juce::String ((int) ranges.size()) + " ranges";
    // Goes to the framework's log and to logLine, where logOrFramework would choose one.
    juce::Logger::writeToLog (line);
    if (logLine) logLine (line);
}
