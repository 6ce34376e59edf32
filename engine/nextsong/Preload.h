#pragma once

#include "engine/loading/Preloader.h"
#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackGains.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace corvantix::nextsong
{
/** The next song read ahead: admission of a preload request against the memory available
    (degraded to a 30 s head or skipped), the preloader, the parked session, its cancelling and
    eviction, parking the installed song ("PRESERVE_SESSION") and letting it go ("RELEASE_SONG"),
    the memory pressure warning and the probe that reports memory coming back.
    It needs the song loader (formats, memory probes, fill phases), the installed song's
    description and tracks, the song's reset and the event and log sinks. Message thread,
    except where marked. */
class Preload
{
public:
    using TrackMap = corvantix::loading::MezcladorDePistas::TrackMap;
    using Session = corvantix::loading::PreloadedSession;

    struct Needs
    {
        corvantix::loading::SongLoader& loader;
        const std::atomic<double>& deviceRate;
        std::function<double()> fillEstimateSec;       // the head fill's measured seconds
        std::function<bool()> isPlaying;               // preloader thread: the music plays
        std::function<double()> secondsToNextSong;     // preloader thread: until the plan's end (-1 when none)
        std::function<juce::int64()> availableMemory;  // bytes, -1 when not known
        std::function<bool()> hasMemoryProbe;          // some source of the memory available is set
        std::function<void()> launchVoices;            // the count voices load with the first song
        /** The installed song: its id (empty when none), its description into a session record
            and its tracks, whose audio a preserved session takes over. */
        std::function<juce::String()> installedSongId;
        std::function<void (Session&)> describeInstalledSong;
        std::function<TrackMap&()> installedTracks;
        std::function<juce::String()> activeSongId;
        std::function<void()> resetSong;               // the full teardown of the current song
        std::function<void (const juce::String&)> debug;
        std::function<void (const juce::var&)> emit;
        /** Any thread: emits on the message thread later; dropped once the engine is gone. */
        std::function<void (const juce::var&)> emitLater;
    };
    explicit Preload (Needs);

    /** "PRELOAD_SONG": admits the request and starts the preloader, pre-empting a running one. */
    void preloadSong (corvantix::loading::PreloadRequest request, double durationSec);
    void cancelPreload();
    /** Stops only a cache-only preload; the parked session stays. */
    void cancelarSoloElFondo();
    void evictPreloadedSession (const juce::String& reason);
    /** "PRESERVE_SESSION": the installed song becomes the parked next song, kept through the next
        reset; its chains keep reading the audio, which stays alive while either holds it. */
    void preserveActiveAsPreload();
    /** "RELEASE_SONG": the current song and the parked one are torn down; "SONG_RELEASED". */
    void releaseCurrentSong();
    /** The song's reset: the parked session goes unless it is kept for this one reset. */
    void dropPreloadedOnReset();
    /** The parked session stays through the next reset (a load that keeps it). */
    void keepThroughNextReset() noexcept { preservePreloadedSession = true; }

    std::shared_ptr<const Session> getPreloadedSession() const { return preloadedSession; }
    /** The parked session, writable for the change of song that uses it. */
    const std::shared_ptr<Session>& parkedSession() const noexcept { return preloadedSession; }
    /** The parked session handed over: nothing stays parked. */
    std::shared_ptr<Session> takeParkedSession() noexcept { return std::exchange (preloadedSession, nullptr); }
    bool isPreloading() const { return preloader != nullptr && preloader->isRunning(); }

    void maybeEmitMemoryPressureWarning (juce::int64 availableBytes, const juce::String& origin);
    /** The tick: "PRELOAD_MEMORY_RECOVERED" once the memory a skipped preload needed is back. */
    void pollMemRecovery();

    /** Teardown: joins the preloader's thread and workers; posted results are dropped. */
    void stopPreloader() { preloader.reset(); }

private:
    void finalizePreload (std::shared_ptr<Session> session);
    void armMemRecoveryProbe (juce::int64 neededBytes, juce::int64 reserveBytes);

    Needs needs;
    std::unique_ptr<corvantix::loading::Preloader> preloader;
    std::shared_ptr<Session> preloadedSession;
    std::shared_ptr<Session> keptFromActive;   // the installed song, once preserved
    bool preservePreloadedSession = false;
    juce::int64 lastMemoryPressureWarningMs = 0, memRecoveryWanted = 0, memRecoveryDeadlineMs = 0, lastMemRecoveryPollMs = 0;
};
} // namespace corvantix::nextsong
