#pragma once

#include "engine/waveform/CurrentWaveform.h"
#include "storage/bundle/AssetFolders.h"
#include "engine/DiagQueue.h"
#include "engine/health/EngineFigures.h"
#include "engine/health/EngineHealth.h"
#include "engine/automation/SongAutomation.h"
#include "engine/output/BusLevels.h"
#include "engine/KeepAliveOutputCallback.h"
#include "engine/click/ClickMuteWindows.h"
#include "engine/click/ClickSectionRunner.h"
#include "engine/click/CountInAudioSource.h"
#include "engine/click/CueAudioSource.h"
#include "engine/click/DeferredCueSetup.h"
#include "engine/click/EngineCounts.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/click/TransportJumps.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/loading/Preloader.h"
#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackGains.h"
#include "engine/import/Imports.h"
#include "engine/export/MixExport.h"
#include "engine/pads/Pads.h"
#include "engine/devices/DeviceListRescan.h"
#include "engine/devices/MidiDevices.h"
#include "engine/devices/OutputDevices.h"
#include "engine/diagnostics/AudioEventLog.h"
#include "engine/diagnostics/GainTrace.h"
#include "engine/output/CallbackTimer.h"
#include "engine/output/LecturaDeLaSalida.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/CountInHandoff.h"
#include "engine/output/GainTraceRing.h"
#include "engine/output/GroupBus.h"
#include "engine/output/MixerSources.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/output/MusicCrossfadeSource.h"
#include "engine/output/MusicTransport.h"
#include "engine/output/SplitRouterSource.h"
#include "engine/output/ZeroLatencyResamplingSource.h"
#include "engine/stretch/OfflineStretchJobs.h"
#include "engine/stretch/OriginalsReader.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "engine/transport/Transport.h"
#include "core/song/Automation.h"
#include "platform/sonda/TareaMedida.h"
#include "engine/voiceinput/VoiceInput.h"

#include <nlohmann/json.hpp>
#include "engine/stretch/CargaDesdeCacheThread.h"
#include "engine/stretch/StretchCacheActivation.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <thread>
#include <variant>

/** The playback engine. Built on the message thread without any device, so the main
    component can exist before audio does; initialise() opens the device later on the
    engine-start thread. Every event leaves through eventCallback as ("fromNative", message). */
class AudioEngine : private juce::Timer,
                    private EngineFigures,
                    private BusLevels
{
public:
    using EventCallback = std::function<void (const juce::String& eventId, const juce::var& message)>;

    AudioEngine();
    ~AudioEngine() override;

    //==== start-up (engine-start thread, once) ====
    /** Opens the saved setup or the defaults, registers the audio callback, posts the message
        thread's share (change listener, heartbeat, tick), sends the device list, sets the ready
        flag and emits "BACKEND_READY", then starts the background loader. Returns also when no
        device opens. */
    void initialise();
    bool isEngineReady() const noexcept { return engineReady.load (std::memory_order_acquire); }
    void emitBackendReady();

    /** Set by the owner right after construction; message thread. */
    EventCallback eventCallback;

    //==== debug and diagnostics ====
    /** Any thread but the audio thread: framework log, "DEBUG_LOG", and the audio event log when
        the text passes its filter. */
    void sendDebugMessage (const juce::String& text);
    /** Audio thread: queues a literal line; never blocks, never allocates. */
    void logDesdeHiloDeAudio (const char* literal) noexcept;
    void diagSegunElHilo (const corvantix::diag::EventoDeDiag& e);
    bool isAudioThread() const noexcept;

    juce::var construirBackendReady() const;
    static juce::var construirBackendReadySinMotor();
    static void agregarIdentidadDeLaCascara (juce::DynamicObject& message);
    static juce::String getEngineBuildStamp();

    /** Message thread: stops the transport and silences every source. */
    void fullReset();

    //==== pads (engine/pads), message thread ====
    /** The two pad slots, their cache and the pad bus ("pads" on the router). */
    corvantix::pads::Pads& getPads() noexcept { return *pads; }

    //==== the audio output: device actions, bus routing, list, settings file, watchdog, return ====
    corvantix::devices::OutputDevices& getOutputDevices() noexcept { return *outputDevices; }
    /** The device-list rescan for types that report no hot-plug. */
    corvantix::devices::DeviceListRescan& getDeviceListRescan() noexcept { return *deviceListRescan; }

    //==== the song's tracks onto the group buses (EngineRouting.cpp), message thread ====
    /** "SET_CHANNEL_OVERRIDES": instrument type to group; moves only the tracks whose bus changes. */
    void setChannelOverrides (const juce::var& overrides);

    //==== audio event log (engine/diagnostics/) ====
    /** "audio-events.log", its heartbeat, the sleep and wake notices and the memory events file. */
    AudioEventLog& getAudioLog() noexcept { return audioLog; }

    //==== MIDI ====
    corvantix::devices::MidiDevices& getMidiDevices() noexcept { return *midiDevices; }

    //==== graph ====
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    GroupBus* getGroupBus (const juce::String& id) const;
    MultiBusRouter& getRouter() noexcept { return router; }
    MusicTransport& getMasterTransport() noexcept { return masterTransport; }
    MetronomeAudioSource& getMetronome() noexcept { return metronome; }
    SmoothedGainAudioSource& getClickStripGain() noexcept { return clickStripGain; }
    /** Message thread: the rate of the song files; the resampler follows it. */
    void setSessionSampleRate (double rate);
    void recalcResamplerRatio (const juce::String& origin);
    double getDeviceSampleRate() const noexcept { return deviceSampleRate.load(); }
    std::atomic<bool>& songLoadedFlag() noexcept { return songLoaded; }

    //==== transport (engine/transport), message thread ====
    /** Play, pause, resume, stop and the seeks; the tick's boundary seek and jump notice. */
    corvantix::transport::Transport& getTransport() noexcept { return *transport; }
    const corvantix::transport::Transport& getTransport() const noexcept { return *transport; }
    int getCurrentSongMapIndex() const noexcept { return currentSongMapIndex; }

    //==== the spoken guide ====
    SpokenGuide& getSpokenGuide() noexcept { return spokenGuide; }
    /** The song's tempo pair and metre, as a loaded song gives them. */
    void setSongTiming (double current, double original, int numerator, int denominator);
    TransportJumps& getTransportJumps() noexcept { return *transportJumps; }
    int getTransportState() const noexcept { return transportState.load(); }
    const RouterEngineFlags& getRouterFlags() const noexcept { return routerFlags; }

    //==== click sections and the jump click (EngineClickSections.cpp), message thread ====
    /** The jump click: a click section held back until the jump's count (or a forced count-in) sounds. */
    struct ClicDelSalto { juce::String songId; ClickSectionStart start; };
    void startClickSection (const ClickSectionStart& request);
    void cancelClickSection();
    ClickSectionRunner& getClickSections() noexcept { return *clickSections; }
    void armarClicDelSalto (ClicDelSalto record);
    void desarmarClicDelSalto (const char* reason);
    bool arrancarClicDelSaltoSiLaCuentaSuena (const char* origin);
    bool isJumpClickArmed() const noexcept { return clicDelSaltoArmado; }
    /** Set while a jump's count sounds (the count jump's flag). */
    std::atomic<bool>& countJumpSoundingFlag() noexcept { return countJumpSounding; }

    //==== count jumps (EngineCountJumps.cpp), message thread ====
    /** "SET_COUNT_JUMP_TEMPO": the jump count's description, kept for a late count. */
    struct CountJumpTempo { double bpm = 0; int numerator = 0, denominator = 0; double truncateSec = 0; bool continueOverRegion = false;
                            juce::String sectionKey; int bars = 2; };
    void setCountJumpTempo (const CountJumpTempo& tempo);
    void primeCountJump (double bpm, int numerator, int denominator, double truncateSec, const juce::String& sectionKey, int bars);
    void setBoundaryCountJump (bool active);
    void updateCountJumpSeekTarget (double seconds);
    void armCountEndJump (double target, bool synthetic);
    /** A click on the waveform while a count sounds: cuts the jump's count and lands the music there. */
    void cortarCuentaDelSaltoPorClic (double seconds);
    bool isCountJumpPrimed() const noexcept { return countJumpPrimed.load(); }
    bool isCountJumpArmed() const noexcept { return countJumpArmed.load(); }
    juce::int64 getCountJumpLanding() const noexcept { return countJumpLanding.load(); }
    const CountJumpTempo& getCountJumpTempo() const noexcept { return countJumpTempo; }
    /** "SET_BOUNDARY_CLICK_MUTE": the music fades ahead of the next boundary jump and stays silent
        after it lands at the target (any landing when the target is negative), for a click section. */
    void setBoundaryClickMute (bool active, double targetSeconds);
    bool isBoundaryClickMuteArmed() const noexcept { return boundaryMuteArmed.load(); }
    double getBoundaryMuteLanding() const noexcept { return boundaryMuteLanding.load(); }

    //==== counts the engine starts by itself (engine/transport), message thread ====
    /** The count source, its voices, region and window, and the standalone and region counts. */
    corvantix::transport::Counts& getCounts() noexcept { return *counts; }
    const corvantix::transport::Counts& getCounts() const noexcept { return *counts; }
    ClickMuteWindows& getClickMuteWindows() noexcept { return clickMuteWindows; }

    /** How many 16 ms ticks have run (for tests and health reports). */
    juce::int64 getTickCount() const noexcept { return tickCount.load (std::memory_order_relaxed); }
    const KeepAliveOutputCallback& getOutputCallback() const noexcept { return outputCallback; }
    /** The noise floor also on the in-memory device, from its next start (tests of the floor). */
    void setRuidoDeFondoSiempre (bool on) noexcept { outputCallback.ruidoSiempre.store (on); }

    void setAvailableMemorySource (std::function<juce::int64()> source) { availableMemory = std::move (source); }
    /** Where the asset folders are looked for (before the engine starts): the front-end folder
        the program loads (its bundle folder by default) and where the development search starts
        (the program's folder by default). */
    void setFrontEndFolder (const juce::File& folder) { frontEndFolder = folder; }
    void setAssetSearchStart (const juce::File& folder) { assetSearchStart = folder; }
    /** An asset folder beside the front end ("clicks", the voice sets; see app/web/AssetFolders.h);
        bundle is set to the front-end folder its files are read through (empty: plain files). */
    juce::File findAssetDir (const juce::String& name, juce::File& bundle) const;
    /** True once the background loader has finished. */
    bool isBackgroundLoadDone() const noexcept { return backgroundLoadDone.load (std::memory_order_acquire); }

    // Written once by the background loader, read on the message thread.
    std::atomic<double> rellenoEstimadoSec { 2.0 };
    std::atomic<double> reSiembraEstimada { 0.25 };
    void cargarRellenoDeCabecitaPersistido();
    void cargarReSiembraPersistida();

    //==== body and fill phases of a song started from the preload (AudioEngineFillPhases.cpp) ====
    /** Message thread: hands the song's remaining work to the loader: bodies of streamed tracks
        into memory, then the frames after the head of head-only tracks. The jobs' tracks must be
        installed; a new load or reset stops the phases before they free them. */
    void startFillOnly (std::vector<corvantix::loading::FillJob> fills, std::vector<corvantix::loading::CuerpoJob> bodies,
                        const juce::String& songId, double audioLeadPadSec);
    /** Message thread: refines rellenoEstimadoSec with a measured phase and, when it changed,
        persists it in "relleno-cabecita" of the app data folder. */
    void registrarRellenoDeCabecita (double measuredSec);
    /** Any thread: posts "SESSION_BODY_READY" to the message thread; dropped once the engine is gone. */
    void emitirCuerpoListo (const juce::String& songId, int tracks, int requested, double wallMs);

    //==== the next song (AudioEnginePreload.cpp), message thread ====
    /** "PRELOAD_SONG": admits the request against the memory available (degrading it to a 30 s
        head or skipping it) and starts the preloader, pre-empting a running preload. */
    void preloadSong (corvantix::loading::PreloadRequest request, double durationSec);
    void cancelPreload();
    void cancelarSoloElFondo();
    void evictPreloadedSession (const juce::String& reason);
    std::shared_ptr<const corvantix::loading::PreloadedSession> getPreloadedSession() const { return preloadedSession; }
    bool isPreloading() const { return preloader != nullptr && preloader->isRunning(); }
    /** "PRESERVE_SESSION": the installed song becomes the parked next song, kept through the next
        reset; its chains keep reading the audio, which stays alive while either holds it. */
    void preserveActiveAsPreload();
    /** "RELEASE_SONG": the current song and the parked one are torn down; "SONG_RELEASED". */
    void releaseCurrentSong();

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
    /** The parked song becomes the current one (false, with "ACTIVATE_PRELOADED_FAILED", when
        the parked song is another or none); its remaining frames are filled in the background. */
    bool activatePreloaded (const ActivationArgs& args);
    void activatePreloadedFromArgs (const juce::var& args);
    /** "SET_NEXT_PLAN": STOP, AUTO or AUTOLINK arm the plan; anything else disarms it. */
    void setNextPlan (const juce::var& plan);
    void executeNextPlanAdvance (double atSec);
    void emitEngineAdvanceResult (const juce::String& result, const juce::String& songId, double atSec);

    //==== imports (engine/import), message thread ====
    corvantix::import::Imports& getImports() noexcept { return *imports; }

    //==== mix export (engine/export; the engine's side in AudioEngineExport.cpp), message thread ====
    corvantix::mixexport::MixExport& getMixExport() noexcept { return mixExport; }
    //==== song-to-song overlap (EngineOverlap.cpp), message thread ====
    /** "SCHEDULE_OVERLAP_TRANSITION": B starts at startPosition once A nears songEndTime. */
    void scheduleOverlapTransition (const juce::String& songId, double startPosition, double songEndTime, bool fadeIn,
                                    double fadeDuration, bool startImmediately);
    /** B's count region [startSec, endSec) of its own time line laid over A after delaySec:
        music, click and guide; with drives the end of the music starts B. */
    void startCountOverlay (double startSec, double endSec, bool drives, double delaySec, bool suppressClick, bool suppressVoice);
    void cancelOverlapTransition();
    /** "UPDATE_LIVE_BEATMAP": the click, the guide and the engine's copy of the beat map. */
    void updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums);
    void applyDeferredCueSetup();
    /** "TRANSICION_TARDE": the change came lateMs after A's end. */
    void avisarTransicionTarde (const juce::String& songId, double lateMs);
    void dumpOverlapAudioState (const juce::String& label);
    /** Releases B's track sources opened ahead of the change; the parked song stays. */
    void soltarLoArmadoAntes (const char* reason);
    bool isTransitionInProgress() const noexcept { return transitionInProgress; }
    const juce::String& getScheduledTransitionSongId() const noexcept { return transitionSongId; }
    const OverlaySampleSource& getCountOverlaySource() const noexcept { return countOverlay; }

    //==== the voice commands' microphone (engine/voiceinput), message thread ====
    corvantix::voiceinput::VoiceInput& getVoiceInput() noexcept { return vozDeEntrada; }

    static constexpr int tickPeriodMs = 16;

private:
    class DeviceManager : public juce::AudioDeviceManager
    {
    public:
        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;
    };

    void buildGraph();
    void timerCallback() override;       // the 16 ms tick, message thread (EngineTick.cpp)
    void playbackReport();               // second half of the tick (PlaybackReport.cpp)
    void emit (const juce::var& message);
    void startOnMessageThread();
    void runBackgroundLoader();
    void drenarLogsDeAudio();
    bool tomarLaFrecuenciaDeLaSalida (double rate, const juce::String& origin);
    juce::String estadoDelTransporte (bool withSong) const;
    double secondsSinceStart() const;
    void startupStep (const juce::String& text) const;

    //==== devices ====
    DeviceManager deviceManager;
    corvantix::voiceinput::VoiceInput vozDeEntrada { { [this] (const juce::String& line) { sendDebugMessage (line); },
                                                       [this] (const juce::var& m) { emit (m); },
                                                       [this] { return outputDevices != nullptr ? outputDevices->getSettingsFile() : nullptr; } } };
    juce::AudioFormatManager formatManager;
    juce::String vozEntrada;
    CallbackTimer latidoDelRegistro;
    /** The engine's side of the output's needs: the transport and the rate follow. */
    class DeviceAccess;
    struct DeviceAccessDeleter { void operator() (DeviceAccess*) const noexcept; };
    void buildDevices();   // constructor, first
    std::unique_ptr<DeviceAccess, DeviceAccessDeleter> deviceAccess;
    std::unique_ptr<corvantix::devices::OutputDevices> outputDevices;
    std::unique_ptr<corvantix::devices::DeviceListRescan> deviceListRescan;

    // Set by the mix export while it holds the output: the watchdog and the device actions wait.
    std::atomic<bool> exportRetieneLaSalida { false };
    // Set by the mix export for its render: no running report (nor what the report drives: the
    // song automation, boundary seeks, song advance), and seeks move the music alone, the export
    // placing the click and the guide itself.
    std::atomic<bool> suprimirPlaybackUpdate { false }, retenerSeeksDelExport { false };

    //==== health and diagnostics (engine/health/), message thread ====
public:
    /** The stream-health line, the CPU verdicts and the message-thread gap probe. */
    EngineHealth& getHealth() noexcept { return health; }
    const EngineHealth& getHealth() const noexcept { return health; }
    /** The memory and bus figures the metrics snapshot lists (EngineReports.cpp). */
    const EngineFigures& getFigures() const noexcept { return *this; }
    /** "DUMP_NATIVE_STATE": a best-effort picture of the engine (EngineReports.cpp). */
    juce::var dumpStateAsJson() const;
private:
    MemoryBreakdown memoryBreakdown() const override;
    std::vector<std::pair<juce::String, float>> bpmRatiosByBus() const override;

    //==== song automation and the stem gain schedule (engine/automation/), message thread ====
public:
    SongAutomation& getAutomation() noexcept { return automation; }
    const SongAutomation& getAutomation() const noexcept { return automation; }
private:
    // Reads the mixer, the graph and the song's tempo declared elsewhere in the engine; the click
    // sections (built later) hold its click-section side, so it is destroyed after them.
    SongAutomation automation { { mezclador, tracks, router, *this, masterTransport, metronome, clickStripGain,
                                  [this]() -> SmoothedGainAudioSource& { return spokenGuide.stripGain(); },
                                  clickMuteWindows, clickSections, sessionSampleRate, currentBpm, originalBpm, stretchDelaySec,
                                  audioPosition, currentSongMapIndex,
                                  [this] (corvantix::loading::GainRamps r) { updateGains (r); },
                                  [this] { return mixExport.isBusy(); },
                                  [this] { return eventCallback != nullptr; },
                                  [this] (const juce::String& t) { sendDebugMessage (t); } } };

    //==== graph: buses -> music chain -> transport -> router -> player ====
    std::map<juce::String, std::unique_ptr<GroupBus>> groupBuses;
    PositionableMixerSource busMixer;
    std::unique_ptr<MusicCrossfadeSource> musicCrossfade;
    corvantix::audio::EstadisticasDelCruce crossfadeStats; // written: audio (crossfade), read: audio (boundary detector), tick
    std::unique_ptr<CosineSmoothedGainAudioSource> musicFader;
    PositionableMixerSource songMixer;
    std::unique_ptr<SplitRouterSource> splitRouter;
    std::unique_ptr<ZeroLatencyResamplingSource> masterResampler;
    MusicTransport masterTransport;
    MetronomeAudioSource metronome;
    // The click's own level (volume, mute, solo), then its bus level, then its meter.
    SmoothedGainAudioSource clickStripGain { &metronome };
    SmoothedGainAudioSource clickBusGain { &clickStripGain };
    SimpleTapAudioSource metronomeTap { &clickBusGain };
    float clickBusMirrorGain = 1.0f;
    std::pair<float, float> lastLoggedCountMix { -1.0f, -1.0f };
    CountInHandoff countInHandoff;
    RouterEngineFlags routerFlags;
    MultiBusRouter router;
    juce::AudioSourcePlayer sourcePlayer;
    KeepAliveOutputCallback outputCallback { sourcePlayer };
    std::atomic<bool> songLoaded { false };
    std::atomic<double> deviceSampleRate { 44100.0 }, sessionSampleRate { 44100.0 };
    double originalBpm = 120.0, currentBpm = 120.0;
    std::atomic<int> transportState { 0 };

    //==== transport, counts and jumps ====
    void buildCountAndJumps();
    void buildTransport();   // constructor, before anything can play or seek
    std::unique_ptr<corvantix::transport::Counts> counts;
    std::unique_ptr<LoopRegionSource> loopRegion;
    std::unique_ptr<TransportJumps> transportJumps;
    int currentSongMapIndex = -1;
    ClickMuteWindows clickMuteWindows { &metronome, [this] (const juce::String& t) { sendDebugMessage (t); } };
    std::unique_ptr<corvantix::transport::Transport> transport;

    //==== click sections ====
    void buildClickSections();
    void arrancarClicDelSalto (const ClicDelSalto& record, const char* origin);
    void clickSectionTick();
    std::unique_ptr<ClickSectionRunner> clickSections;
    // Message thread: an export's click box runs on the runner; the page, the set list's plan and
    // an armed jump click know nothing of it.
    bool recuadroDelExport = false;
    ClicDelSalto clicDelSalto;
    bool clicDelSaltoArmado = false;
    std::atomic<bool> countJumpSounding { false };
    // count jumps: the flags the seek handler and the count's hand-off read and write on the audio thread
    void countJumpAtBoundary (juce::int64 landing) noexcept;   // audio thread
    // the music's mute at a boundary jump into a click section (EngineBoundaryMute.cpp)
    void boundaryMuteAtJump (juce::int64 p, double rate) noexcept;   // audio thread
    void preJumpFade (double secondsLeft) noexcept;                 // audio thread
    std::atomic<bool> boundaryMuteArmed { false };
    std::atomic<double> boundaryMuteTarget { -1.0 }, boundaryMuteLanding { -1.0 };
    std::atomic<juce::int64> boundaryMuteOutputSample { -1 };
    bool landCountJump() noexcept;                              // audio thread: true when it was a jump's count
    void countJumpTick();
    void clearCountJumpState();
    CountJumpTempo countJumpTempo;
    std::atomic<bool> countJumpArmed { false }, countJumpPrimed { false }, countJumpFallback { false }, countJumpLanded { false };
    std::atomic<bool> countJumpContinues { false }, countJumpRewound { false };   // the count continues over the region
    std::atomic<double> countJumpFront { 0.0 };                                   // its synthetic front, seconds
    std::atomic<juce::int64> countJumpLanding { -1 };
    double countJumpLandingSec = -1.0;
    bool countEndJumpArmed = false, countEndJumpSynthetic = true;
    double countEndJumpTarget = -1.0;
    juce::int64 clickWindowIteration = -1;

    //==== the spoken guide, its "cueTap" wired into the graph by buildGuide (EngineGuide.cpp) ====
    // The lifetime token comes first: the guide's voice loader takes it at construction.
    std::shared_ptr<std::atomic<bool>> motorVivo = std::make_shared<std::atomic<bool>> (true);
    void buildGuide();
    SpokenGuide spokenGuide { { formatManager,
                                [this] (const juce::String& name, juce::File& base) { return findAssetDir (name, base); },
                                motorVivo,
                                [this] (const juce::String& line) { sendDebugMessage (line); },
                                [this] (CountVoiceTable voices) { counts->setCountVoices (std::move (voices)); } } };
    // The engine's other sections reach the guide's source and strip level through these.
    CueAudioSource& cueGuide { spokenGuide.source() };
    SmoothedGainAudioSource& cueStripGain { spokenGuide.stripGain() };

    //==============================================================================
    //==== the song: load, finalisation, resets, mix, settings and gain trace ====
    // (AudioEngineSongLoad.cpp, AudioEngineGains.cpp, AudioEngineSongSettings.cpp,
    //  AudioEngineGainTrace.cpp). Message thread unless said otherwise.
public:
    using TrackMap = corvantix::loading::MezcladorDePistas::TrackMap;
    using GainRamps = corvantix::loading::GainRamps;

    /** "LOAD_SONG" with its keys: tears the current song down and starts a ticketed load. */
    void loadSession (const juce::var& message);
    /** A "LOAD_SONG" at another tempo or key served whole from the stretch cache (false, with
        nothing changed, when some track has no valid render: the normal load follows). */
    bool activateFromStretchCache (const juce::var& message);
    /** Makes the load in flight stale; its result is dropped when it arrives. */
    void cancelLoad();
    /** Full teardown of the current song (the loader's workers are never waited for here). */
    void reset();
    /** Plays the loaded song from where the transport stands (false without a session). */
    bool startSongPlayback();
    void stopSongPlayback();

    static juce::String getGroupForInstrument (const juce::String& instrumentType,
                                               const std::map<juce::String, juce::String>& overrides);
    juce::String getGroupForInstrument (const juce::String& instrumentType) const
    { return getGroupForInstrument (instrumentType, instrumentGroupOverrides); }
    juce::var largosDePistasParaLaInterfaz (double rate, double ratio, double latencySec) const;
    bool isSessionReady() const noexcept { return sessionReady; }
    juce::String getActiveSongId() const { return activeSongId; }
    int getLoadTicket() const noexcept { return songLoader->getLoadTicket(); }
    const TrackMap& getTracks() const noexcept { return tracks; }
    corvantix::loading::SongLoader& getSongLoader() noexcept { return *songLoader; }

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
    corvantix::loading::MezcladorDePistas& getMixer() noexcept { return mezclador; }

    bool setTimeSignature (int numerator, int denominator);
    void setTimeSignatureMap (const juce::var& map);
    /** The song's beat list [{"time", "beatNum"}] to the click, measured at originalBpm; an
        empty or missing list puts the click on a constant tempo. Returns the beats handed over. */
    int entregarGolpesAlClickYALaGuia (const juce::var& beatMap, double originalBpm);
    /** The playback tempo (ignored when not above 0, while the transport plays or while a
        pre-stretched song is installed): the click and the guide follow it and the stretchers
        get its ratio to the song's own tempo. */
    void setBpm (double bpm);
    /** Real-time transposition of the buses that follow the song's key (the others get 0);
        ignored while the transport plays. */
    void setPitch (float semitones);
    double getCurrentBpm() const noexcept { return currentBpm; }
    double getOriginalBpm() const noexcept { return originalBpm; }
    /** The song position, the transport's read position (seconds) and the tempo ratio as the last tick left them. */
    double getAudioPosition() const noexcept { return audioPosition; }
    double getTransportTime() const noexcept { return transportTime; }
    double getTempoRatio() const noexcept { return tempoRatio; }
    /** A silent redundancy standby: the output ramps to nothing and no MIDI cue leaves. Message thread. */
    void setStandbySilence (bool silenced);
    bool isStandbySilenced() const noexcept { return standbySilence.load(); }
    int getTimeSignatureNumerator() const noexcept { return metreNumerator; }
    int getTimeSignatureDenominator() const noexcept { return metreDenominator; }
    size_t getTimeSignatureMapSize() const noexcept { return timeSignatureMap.size(); }
    void setClickSourceInternal (bool internal);
    void setGuideSourceInternal (bool internal);
    void setCountInEnabled (bool enabled);
    bool isCountInEnabled() const noexcept { return countInEnabled; }
    void setSectionAnnounceFullBar (bool enabled);
    void setMusicFade (bool fadeOut, float seconds, bool deLaPersona);
    juce::var buildTransportSnapshot() const;

    //==== tempo and key of the song (AudioEngineStretch.cpp), message thread ====
    /** "APPLY_STRETCH": renders every track at bpm and semitones into the stretch cache and
        installs it; the song's own tempo and no transposition returns to the original audio.
        Answers only with events. */
    void startOfflineStretch (double bpm, float semitones, juce::uint32 jobNumber);
    /** "ESTIRAR_EN_VIVO" on the loaded practice song: speed and key while it plays, stretched in
        real time only on the tracks that need it. */
    void fijarEstiradoEnVivoDePractica (const juce::String& songId, double speed, float semitones);
    /** Whether a track follows transpositions (force) or keeps the pitch its type gives it. */
    void setTrackTransposeOverride (const juce::String& trackId, bool force);
    bool isPracticeStretchActive() const noexcept { return practiceStretch; }
    bool isPreStretched() const noexcept { return preStretched; }
    bool isStretchInProgress() const noexcept { return stretchInProgress; }

    /** "SET_GAIN_TRACE" / "DUMP_GAIN_TRACE": the stages' gains on their samples (engine/diagnostics/). */
    GainTrace& getGainTrace() noexcept { return gainTrace; }

private:
    struct TimeSignatureEntry { double time = 0; int numerator = 4, denominator = 4; };

    void initSongLoading();      // constructor
    void finalizeTrackLoad (std::shared_ptr<corvantix::loading::TrackLoadResult> result, int ticket);
    void prepareMusicChainForSession();
    /** Every compressed track holds its body (in memory or on disk): "bodyReady" of "SESSION_LOADED". */
    bool cuerposComprimidosPresentes() const;
    void teardownSong();
    /** The light teardown of an activation from the preload: what reset does to the song, without
        dropping the parked one. */
    void resetFast();
    bool releaseAudioOffThread = false;   // the next teardown frees the 16-bit audio on its own thread
    /** The bus stages hold a track's output until they have let go of it. */
    void unrouteAllTracks();

    TrackMap tracks;
    corvantix::loading::MezcladorDePistas mezclador { tracks };
    std::unique_ptr<corvantix::loading::SongLoader> songLoader;
    std::map<juce::String, juce::String> instrumentGroupOverrides;
    std::map<juce::String, juce::String> trackGroups;
    std::map<juce::String, float> busGains;
    juce::String activeSongId, currentSongIdForStretch;
    juce::var songTracks, songSections, songBeatmap, songMidiCues;
    double loadBpm = 0, loadStartMs = 0, preparedSessionRate = 0;
    int numBars = 800, sessionTicket = 0, resetGeneration = 0;
    bool skipPeaks = false, peaksSkipped = false, sessionReady = false;
    int metreNumerator = 4, metreDenominator = 4;
    std::vector<TimeSignatureEntry> timeSignatureMap;
    bool countInEnabled = true, sectionAnnounceFullBar = false;
    GainTrace gainTrace { { deviceManager, router, clickStripGain, tracks, deviceSampleRate, sessionSampleRate,
                            [this] (const juce::String& t) { sendDebugMessage (t); },
                            [this] (const juce::var& m) { if (eventCallback) emit (m); } } };
    bool clicCalladoPorElReinicio = false;
    //==============================================================================

    //==== a song from the stretch cache (AudioEngineCacheActivation.cpp) ====
    struct CacheActivation
    {
        juce::String songId;
        double songBpm = 120.0, targetBpm = 120.0;
        float semitones = 0.0f;
        double sampleRate = 44100.0;
        juce::var request;
        std::vector<corvantix::stretch::CacheEntry> entries;
    };
    void installFromStretchCache (const CacheActivation& job, corvantix::stretch::CargaDesdeCacheThread::Results streams, int ticket);
    /** "CargaDesdeCache" thread: one track's stream, a compressed source over its render when it
        can be built (as a normal load does), else its decoded audio; null when it cannot be read. */
    std::unique_ptr<TrackStream> prepararPistaDesdeCache (const corvantix::stretch::CacheEntry& entry, double bpmRatio,
                                                          const std::vector<double>& residentStarts, double firstSectionStart,
                                                          corvantix::loading::ParametrosDeCarga& params);
    /** The installed audio already plays at bpm: the click and guide follow, the buses do not stretch. */
    void adoptPreStretchedTempo (double bpm);
    std::unique_ptr<corvantix::stretch::CargaDesdeCacheThread> cargaDesdeCache;   // created on first use
    std::shared_ptr<corvantix::loading::ParametrosDeCarga> cacheLoadParams;       // the admitted cache load's
    double cacheActivationBpm = 0.0;   // set while a pre-stretched song is installed
    // While a song from the stretch cache is being decided or installed, gain changes ramp even
    // with the transport stopped. Message thread.
    bool activacionEnCurso = false;

    //==== tempo and key (AudioEngineStretch.cpp) ====
    void rejectStretch (const juce::String& reason, double bpm, float semitones);
    void finalizeStretch (std::unique_ptr<corvantix::stretch::StretchJobResult> result);
    void returnToOriginal (double bpm, float semitones);
    void completeReturnToOriginal (corvantix::stretch::OriginalsReader::Originals originals);
    /** One track onto a job's result (16-bit, float or a compressed source over its file). */
    bool swapInStretched (const juce::String& id, corvantix::stretch::StretchTrackResult& r, bool compressedSession, double ratio);
    /** A trickle job's task: one track installed from its cache file. */
    void installStretchedOne (corvantix::stretch::StretchTrackResult& r, int ticket);
    /** After the sources changed: bypasses the bus stages, moves the tempo to bpm, re-arms the
        loop and keeps the song moment (song seconds taken before the change). */
    void applyTempoKeepingMoment (double moment, double bpm, bool preStretchedNow, const juce::String& reason);
    /** Puts each bus's real-time stretch stage in the path when its tempo or key differs from the
        song's own, out of it otherwise, and keeps the song's moment under the play head. */
    void applyLiveTempoAndKey (double moment);
    void reapplyLoopAndBoundaryForStftChange();
    /** "[STRETCH-DIAG] " lines describing every bus and track; changes nothing. */
    void logStretchDiagSnapshot (const juce::String& tag, double bpm, float semitones, bool isReturn);
    std::unique_ptr<CompressedTrackSource> compressedSourceOver (const juce::File& file, bool leadPad, double ratio, juce::String& summary);
    PositionableMixerSource* busMixerOf (const juce::String& trackId) const;
    double leadPadOfSong() const;
    /** A track's original file read whole on the message thread (the fallbacks), or empty. */
    corvantix::stretch::OriginalsReader::Original readOriginalNow (const juce::String& url);
    /** Tracks whose audio is still being decoded (a source swap would free it under the writer). */
    bool tracksStillLoading() const;
    void agendarEstiradoEnVivoDePractica (const juce::String& songId, double speed, float semitones);
    /** "[PRACTICA-VIVO] resumen " of the real-time tracks (their silent frames so far). */
    void registrarElResumenDelEstiradoEnVivo (const char* reason);
    /** Before the play head jumps to target (transport samples) while playing: every real-time
        track readies its standby stream there, waited for up to 250 ms, so the jump lands on audio. */
    void prepararAterrizajesEnVivo (juce::int64 target);
    /** The armed loop's start told to every real-time track, which keeps audio from it ready (tick). */
    void avisarLoopALaPracticaEnVivo();
    struct PracticeRetry { juce::String songId; double speed = 1.0; float semitones = 0; bool scheduled = false; int attempts = 0; };
    PracticeRetry practiceRetry;
    double runningJobRatio = 1.0;
    void sendStretchComplete (const juce::String& songId, juce::uint32 jobNumber);
    /** Reset: stops a job or reading in flight and answers the front end for it. */
    void cancelStretchWork();
    std::unique_ptr<corvantix::stretch::OfflineStretchJobs> stretchJobs;
    std::unique_ptr<corvantix::stretch::OriginalsReader> originalsReader;
    std::shared_ptr<corvantix::stretch::PracticeStretchWorkers> practiceWorkers;
    bool practiceStretch = false;
    double practiceSpeed = 1.0;
    float practiceSemitones = 0.0f;
    bool preStretched = false, stretchInProgress = false, returnInProgress = false;
    juce::uint32 runningStretchJob = 0, lastStretchRequest = 0;
    int stretchTurn = 0;
    float targetSemitones = 0.0f;
    float liveSemitones = 0.0f;   // the real-time transposition SET_PITCH asked for
    //==== the next song ====
    void initPreloading();
    void finalizePreload (std::shared_ptr<corvantix::loading::PreloadedSession> session);
    void dropPreloadedOnReset();
    void maybeEmitMemoryPressureWarning (juce::int64 availableBytes, const juce::String& origin);
    void armMemRecoveryProbe (juce::int64 neededBytes, juce::int64 reserveBytes);
    void pollMemRecovery();
    juce::int64 availableMemoryNow() const;
    std::unique_ptr<corvantix::loading::Preloader> preloader;
    std::shared_ptr<corvantix::loading::PreloadedSession> preloadedSession;
    std::shared_ptr<corvantix::loading::PreloadedSession> keptFromActive;   // the installed song, once preserved
    bool preservePreloadedSession = false;
    juce::int64 lastMemoryPressureWarningMs = 0, memRecoveryWanted = 0, memRecoveryDeadlineMs = 0, lastMemRecoveryPollMs = 0;

    struct NextPlanData
    {
        bool armed = false, fired = false, continuePad = false;
        juce::String forSongId, kind, nextSongId, finPorClic;
        double endSec = 0.0;
        juce::var activate;
    };
    /** The tick: fires the armed plan when it is due (true when it fired). */
    bool checkNextPlan (double positionSec, bool songEnded);
    NextPlanData nextPlan;
    bool clickEndReached = false, activatingFromPreload = false, playDuringClickSection = false;
    /** While an activation is finalised: some track's compressed body is still to be loaded. */
    bool activationBodiesPending = false;
    /** How an activation's tracks got their sources, for its summary line. */
    struct PromotionCount { int disk = 0, ram = 0, preserved = 0, ahead = 0, pcm = 0; juce::String firstPcm; };
    /** A head-only local FLAC track's head as a compressed source whose body is still to load
        (null when it plays as PCM: counted there, or logged when the head could not be promoted). */
    std::unique_ptr<CompressedTrackSource> promoteHead (const corvantix::loading::PreloadedSession& session,
                                                        const corvantix::loading::PreloadedTrack& track, bool bodyOnDisk, PromotionCount& count);
    void notePromoted (const corvantix::loading::PreloadedTrack& track, const CompressedTrackSource& source);
    /** The activated song's click and guide strip, layers and timbre, in one recalculation with no ramp. */
    void applyActivationStrip (const ActivationArgs& args);
    /** The count region of an activation: the song starts at its start, the count spoken over it when asked. */
    void startActivationCountRegion (const ActivationArgs& args);
    /** A mute or solo write of the click or guide, checked against the click section's schedule. */
    void notarEscrituraDeMuteSolo (const juce::String& key, bool value);
    /** Message thread: a click section's start or completion, for the plan that ends with one. */
    void noteClickSectionEvent (const juce::var& event);
    /** Seconds until the armed plan's end while the song plays (-1 when none); the preloader reads it. */
    std::atomic<double> nextSongDueInSec { -1.0 };
    juce::String lastAdvanceResult, lastAdvanceSongId;
    double lastAdvanceAtSec = 0.0;

    //==== song-to-song overlap ====
    void buildOverlap();
    void armarLaSiguienteAntes (const juce::String& songId);
    void overlapTick();
    void fireOverlapTransition (double positionSec);
    void startIncomingSong();
    void onOverlapAutoStart() noexcept;   // audio thread
    // The router reads them as direct sources: B's music, click track and guide track.
    OverlaySampleSource countOverlay, countOverlayClick, countOverlayGuide;
    juce::String transitionSongId;
    double transitionStartPosition = 0.0, transitionEndTime = 0.0, transitionFadeDuration = 5.0;
    bool transitionFadeIn = false, transitionStartImmediately = false, transitionFired = false, transitionInProgress = false;
    bool overlapFadeCopy = false;
    DeferredCueSetup deferredCues;   // the next song's click and guide, taken on the count's hand-off
    double overlapFadeSecCopy = 5.0, overlapFlagSetMs = 0.0, postStartDumpAtMs = 0.0;
    std::atomic<double> overlapCbEnterMs { 0.0 }, overlapTransStartMs { 0.0 };

    //==== threads and lifetime ====
    std::thread backgroundLoaderThread;
    std::atomic<bool> backgroundLoadDone { false };
    std::atomic<bool> engineReady { false };
    double startMs = 0;
    juce::File frontEndFolder { corvantix_bundle::carpetaDelFrontend() }, assetSearchStart { corvantix_bundle::carpetaDelPrograma() };

    //==== diagnostics ====
    corvantix::diag::ColaDeEventos<corvantix::diag::EventoDeDiag, 128> diagQueue;
    corvantix::diag::ColaDeEventos<corvantix::audio::DiagDelRouter, 64> routerDiagQueue;

    //==== tick state ====
    std::atomic<juce::int64> tickCount { 0 };
    bool audioActive = false;
    double tempoRatio = 1.0, stretchDelaySec = 0.0;
    juce::uint32 previousTickMs = 0, lastStallMs = 0;

    //==== playback report state ====
    double audioPosition = 0, transportTime = 0;
    std::atomic<bool> standbySilence { false };
    bool wasPlaying = false;
    juce::int64 lastPlayingSamplePos = -1;
    bool previousReportPlaying = false;
    double lastSentTime = -1.0;
    int skippedReports = 0;

    //==== audio event log: any thread's debug line may reach it ====
    AudioEventLog audioLog { { deviceManager, outputCallback, [this] { return outputDevices != nullptr && outputDevices->isOutputLost(); }, masterTransport, sessionSampleRate, musicFader, router,
                               motorVivo, [this] (const juce::String& t) { sendDebugMessage (t); } } };

    //==== MIDI ====
    void buildMidi();   // constructor
    std::unique_ptr<corvantix::devices::MidiDevices> midiDevices;

    std::function<juce::int64()> availableMemory;

    //==== the current song's waveform (engine/waveform), message thread ====
public:
    corvantix::waveform::CurrentWaveform& getWaveform() noexcept { return *waveform; }
private:
    // Last members: their runs stop before anything they report through is gone.
    std::unique_ptr<corvantix::waveform::CurrentWaveform> waveform;

    //==== imports: destroyed first of the members, its workers stopped and waited for ====
    std::unique_ptr<corvantix::import::Imports> imports;
    //==== mix export: the part goes before the access it uses ====
    class ExportAccess;
    struct ExportAccessDeleter { void operator() (ExportAccess*) const noexcept; };
    std::unique_ptr<ExportAccess, ExportAccessDeleter> exportAccess;
    corvantix::mixexport::ExportEngine& buildExportAccess();
    corvantix::mixexport::MixExport mixExport { { buildExportAccess() } };
    std::unique_ptr<corvantix::pads::Pads> pads;
    // Reads the graph, the song's tracks and loader and the pads above: goes before them.
    EngineHealth health { { deviceManager, router, masterTransport, metronome, cueGuide, tracks, songLoader, pads, loopRegion,
                            deviceSampleRate, reSiembraEstimada, [this] (const juce::String& t) { sendDebugMessage (t); } } };
    juce::WeakReference<AudioEngine>::Master masterReference;
    friend class juce::WeakReference<AudioEngine>;
    JUCE_DECLARE_NON_COPYABLE (AudioEngine)
};
