#pragma once

#include "engine/click/CueAudioSource.h"
#include "engine/click/DeferredCueSetup.h"
#include "engine/click/EngineCounts.h"
#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackGains.h"
#include "engine/nextsong/BodyAndFillPhases.h"
#include "engine/nextsong/Preload.h"

#include <functional>
#include <memory>
#include <utility>

namespace corvantix::nextsong
{
/** "ACTIVATE_PRELOADED" and the plan's activation object (absent keys take their defaults). */
struct ActivationArgs
{
    juce::String songId, countInSectionKey;
    bool autoPlay = false, fastReset = false, countIn = false;
    double startPosition = -1.0, countInStartPosition = -1.0, countInBpm = -1.0;
    int countInNumerator = -1, countInDenominator = -1, countInBars = 2;
    double countInMusicLeadSec = 0.0;
    /** A count region: the song's own audio counts in, optionally spoken over. */
    bool countInRegion = false, regionVoiceInt = false;
    double regionStartPos = -1.0, regionEndPos = -1.0, regionVoiceDelaySec = 0.0, regionVoiceSpanSec = -1.0;
    /** The click and guide strip of the song, applied with no ramp (given with its click volume). */
    bool countStrip = false, countClickMuted = false, countGuideMuted = false, countClickSoloed = false, countGuideSoloed = false;
    double countClickVolumeDb = 0.0, countGuideVolumeDb = 0.0;
    /** The click's four layer levels (given with its accent level). */
    bool countClickLayers = false;
    double countAccentDb = 0.0, countQuarterDb = -3.0, countEighthDb = -60.0, countSixteenthDb = -60.0;
    juce::String countClickSound;
    /** Set only by an overlapping change: B's click and guide stand at its start, silent,
        until the count hands over and B's transport starts them. */
    bool holdFollowers = false;
    static ActivationArgs fromVar (const juce::var& args);
};

/** The parked song made the current one: the song's reset, the click and guide set up for it
    (or made ready for a count's hand-off), its tracks installed from the parked audio (heads
    promoted to compressed sources), its strip applied with no ramp, the body and fill phases
    started, then the count-in, the count region, the hold for an overlap's hand-off or the
    auto-play. It needs the parked session, the loader, the song's install, mix and metre calls,
    the transport's and the counts' calls and the click sections' and automation's states a
    mute or solo write is checked against. Message thread. */
class Activation
{
public:
    using Session = corvantix::loading::PreloadedSession;
    using MezcladorDePistas = corvantix::loading::MezcladorDePistas;

    struct Needs
    {
        Preload& preload;
        BodyAndFillPhases& fill;
        corvantix::loading::SongLoader& loader;
        std::function<CueAudioSource&()> guide;

        //==== the song ====
        std::function<void()> markAutomationStale;        // the new song's automation has not arrived yet
        /** What the music chain needs for the new song's rate and takes long to build, built
            while the outgoing song still plays. */
        std::function<void (double songRate)> prepareRateAhead;
        /** The outgoing song keeps sounding, from a part rendered ahead, while it is taken down
            and the new one built (false: nothing sounds to hold, or no block took the hold).
            With onlyToItsEnd only a hold already rendered to the song's end counts. */
        std::function<bool (bool onlyToItsEnd)> holdOutgoingSong;
        /** The new song's sources are read from the next block on. */
        std::function<void()> releaseOutgoingSong;
        std::function<void (bool fast)> resetSong;         // the teardown of an activation (fast: the light one)
        std::function<void (const juce::String&)> setActiveSongId;
        std::function<void()> clearTimeSignatureMap;
        std::function<std::pair<int, int>()> metre;
        std::function<bool (int numerator, int denominator)> setTimeSignature;
        std::function<int (const juce::var& beatMap, double originalBpm)> handBeatsToClickAndGuide;
        std::function<void (const juce::var& sections, double bpm)> setUpGuideForSong;
        /** The song's tempo, bars, peaks, lead pad and vars taken over from the session. */
        std::function<void (const Session&)> adoptSongDescription;
        /** The tempo an installed render already plays at (0: none). */
        std::function<void (double bpm)> setPreStretchedBpm;
        std::function<void (std::shared_ptr<corvantix::loading::TrackLoadResult>, int ticket)> finalizeTrackLoad;
        std::function<double()> currentBpm;
        std::function<int()> trackCount;

        //==== the mix ====
        std::function<MezcladorDePistas&()> mixer;
        std::function<void (float db)> setClickVolumeDb;
        std::function<void (bool muted, bool fromUser)> setMetronomeMute;
        std::function<void (bool soloed)> setMetronomeSolo;
        std::function<void (float db)> setGuideVolumeDb;
        std::function<void (bool muted)> setCueMute;
        std::function<void (bool soloed)> setCueSolo;
        std::function<void (float accentDb, float quarterDb, float eighthDb, float sixteenthDb)> setMetronomeLayerVolumes;
        std::function<void (const juce::String& sound)> setClickSound;
        std::function<void (corvantix::loading::GainRamps)> updateGains;

        //==== transport, counts and click sections ====
        std::function<bool()> isStandaloneCountActive;
        std::function<bool()> isCountSounding;
        std::function<bool()> isCountingIn;
        std::function<DeferredCueSetup&()> deferredCues;   // the click and guide taken on a count's hand-off
        std::function<void (double seconds)> setCountMusicLead;
        std::function<void()> clearClickMuteWindow;        // the click's automation mute window, reset
        std::function<void (const juce::String& key, bool value, bool countingIn, const std::map<juce::String, bool>& asserted)>
            noteMuteSoloForWindows;
        std::function<bool()> isClickSectionActive;
        std::function<const std::map<std::string, bool>&()> clickAssertions;
        /** Transport, click and guide stand at songSeconds, silent, for a count's hand-off to start them. */
        std::function<void (double songSeconds)> holdFollowersAt;
        std::function<void (const ActivationArgs&)> playWithCountIn;
        /** Plain play from startPosition (at full level from its first sample when asked). */
        std::function<void (double startPosition, bool wholeFromFirstSample)> playFrom;
        std::function<void (double songSeconds, bool fromUser)> setPosition;
        std::function<void (const CountRegionVoiceRequest&)> startCountRegionVoiceOverlay;

        std::function<void (const juce::String&)> debug;
        std::function<void (const juce::var&)> emit;
    };
    explicit Activation (Needs);

    /** The parked song becomes the current one (false, with "ACTIVATE_PRELOADED_FAILED", when
        the parked song is another or none); its remaining frames are filled in the background. */
    bool activatePreloaded (const ActivationArgs& args);
    void activatePreloadedFromArgs (const juce::var& args);

    /** While an activation installs its tracks (the install's "SESSION_LOADED" says so). */
    bool isActivatingFromPreload() const noexcept { return activatingFromPreload; }
    /** While an activation is finalised: some track's compressed body is still to be loaded. */
    bool areActivationBodiesPending() const noexcept { return activationBodiesPending; }

private:
    /** How an activation's tracks got their sources, for its summary line. */
    struct PromotionCount { int disk = 0, ram = 0, preserved = 0, ahead = 0, pcm = 0; juce::String firstPcm; };
    /** A head-only local FLAC track's head as a compressed source whose body is still to load
        (null when it plays as PCM: counted there, or logged when the head could not be promoted). */
    std::unique_ptr<CompressedTrackSource> promoteHead (const Session& session, const corvantix::loading::PreloadedTrack& track,
                                                        bool bodyOnDisk, PromotionCount& count);
    void notePromoted (const corvantix::loading::PreloadedTrack& track, const CompressedTrackSource& source);
    /** The activated song's click and guide strip, layers and timbre, in one recalculation with no ramp. */
    void applyActivationStrip (const ActivationArgs& args);
    /** The count region of an activation: the song starts at its start, the count spoken over it when asked. */
    void startActivationCountRegion (const ActivationArgs& args);
    /** A mute or solo write of the click or guide, checked against the click section's schedule. */
    void notarEscrituraDeMuteSolo (const juce::String& key, bool value);

    Needs needs;
    bool activatingFromPreload = false, activationBodiesPending = false;
};
} // namespace corvantix::nextsong
