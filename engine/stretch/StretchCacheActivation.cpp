/*
 * Decides whether a whole song can play from files already on disk. planFromStretchCache goes
 * through the candidate sample rates and has entryFor describe each track and look for its file;
 * one missing file rules out that rate. The entries of a plan therefore come from a single pass,
 * and its sampleRate, not the number of entries, tells a hit from a miss. Nothing is rendered
 * here: a miss is left to the caller.
 */
#include "engine/stretch/StretchCacheActivation.h"

#include "platform/json/MessageNumbers.h"
#include "engine/loading/TrackPitch.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/StretchProfiles.h"

#include <cmath>

namespace corvantix::stretch
{
namespace
{
/** One track's entry at rate, or none (a miss). */
bool entryFor (const juce::var& t, const juce::String& songId, double ratio, double semitones, double rate, CacheEntry& e, bool logMiss,
               const std::function<void (const juce::String&)>& log)
{
    e = {};
    e.id = t.getProperty ("id", "").toString();
    e.instrumentType = t.getProperty ("instrumentType", "").toString();
    if (e.instrumentType.isEmpty()) e.instrumentType = "MELODIC";
    // The same level as a load of the originals: a track without "volume" plays at 0 dB, never
    // 6 dB under it because it came from the cache.
    e.volumeDb = corvantix::json::floatNumber (t, "volume");
    e.url = t.getProperty ("url", "").toString();
    const auto pitch = corvantix::loading::trackPitchOf (e.instrumentType, t);
    e.isPercussive = pitch.isPercussive;
    e.skipTranspose = pitch.skipTranspose;
    // A track that skips transposing is looked up at shift 0 whatever the song asks for: at ratio
    // 1 and +3 semitones it needs no render and takes the no-op branch below.
    const auto trackSemitones = e.skipTranspose ? 0.0f : (float) semitones;
    e.busOverride = t.getProperty ("busOverride", "").toString();
    e.conFiltros = t.getProperty ("conFiltros", false);
    // Decibels to linear gain, 10^(dB/20): -6 gives about 0.501. Without the property the gain
    // stays 1.
    if (t.hasProperty ("nivelacionDb"))
        e.nivelacion = std::pow (10.0f, (float) corvantix::json::numberOr (t, "nivelacionDb", 0.0) * 0.05f);

    if (std::abs (ratio - 1.0) < 1e-9 && std::abs (trackSemitones) < 0.001f)
    {
        e.noOp = true;
        // Cutting the seven characters of the scheme leaves a plain path. A remote address is not
        // an absolute path, so it ends as a miss.
        const auto path = e.url.startsWith ("file://") ? e.url.substring (7) : e.url;
        if (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
        {
            e.file = juce::File (path);
            return true;
        }
        if (logMiss && log) log ("activateFromStretchCache: MISS (original de track no-op ilegible) track=" + e.id);
        return false;
    }
    const bool formants = corvantix::audio::llevaFormantes (trackSemitones, corvantix::audio::isVocalTrack (e.instrumentType.toStdString()));
    e.file = OfflineStretchProcessor::getCacheFile (songId, e.id, ratio, trackSemitones, rate, formants);
    if (OfflineStretchProcessor::cacheVigente (e.file, e.url))
        return true;
    if (logMiss && log) log ("activateFromStretchCache: MISS @" + juce::String ((int) rate) + " track=" + e.id);
    return false;
}
} // namespace

CachePlan planFromStretchCache (const juce::String& songId, const juce::var& tracks, double ratio, double semitones, double deviceRate,
                                const std::function<void (const juce::String&)>& log)
{
    CachePlan plan;
    if (! tracks.isArray())
        return plan;
    const double first = deviceRate > 0 ? deviceRate : 44100.0;
    for (const double rate : { first, 44100.0, 48000.0 })
    {
        // A rate that failed part way leaves behind the tracks found before the miss, which must
        // not mix with those of the next rate.
        plan.entries.clear();
        bool missed = false;
        for (const auto& t : *tracks.getArray())
        {
            CacheEntry e;
            if (! entryFor (t, songId, ratio, semitones, rate, e, rate == first, log))
            {
                missed = true;
                break;
            }
            plan.entries.push_back (std::move (e));
        }
        if (! missed)
        {
            // An empty track array also gets here, with no entries and the first rate.
            plan.sampleRate = rate;
            return plan;
        }
    }
    plan.entries.clear();
    return plan;
}
}
