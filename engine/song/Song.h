#pragma once

#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackGains.h"
#include "engine/click/CueAudioSource.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/BusLevels.h"
#include "engine/output/GroupBus.h"
#include "engine/output/MixerSources.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/output/MusicTransport.h"
#include "engine/output/ZeroLatencyResamplingSource.h"
#include "engine/waveform/CurrentWaveform.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace corvantix::song
{
/** The song as a part of the engine: its load and finalisation onto the group buses, its
    resets and teardown, and the song's shared state the other parts read (the track map, the
    mixer, the loader, the active song id, the song's tracks, sections, beat map and metre).
    It needs the graph it routes into and, as named calls, what the other parts do on a load or
    a reset; the mix of the song's tracks, click and guide, the group buses' levels and the
    song's settings. Message thread; the loader's finalizer is posted to it. */
class Song : public BusLevels
{
public:
    using TrackMap = corvantix::loading::MezcladorDePistas::TrackMap;
    struct TimeSignatureEntry { double time = 0; int numerator = 4, denominator = 4; };

    struct Needs
    {
        // The graph (bound before it is built: read only once a song loads).
        juce::AudioDeviceManager& devices;
        std::function<GroupBus* (const juce::String&)> groupBus;
        MusicTransport& transport;
        MetronomeAudioSource& metronome;
        std::function<CueAudioSource&()> guide;
        PositionableMixerSource& busMixer;
        PositionableMixerSource& songMixer;
        std::function<CosineSmoothedGainAudioSource*()> musicFader;
        std::function<ZeroLatencyResamplingSource*()> resampler;
        const std::atomic<double>& deviceRate;
        const std::atomic<double>& sessionRate;
        std::atomic<bool>& songLoaded;
        const std::atomic<double>& reSiembraEstimada;
        const std::function<juce::int64()>& availableMemory;
        // Out of the engine.
        std::function<void (const juce::String&)> debug;
        std::function<void (const juce::var&)> emit;
        std::function<bool()> hasListener;
        std::function<void (const juce::String&)> memoryBreadcrumb;
        // What the other parts do on a load.
        std::function<corvantix::waveform::CurrentWaveform&()> waveform;
        std::function<void (const juce::var&)> setMidiCues;
        std::function<void()> forgetFailedPadFiles;
        std::function<void (const juce::var& sections, double bpm, int numerator, int denominator)> guideForSong;
        /** A "LOAD_SONG" served whole from the stretch cache (false: the normal load follows). */
        std::function<bool (const juce::var& message)> activateFromStretchCache;
        /** "keepPreload": the parked next song, when it is another, stays through the load. */
        std::function<void (const juce::String& songId)> keepParkedSongThroughLoad;
        /** Tempo and key back to the song's own (its tempo when known) as its tracks land. */
        std::function<void (double loadBpm)> backToSongTempoAndKey;
        std::function<void (double rate)> setSessionSampleRate;
        std::function<double()> currentBpm;
        std::function<double()> originalBpm;
        std::function<bool()> followersRunning;
        std::function<bool()> activatingFromPreload;
        std::function<bool()> activationBodiesPending;
        std::function<bool()> installedFromStretchCache;
        // What the other parts do on a reset.
        std::function<void()> cancelStretchWork;
        std::function<void()> cancelCacheReading;
        std::function<void()> padsOnSongReset;
        std::function<void()> dropPreloadedOnReset;
        std::function<void()> gainTraceForgetTracks;
        /** The loop region is the song's: none of it stays armed for the next one. */
        std::function<void()> forgetLoopRegion;
        /** The click and the guide go quiet with the song that is dropped. */
        std::function<void()> followersQuiet;
        // The mix.
        MultiBusRouter& router;
        SmoothedGainAudioSource& clickStripGain;
        std::function<void()> bindGainTraces;
        std::function<void()> refreshAutomationSeeds;
        /** The count-in's click and voice levels of a recalculation, to the count source and its window. */
        std::function<void (float click, float voice)> countLevels;
        std::function<float()> countClickOverride;
        /** A click mute write (unmuting by hand inside an automation mute window dismisses it). */
        std::function<void (bool muted, bool fromUser)> clickMuteWritten;
        std::function<void (float gain)> padBusGain;
        /** The click bus level, which the count's clicks sound on too. */
        std::function<void (float gain)> clickBusGain;
        /** Gain changes ramp while the transport plays or a song from the stretch cache is installed. */
        std::function<bool()> rampsApply;
        std::function<juce::PropertiesFile*()> settingsFile;
        /** The next plan's keys of the transport snapshot. */
        std::function<void (juce::DynamicObject&)> nextPlanKeys;
        /** What the reset's waits line reports: a tempo render runs, the peaks are being made. */
        std::function<bool()> stretcherRunning;
        std::function<bool()> peaksRunning;
        /** A start held back for the live-stretched tracks: the snapshot counts it as playing. */
        std::function<bool()> startHeld;
    };
    explicit Song (Needs);

    /** Creates the loader and hands it the events and the finalizer (constructor, after the graph). */
    void createLoader();
    /** Engine teardown: frees the loader once its threads end. They are woken when told to end,
        so a thread that is not inside a read ends within milliseconds; the quit waits no longer
        than that, and a thread still in a read of a slow or stuck disk is left behind with the
        loader, which frees itself when it ends. */
    void releaseLoader() { corvantix::loading::SongLoader::release (std::move (loader), 50); }

    /** "LOAD_SONG" with its keys: tears the current song down and starts a ticketed load. */
    void loadSession (const juce::var& message);
    /** Makes the load in flight stale; its result is dropped when it arrives. */
    void cancelLoad();
    /** The loaded tracks onto their buses; a result of an older ticket is dropped. */
    void finalizeTrackLoad (std::shared_ptr<corvantix::loading::TrackLoadResult> result, int ticket);
    /** "TRANSPORT_SNAPSHOT": the song, the play head, the next plan and where the tracks' audio lives. */
    juce::var buildTransportSnapshot() const;
    /** Full teardown of the current song (the loader's workers are never waited for here). */
    void reset();
    /** The light teardown of an activation from the preload: what reset does to the song, without
        dropping the parked one. */
    void resetFast();
    /** Message thread, while the current song still plays: what the music chain needs for a
        song at songRate and takes long to build is built now, so the chain's prepare for that
        song only swaps it in. */
    void prepareRateAhead (double songRate);
    void teardownSong();
    /** Plays the loaded song from where the transport stands (false without a session). */
    bool startSongPlayback();
    void stopSongPlayback();
    /** Every compressed track holds its body (in memory or on disk): "bodyReady" of "SESSION_LOADED". */
    bool cuerposComprimidosPresentes() const;
    /** The bus stages hold a track's output until they have let go of it. */
    void unrouteAllTracks();

    static juce::String getGroupForInstrument (const juce::String& instrumentType,
                                               const std::map<juce::String, juce::String>& overrides);
    juce::String getGroupForInstrument (const juce::String& instrumentType) const
    { return getGroupForInstrument (instrumentType, instrumentGroupOverrides); }
    juce::var largosDePistasParaLaInterfaz (double rate, double ratio, double latencySec) const;

    //==== the metre and the beats, to the click and the guide ====
    bool setTimeSignature (int numerator, int denominator);
    void setTimeSignatureMap (const juce::var& map);
    /** The song's beat list [{"time", "beatNum"}] to the click, measured at songBpm; an
        empty or missing list puts the click on a constant tempo. Returns the beats handed over. */
    int entregarGolpesAlClickYALaGuia (const juce::var& beatMap, double songBpm);
    int getTimeSignatureNumerator() const noexcept { return metreNumerator; }
    int getTimeSignatureDenominator() const noexcept { return metreDenominator; }
    size_t getTimeSignatureMapSize() const noexcept { return timeSignatureMap.size(); }

    //==== the mix (SongMix.cpp) ====
    using GainRamps = corvantix::loading::GainRamps;
    void updateGains (GainRamps ramps = {});
    /** The count-in's click and voice levels of a recalculation, to the count source and its window. */
    void aplicarMezclaDeCuenta (const corvantix::loading::MezclaDeCuenta& mix);
    void setTrackVolume (const juce::String& id, float db);
    void setTrackMute (const juce::String& id, bool muted);
    void setTrackSolo (const juce::String& id, bool soloed);
    void setTrackFilters (const juce::String& id, float highpassHz, float lowpassHz);
    void setTrackReverb (const juce::String& id, float mix, float space);
    void setMetronomeMute (bool muted, bool fromUser);
    void setMetronomeSolo (bool soloed);
    void setCueMute (bool muted);
    void setCueSolo (bool soloed);
    void setClickVolumeDb (float db);
    void setGuideVolumeDb (float db);
    /** The click's accent, quarter, eighth and sixteenth layers (dB; at or below -60 is off). */
    void setMetronomeLayerVolumes (float accentDb, float quarterDb, float eighthDb, float sixteenthDb);
    void setNivelacionDeCancion (const juce::String& songId, float db);
    void setBusGainLinear (const juce::String& bus, float gain) override;
    float getBusGainLinear (const juce::String& bus) const override;
    bool isKnownBus (const juce::String& bus) const override { return getGroupBus (bus) != nullptr; }
    void setMasterVolumeDb (float db);
    /** "BATCH_MIX_STATE": the whole mix with one gain recalculation. */
    void batchMixState (const juce::var& message);

    //==== the song's settings (SongSettings.cpp) ====
    void setClickSourceInternal (bool internal);
    void setGuideSourceInternal (bool internal);
    void setCountInEnabled (bool enabled);
    bool isCountInEnabled() const noexcept { return countInEnabled; }
    void setSectionAnnounceFullBar (bool enabled);
    void setMusicFade (bool fadeOut, float seconds, bool deLaPersona);

    //==== the song's shared state ====
    bool isSessionReady() const noexcept { return sessionReady; }
    juce::String getActiveSongId() const { return activeSongId; }
    int getLoadTicket() const noexcept { return loader->getLoadTicket(); }
    const TrackMap& getTracks() const noexcept { return tracks; }
    TrackMap& getTracks() noexcept { return tracks; }
    corvantix::loading::MezcladorDePistas& getMixer() noexcept { return mezclador; }
    corvantix::loading::SongLoader& getSongLoader() noexcept { return *loader; }
    const std::unique_ptr<corvantix::loading::SongLoader>& loaderHolder() const noexcept { return loader; }

    // The fields the other parts read and write on a load, an activation or a change of tempo.
    std::map<juce::String, juce::String> instrumentGroupOverrides;
    std::map<juce::String, juce::String> trackGroups;
    juce::String activeSongId, currentSongIdForStretch;
    juce::var songTracks, songSections, songBeatmap, songMidiCues;
    double loadBpm = 0, loadStartMs = 0, preparedSessionRate = 0;
    int numBars = 800, sessionTicket = 0, resetGeneration = 0;
    bool skipPeaks = false, peaksSkipped = false, sessionReady = false;
    int metreNumerator = 4, metreDenominator = 4;
    std::vector<TimeSignatureEntry> timeSignatureMap;
    bool releaseAudioOffThread = false;   // the next teardown frees the 16-bit audio on its own thread
    bool countInEnabled = true, sectionAnnounceFullBar = false;
    bool clicCalladoPorElReinicio = false;

private:
    void prepareMusicChainForSession();
    void forEachStretchStage (const std::function<void (StretchAudioSource&)>& f) const;
    /** Both resets' start: the session stops, its id goes and the loads and stretches in flight
        go stale. Returns whether the transport was playing. */
    bool dropSession();
    GroupBus* getGroupBus (const juce::String& id) const { return needs.groupBus (id); }
    void sendDebugMessage (const juce::String& text) const { needs.debug (text); }

    Needs needs;
    TrackMap tracks;
    corvantix::loading::MezcladorDePistas mezclador { tracks };
    std::unique_ptr<corvantix::loading::SongLoader> loader;
    std::map<juce::String, float> busGains;
    std::pair<float, float> lastLoggedCountMix { -1.0f, -1.0f };
};
} // namespace corvantix::song
