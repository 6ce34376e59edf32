#include "bridge/commands/StretchCommands.h"

#include "bridge/commands/MessageKeys.h"
#include "bridge/MessageNumbers.h"
#include "platform/json/NumberDomains.h"

#include <cmath>
#include <limits>

namespace
{
    juce::StringArray idsOf (const juce::var& v)
    {
        juce::StringArray out;
        if (const auto* a = v.getArray())
            for (const auto& x : *a)
                out.add (x.toString());
        return out;
    }

    /** The number as given, NaN and infinities included: the engine refuses those itself with
        the reason the page expects, rather than a stand-in value starting a render. */
    double givenNumber (const juce::var& m, const char* key, double fallback)
    {
        const auto v = m.getProperty (key, {});
        return (v.isInt() || v.isInt64() || v.isDouble()) ? (double) v : fallback;
    }

    juce::int64 int64Or (const juce::var& m, const char* key, juce::int64 fallback)
    {
        return m.hasProperty (key) ? corvantix::bridge::toInt64 (m.getProperty (key, {}), fallback) : fallback;
    }
}

void registerStretchCommandHandlers (ActionTable& table, StretchCommandsHost& host)
{
    // Live tempo and key: the engine itself ignores what it cannot apply (0, or while playing).
    table.add ("SET_BPM", [&host] (const juce::var& m)
    {
        const auto value = m.getProperty ("bpm", {});
        host.sendDebugMessage ("[BPM-INCOMING] frontend SET_BPM=" + value.toString() + " | engineCurBpm=" + juce::String (host.getCurrentBpm(), 1));
        host.sendDebugMessage ("Native: SET_BPM " + value.toString());
        // A tempo the engine can play: a tempo at all, and within the stretch's reach of the song's own.
        const double bpm = corvantix::json::numberWithin (m, "bpm", corvantix::json::tempoBpm, 0.0);
        if (const double own = host.getOriginalBpm(); own > 0 && bpm > 0)
            corvantix::json::checkedWithin (bpm / own, "bpm", corvantix::json::tempoRatios);
        host.setBpm (bpm);
    });

    table.add ("SET_PITCH", [&host] (const juce::var& m)
    {
        const auto pitch = (float) corvantix::json::numberWithin (m, "pitch", corvantix::json::semitoneShifts, 0.0);
        host.sendDebugMessage ("Native: SET_PITCH " + juce::String (pitch));
        host.setPitch (pitch);
    });

    table.add ("APPLY_STRETCH", [&host] (const juce::var& m)
    {
        const double bpm = givenNumber (m, "bpm", 120.0);
        const auto semitones = (float) givenNumber (m, "semitones", 0.0);
        // The job number goes back to the page as given; out of range counts as absent.
        const auto job = int64Or (m, "trabajo", 0);
        const auto jobNumber = job >= 0 && job <= (juce::int64) std::numeric_limits<juce::uint32>::max() ? (juce::uint32) job : 0u;
        host.sendDebugMessage ("Native: APPLY_STRETCH bpm=" + juce::String (bpm) + " semitones=" + juce::String (semitones)
                               + " trabajo=" + juce::String (jobNumber));
        host.startOfflineStretch (bpm, semitones, jobNumber);
    });

    table.add ("ESTIRAR_EN_VIVO", [&host] (const juce::var& m)
    {
        host.setPracticeStretch (m.getProperty ("songId", "").toString(), givenNumber (m, "razon", 1.0), (float) givenNumber (m, "semitonos", 0.0));
    });

    table.add ("SET_TRACK_TRANSPOSE_OVERRIDE", [&host] (const juce::var& m)
    {
        const auto trackId = corvantix::bridge::textOf (m, "trackId");
        const bool force = m.getProperty ("force", false);
        host.post ([&host, trackId, force] { host.setTrackTransposeOverride (trackId, force); });
    });

    table.add ("GC_STRETCH_CACHE", [&host] (const juce::var& m)
    {
        // Without the list of songs to keep every render would count as an orphan: a message
        // that lost its key must not wipe the cache.
        if (! m.getProperty ("keepSongIds", {}).isArray())
        {
            host.sendDebugMessage ("[STRETCH-GC] GC sin keepSongIds: no se borra nada");
            return;
        }
        host.collectStretchGarbage (idsOf (m.getProperty ("keepSongIds", {})),
                                    int64Or (m, "maxTotalBytes", 8589934592LL),
                                    idsOf (m.getProperty ("protectedSongIds", {})));
    });

    table.add ("CLEAR_STRETCH_CACHE", [&host] (const juce::var&) { host.clearStretchCache(); });

    table.add ("CLEAR_SONG_STRETCH_CACHE", [&host] (const juce::var& m)
    {
        const auto songId = corvantix::bridge::textOf (m, "songId");
        if (songId.isNotEmpty())
            host.clearSongStretchCache (songId);
    });
}
