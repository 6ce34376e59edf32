#pragma once

#include "engine/devices/EngineDeviceManager.h"
#include "engine/diagnostics/EngineLog.h"
#include "engine/health/AvailableMemory.h"
#include "engine/health/EngineFigures.h"
#include "engine/EngineTickState.h"
#include "engine/loading/BackgroundLoader.h"
#include "engine/loading/TrackGains.h"
#include "engine/output/AudioGraph.h"
#include "engine/output/CallbackTimer.h"
#include "engine/voiceinput/MicrophoneInput.h"
#include "engine/waveform/WaveformAnalysis.h"
#include "storage/bundle/AssetSearch.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// The parts the engine holds (AudioEngine.cpp and the wiring files include them).
class AudioEventLog;
class BoundaryClickMute;
class ClickMuteWindows;
class ClickSections;
class CountJumps;
class EngineHealth;
class GainTrace;
class LoopRegionSource;
class Overlap;
class SongAutomation;
class SpokenGuide;
class TransportJumps;
namespace corvantix::devices { class DeviceListRescan; class MidiDevices; class OutputDevices; }
namespace corvantix::import { class Imports; }
namespace corvantix::mixexport { struct ExportEngine; class MixExport; }
namespace corvantix::nextsong { class Activation; class BodyAndFillPhases; class NextPlan; class Preload; }
namespace corvantix::endhold { class SongEndHold; }
namespace corvantix::pads { class Pads; }
namespace corvantix::song { class PlaybackReport; class Song; }
namespace corvantix::tempokey { class TempoKey; }
namespace corvantix::transport { class Counts; class Transport; }
namespace corvantix::voiceinput { class VoiceInput; }
namespace corvantix::waveform { class CurrentWaveform; }

/** The playback engine. Built on the message thread without any device, so the main
    component can exist before audio does; initialise() opens the device later on the
    engine-start thread. Every event leaves through eventCallback as ("fromNative", message). */
class AudioEngine : private juce::Timer,
                    private EngineFigures
{
public:
    using EventCallback = std::function<void (const juce::String& eventId, const juce::var& message)>;
    using TrackMap = corvantix::loading::MezcladorDePistas::TrackMap;
    using GainRamps = corvantix::loading::GainRamps;

    /** What the app builds from the folders beside the engine and hands over here. */
    struct Parts
    {
        corvantix::voiceinput::MicrophoneFactory microphone;
        corvantix::waveform::WaveformAnalysisFactory waveformAnalysis;
    };
    explicit AudioEngine (Parts);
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
    /** "BACKEND_READY" from the engine's device and saved output (engine/diagnostics/BackendReady.h). */
    juce::var construirBackendReady() const;
    /** "DUMP_NATIVE_STATE": a best-effort picture of the engine (EngineReports.cpp). */
    juce::var dumpStateAsJson() const;

    /** Message thread: stops the transport and silences every source. */
    void fullReset();
    /** "SET_CHANNEL_OVERRIDES": instrument type to group; moves only the tracks whose bus changes. */
    void setChannelOverrides (const juce::var& overrides);
    /** "UPDATE_LIVE_BEATMAP": the click, the guide and the engine's copy of the beat map. */
    void updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums);
    /** The song's tempo pair and metre, as a loaded song gives them. */
    void setSongTiming (double current, double original, int numerator, int denominator);
    /** A silent redundancy standby: the output ramps to nothing and no MIDI cue leaves. Any thread:
        it only stores the flags the audio thread and the cue sender read. */
    void setStandbySilence (bool silenced);
    bool isStandbySilenced() const noexcept { return tick.standbySilence.load(); }

    //==== the parts (message thread) ====
    corvantix::song::Song& getSong() noexcept { return *song; }
    const corvantix::song::Song& getSong() const noexcept { return *song; }
    corvantix::song::PlaybackReport& getPlaybackReport() noexcept { return *playbackReporter; }
    corvantix::transport::Transport& getTransport() noexcept { return *transport; }
    const corvantix::transport::Transport& getTransport() const noexcept { return *transport; }
    corvantix::transport::Counts& getCounts() noexcept { return *counts; }
    const corvantix::transport::Counts& getCounts() const noexcept { return *counts; }
    TransportJumps& getTransportJumps() noexcept { return *transportJumps; }
    ClickMuteWindows& getClickMuteWindows() noexcept { return *clickMuteWindows; }
    ClickSections& getClickSections() noexcept { return *clickSections; }
    CountJumps& getCountJumps() noexcept { return *countJumps; }
    BoundaryClickMute& getBoundaryClickMute() noexcept { return *boundaryClickMute; }
    SpokenGuide& getSpokenGuide() noexcept { return *spokenGuide; }
    corvantix::tempokey::TempoKey& getTempoKey() noexcept { return *tempoKey; }
    corvantix::nextsong::BodyAndFillPhases& getBodyAndFillPhases() noexcept { return *bodyAndFill; }
    corvantix::nextsong::Preload& getPreload() noexcept { return *preload; }
    corvantix::nextsong::Activation& getActivation() noexcept { return *activation; }
    corvantix::nextsong::NextPlan& getNextPlan() noexcept { return *nextPlan; }
    Overlap& getOverlap() noexcept { return *overlap; }
    SongAutomation& getAutomation() noexcept { return *automation; }
    const SongAutomation& getAutomation() const noexcept { return *automation; }
    corvantix::pads::Pads& getPads() noexcept { return *pads; }
    corvantix::import::Imports& getImports() noexcept { return *imports; }
    corvantix::mixexport::MixExport& getMixExport() noexcept { return *mixExport; }
    corvantix::waveform::CurrentWaveform& getWaveform() noexcept { return *waveform; }
    corvantix::voiceinput::VoiceInput& getVoiceInput() noexcept { return *vozDeEntrada; }
    corvantix::devices::OutputDevices& getOutputDevices() noexcept { return *outputDevices; }
    corvantix::devices::DeviceListRescan& getDeviceListRescan() noexcept { return *deviceListRescan; }
    corvantix::devices::MidiDevices& getMidiDevices() noexcept { return *midiDevices; }
    EngineHealth& getHealth() noexcept { return *health; }
    const EngineHealth& getHealth() const noexcept { return *health; }
    /** The memory and bus figures the metrics snapshot lists (EngineReports.cpp). */
    const EngineFigures& getFigures() const noexcept { return *this; }
    EngineLog& getLog() noexcept { return engineLog; }
    AudioEventLog& getAudioLog() noexcept { return *audioLog; }
    GainTrace& getGainTrace() noexcept { return *gainTrace; }

    //==== graph ====
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    GroupBus* getGroupBus (const juce::String& id) const;
    MultiBusRouter& getRouter() noexcept { return graph.router; }
    MusicTransport& getMasterTransport() noexcept { return graph.masterTransport; }
    MetronomeAudioSource& getMetronome() noexcept { return graph.metronome; }
    SmoothedGainAudioSource& getClickStripGain() noexcept { return graph.clickStripGain; }
    /** Message thread: the rate of the song files; the resampler follows it. */
    void setSessionSampleRate (double rate);
    void recalcResamplerRatio (const juce::String& origin);
    double getDeviceSampleRate() const noexcept { return graph.deviceSampleRate.load(); }
    double getSessionSampleRate() const noexcept { return graph.sessionSampleRate.load(); }
    std::atomic<bool>& songLoadedFlag() noexcept { return graph.songLoaded; }
    int getCurrentSongMapIndex() const noexcept { return currentSongMapIndex; }
    int getTransportState() const noexcept { return transportState.load(); }
    const RouterEngineFlags& getRouterFlags() const noexcept { return graph.routerFlags; }
    double getCurrentBpm() const noexcept { return currentBpm; }
    double getOriginalBpm() const noexcept { return originalBpm; }
    /** The tempo ratio as the last tick left it. */
    double getTempoRatio() const noexcept { return tick.tempoRatio; }

    /** How many 16 ms ticks have run (for tests and health reports). */
    juce::int64 getTickCount() const noexcept { return tick.tickCount.load (std::memory_order_relaxed); }
    const KeepAliveOutputCallback& getOutputCallback() const noexcept { return graph.outputCallback; }
    /** The noise floor also on the in-memory device, from its next start (tests of the floor). */
    void setRuidoDeFondoSiempre (bool on) noexcept { graph.outputCallback.ruidoSiempre.store (on); }

    AvailableMemory& getAvailableMemory() noexcept { return availableMemory; }
    /** Where the asset folders are looked for; set before the engine starts. */
    corvantix_bundle::AssetSearch& getAssets() noexcept { return assets; }
    /** The start-up's loader of the saved estimates and the click samples. */
    corvantix::loading::BackgroundLoader& getBackgroundLoader() noexcept { return backgroundLoader; }

    static constexpr int tickPeriodMs = 16;

private:
    void buildGraph();
    void timerCallback() override;       // the 16 ms tick, message thread (EngineTick.cpp)
    void logAudioThreadScheduling();     // the tick: what the device thread got when it asked for real time
    void emit (const juce::var& message);
    void startOnMessageThread();
    corvantix::loading::BackgroundLoader::Needs backgroundLoaderNeeds();
    bool tomarLaFrecuenciaDeLaSalida (double rate, const juce::String& origin);
    juce::String estadoDelTransporte (bool withSong) const;
    double secondsSinceStart() const;
    void startupStep (const juce::String& text) const;
    MemoryBreakdown memoryBreakdown() const override;
    std::vector<std::pair<juce::String, float>> bpmRatiosByBus() const override;
    /** An event emitted later on the message thread, from any thread, while the engine lives. */
    std::function<void (const juce::var&)> laterEmitter();

    // The parts' wiring (engine/wiring/, EngineGuide.cpp, AudioEngineExport.cpp). The build*
    // functions that return a part are the constructor's member initialisers; the others run in its body.
    void buildDevices();         // first
    void buildTransport();       // before anything can play or seek
    void initSongLoading();      // after the graph: the song's loader and waveform
    void buildTempoKey();        // after the song's loader
    void buildBodyAndFill();     // right after the song loader
    void buildPreload();         // after the song loader
    void buildActivation();      // after the preload
    void buildNextPlan();        // after the preload and the pads
    void buildSongEndHold();     // before the next song's parts, which hold a song to its end
    void buildMidi();
    void buildCountAndJumps();   // from buildGraph, then the guide and the overlap
    void buildClickSections();
    void buildGuide();
    void buildOverlap();
    std::unique_ptr<corvantix::voiceinput::VoiceInput> buildVoiceInput (corvantix::voiceinput::MicrophoneFactory);
    std::unique_ptr<corvantix::song::Song> buildSong();
    std::unique_ptr<corvantix::song::PlaybackReport> buildPlaybackReport();
    std::unique_ptr<SongAutomation> buildAutomation();
    std::unique_ptr<ClickMuteWindows> buildClickMuteWindows();
    std::unique_ptr<SpokenGuide> buildSpokenGuide();
    std::unique_ptr<GainTrace> buildGainTrace();
    std::unique_ptr<AudioEventLog> buildAudioLog();
    std::unique_ptr<corvantix::mixexport::MixExport> buildMixExport();
    std::unique_ptr<EngineHealth> buildHealth();

    // Members are built in this order and destroyed in the reverse one.
    //==== devices ====
    EngineDeviceManager deviceManager;
    std::unique_ptr<corvantix::voiceinput::VoiceInput> vozDeEntrada;
    juce::AudioFormatManager formatManager;
    juce::String vozEntrada;
    CallbackTimer latidoDelRegistro;
    /** The engine's side of the output's needs: the transport and the rate follow. */
    class DeviceAccess;
    struct DeviceAccessDeleter { void operator() (DeviceAccess*) const noexcept; };
    std::unique_ptr<DeviceAccess, DeviceAccessDeleter> deviceAccess;
    std::unique_ptr<corvantix::devices::OutputDevices> outputDevices;
    std::unique_ptr<corvantix::devices::DeviceListRescan> deviceListRescan;

    // Set by the mix export while it holds the output: the watchdog and the device actions wait.
    std::atomic<bool> exportRetieneLaSalida { false };
    // Set by the mix export for its render: no running report (nor what the report drives: the
    // song automation, boundary seeks, song advance), and seeks move the music alone, the export
    // placing the click and the guide itself.
    std::atomic<bool> suprimirPlaybackUpdate { false }, retenerSeeksDelExport { false };

    // Before the song and health, which hold its re-seed estimate; its thread loads the metronome
    // declared later, so the destructor joins it first.
    corvantix::loading::BackgroundLoader backgroundLoader;

    // The song: before the automation, the gain trace and health, which read its tracks, mixer and loader.
    std::unique_ptr<corvantix::song::Song> song;
    // The tick's second half; the automation reads the position it leaves.
    std::unique_ptr<corvantix::song::PlaybackReport> playbackReporter;
    // Reads the mixer, the graph and the song's tempo declared elsewhere in the engine; the click
    // sections (built later) hold its click-section side, so it is destroyed after them.
    std::unique_ptr<SongAutomation> automation;

    //==== graph: buses -> music chain -> transport -> router -> player ====
    AudioGraph graph;
    double originalBpm = 120.0, currentBpm = 120.0;
    std::atomic<int> transportState { 0 };

    //==== transport, counts and jumps ====
    std::unique_ptr<corvantix::transport::Counts> counts;
    std::unique_ptr<LoopRegionSource> loopRegion;
    std::unique_ptr<TransportJumps> transportJumps;
    int currentSongMapIndex = -1;
    std::unique_ptr<ClickMuteWindows> clickMuteWindows;
    std::unique_ptr<corvantix::transport::Transport> transport;

    //==== click sections, count jumps and the boundary mute ====
    std::unique_ptr<BoundaryClickMute> boundaryClickMute;
    std::unique_ptr<ClickSections> clickSections;
    std::unique_ptr<CountJumps> countJumps;   // reads the runner's running flag: goes first

    //==== the spoken guide, its "cueTap" wired into the graph by buildGuide ====
    // The lifetime token comes first: the guide's voice loader takes it at construction.
    std::shared_ptr<std::atomic<bool>> motorVivo = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<SpokenGuide> spokenGuide;
    std::unique_ptr<GainTrace> gainTrace;

    //==== tempo and key, the next song, the overlap ====
    std::unique_ptr<corvantix::tempokey::TempoKey> tempoKey;
    std::unique_ptr<corvantix::endhold::SongEndHold> songEndHold;
    std::unique_ptr<corvantix::nextsong::BodyAndFillPhases> bodyAndFill;
    std::unique_ptr<corvantix::nextsong::Preload> preload;
    std::unique_ptr<corvantix::nextsong::NextPlan> nextPlan;
    std::unique_ptr<corvantix::nextsong::Activation> activation;
    std::unique_ptr<Overlap> overlap;

    //==== threads and lifetime ====
    std::atomic<bool> engineReady { false };
    double startMs = 0;
    corvantix_bundle::AssetSearch assets;

    //==== diagnostics ====
    EngineLog engineLog;

    EngineTickState tick;

    // Any thread's debug line may reach the audio event log.
    std::unique_ptr<AudioEventLog> audioLog;
    std::unique_ptr<corvantix::devices::MidiDevices> midiDevices;
    AvailableMemory availableMemory;

    // Last members: their runs stop before anything they report through is gone.
    std::unique_ptr<corvantix::waveform::CurrentWaveform> waveform;
    corvantix::waveform::WaveformAnalysisFactory waveformAnalysis;   // used once, when the song loading starts
    // Its workers are stopped and waited for before the parts they post to go.
    std::unique_ptr<corvantix::import::Imports> imports;
    //==== mix export: the part goes before the access it uses ====
    class ExportAccess;
    struct ExportAccessDeleter { void operator() (ExportAccess*) const noexcept; };
    std::unique_ptr<ExportAccess, ExportAccessDeleter> exportAccess;
    corvantix::mixexport::ExportEngine& buildExportAccess();
    std::unique_ptr<corvantix::mixexport::MixExport> mixExport;
    std::unique_ptr<corvantix::pads::Pads> pads;
    // Reads the graph, the song's tracks and loader and the pads above: goes before them.
    std::unique_ptr<EngineHealth> health;
    juce::WeakReference<AudioEngine>::Master masterReference;
    friend class juce::WeakReference<AudioEngine>;
    JUCE_DECLARE_NON_COPYABLE (AudioEngine)
};
