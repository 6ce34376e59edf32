/*
 * Turns the page's messages about the next song into calls on PreloadCommandsHost. PRELOAD_SONG is
 * copied, posted, and only then parsed into a request, logged and passed to the host. Evicting,
 * activating, planning and releasing are posted too, while cancelling and preserving the session
 * run directly in the dispatch.
 */
#include "bridge/commands/PreloadCommands.h"

#include "bridge/commands/MessageKeys.h"
#include "bridge/MessageNumbers.h"
#include "platform/json/NumberDomains.h"

namespace
{
using corvantix::bridge::numberOr;

// Lets a value through only when it is an array. A missing key, a number or an object all become a
// void var, so code that reads the request has one "not given" case to test.
juce::var arrayOrVoid (const juce::var& m, const char* key)
{
    const auto v = m.getProperty (key, {});
    return v.isArray() ? v : juce::var();
}
} // namespace

// The duration leaves through the reference because the host takes it as an argument of its own,
// beside the request. It is always written, with 0 as the fallback.
corvantix::loading::PreloadRequest preloadRequestFromMessage (const juce::var& m, double& durationSec)
{
    corvantix::loading::PreloadRequest r;
    r.songId = corvantix::bridge::textOf (m, "songId");
    r.bpm = corvantix::json::tempoOrDefault (m, "bpm", 120.0);
    r.beatmapVar = arrayOrVoid (m, "beatmap");
    r.numBars = corvantix::bridge::integerOr (m, "numBars", 800);
    r.tsVar = arrayOrVoid (m, "timeSignature");
    // The fallback of 0 stands for "no stretch": the log line in the PRELOAD_SONG handler mentions
    // stretching only above 0.
    r.stretchBpm = corvantix::json::tempoOrDefault (m, "stretchBpm", 0.0);
    r.stretchSemitones = numberOr (m, "stretchSemitones", 0.0);
    r.cacheOnly = m.getProperty ("cacheOnly", false);
    r.peakTracksVar = arrayOrVoid (m, "peakTracks");
    // If "countOverlay" is not an object, the request keeps its initial overlay values. In an
    // object, each missing bound becomes -1: {"startSec": 2} gives 2 and -1, and the log then
    // leaves the overlay out because its end is not above 0.
    if (const auto overlay = m.getProperty ("countOverlay", {}); overlay.isObject())
    {
        r.countOverlayStartSec = numberOr (overlay, "startSec", -1.0);
        r.countOverlayEndSec = numberOr (overlay, "endSec", -1.0);
    }
    durationSec = corvantix::json::numberWithin (m, "durationSec", corvantix::json::songSeconds, 0.0);
    r.headOnly = m.getProperty ("headOnly", false);
    // The fallback of -1 keeps "no start given" apart from a head that starts at 0 seconds.
    r.headStartSec = corvantix::json::numberWithin (m, "headStartSec", corvantix::json::songSeconds, -1.0);
    r.headLengthSec = corvantix::json::numberWithin (m, "headLengthSec", corvantix::json::songSeconds, 4.0);
    r.audioLeadPadSec = corvantix::json::numberWithin (m, "audioLeadPadSec", corvantix::json::songSeconds, 0.0);
    r.skipPeaks = m.getProperty ("skipPeaks", false);
    r.tracksVar = arrayOrVoid (m, "tracks");
    r.sectionsVar = arrayOrVoid (m, "sections");
    // as LOAD_SONG: a song without MIDI cues clears the last one's once it is activated
    r.midiCuesVar = m.hasProperty ("midiCues") ? m.getProperty ("midiCues", {}) : juce::var (juce::Array<juce::var>());
    return r;
}

void registerPreloadCommandHandlers (ActionTable& table, PreloadCommandsHost& host)
{
    table.add ("PRELOAD_SONG", [&host] (const juce::var& m)
    {
        // Objects inside a juce::var are shared by reference, so a plain copy would still point at
        // the dispatcher's message. The clone gives the task its own deep copy, which it parses
        // later.
        host.post ([&host, copy = m.clone()]
        {
            double duration = 0.0;
            auto r = preloadRequestFromMessage (copy, duration);
            juce::String line = "Native: PRELOAD_SONG for " + r.songId;
            if (r.stretchBpm > 0)
                line << " (stretch bpm=" << juce::String (r.stretchBpm) << " semi=" << juce::String (r.stretchSemitones) << ")";
            if (r.cacheOnly) line << " [cacheOnly]";
            line << " peakTracks=" << juce::String (r.peakTracksVar.isArray() ? r.peakTracksVar.size() : 0);
            if (r.countOverlayEndSec > 0)
                line << " countOverlay=[" << juce::String (r.countOverlayStartSec, 2) << ".." << juce::String (r.countOverlayEndSec, 2) << "]s";
            host.sendDebugMessage (line);
            // The move hands over the request's contents, so anything that reads r, such as the
            // log line, has to come before this.
            host.preloadSong (std::move (r), duration);
        });
    });

    table.add ("CANCEL_PRELOAD", [&host] (const juce::var& m)
    {
        // Runs at once instead of queueing as a task. Without the flag the full cancelPreload is
        // chosen; the narrower call needs an explicit true.
        if ((bool) m.getProperty ("soloSiEsCacheOnly", false)) host.cancelarSoloElFondo();
        else host.cancelPreload();
    });

    table.add ("EVICT_PRELOADED", [&host] (const juce::var& m)
    {
        // The default applies only when the key is absent; a reason sent as empty text stays
        // empty.
        const auto reason = m.getProperty ("reason", "ts-request").toString();
        host.post ([&host, reason] { host.evictPreloaded (reason); });
    });

    table.add ("ACTIVATE_PRELOADED", [&host] (const juce::var& m)
    {
        host.post ([&host, copy = m.clone()] { host.activatePreloaded (copy); });
    });

    table.add ("SET_NEXT_PLAN", [&host] (const juce::var& m)
    {
        host.post ([&host, copy = m.clone()] { host.setNextPlan (copy); });
    });

    table.add ("PRESERVE_SESSION", [&host] (const juce::var&) { host.preserveSession(); });
    table.add ("RELEASE_SONG", [&host] (const juce::var&) { host.post ([&host] { host.releaseSong(); }); });
}
