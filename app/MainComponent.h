#pragma once

#include "app/QuitHandshake.h"
#include "app/services/GestorDeLaVentanaDeProyeccion.h"
#include "app/services/MetricsCollector.h"
#include "app/services/OAuthLoopbackServer.h"
#include "app/services/SesionViva.h"
#include "app/webview/AppOnlyBrowser.h"
#include "app/webview/PositionGate.h"
#include "bridge/BridgeDispatcher.h"
#include "platform/EventSink.h"
#include "bridge/NativeBridge.h"
#include "bridge/commands/AppModeCommands.h"
#include "bridge/commands/DeviceCommands.h"
#include "bridge/commands/SongCommands.h"
#include "bridge/typed/TypedBridge.h"
#include "bridge/typed/adapters/TypedCommandAdapters.h"
#include "cloud/DownloadWorker.h"
#include "cloud/UploadQueue.h"
#include "cloud/UploadWorker.h"
#include "app/EngineCommandHosts.h"
#include "app/EngineAnalysisHost.h"
#include "app/EngineAudioOutputHost.h"
#include "app/EnginePreloadHost.h"
#include "app/LibraryCommandHost.h"
#include "app/CloudCommandHost.h"
#include "engine/AudioEngine.h"
#include "engine/diagnostics/BackendReady.h"
#include "engine/diagnostics/AudioEventLog.h"
#include "engine/voiceinput/VoiceInput.h"
#include "engine/devices/MidiDevices.h"
#include "engine/transport/Transport.h"
#include "net/redundancy/RedundancyEngine.h"
#include "net/session/SessionClientNative.h"
#include "net/session/SessionDiscovery.h"
#include "net/session/SessionServer.h"
#include "app/RedundancyHost.h"
#include "app/SessionCommandHost.h"
#include "app/VoiceCommandHost.h"
#include "app/ThreadedWaveformAnalysis.h"
#include "app/VoiceMicrophone.h"
#include "app/ShellCommandHost.h"
#include "app/ProjectionCommandHost.h"
#include "voice/VoiceInstaller.h"
#include "voice/VoskRecognizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <thread>

/** The content of the main window and the root of everything native: the web view,
    both bridges, the engine, the engine-start thread and every service. Members are
    built in declaration order and destroyed in reverse. Message thread. */
class MainComponent : public juce::Component,
                      private BridgeDispatcher::Host,
                      private AppLifecycleHost,
                      private DeviceCommandsHost,
                      private SongCommandsHost,
                      private TypedAdapterHost
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** "[STARTUP 1.23s] text" through the framework logger. */
    void startupLog (const juce::String& text) const;

    /** The dispatcher, for a fresh message from the page or the typed bridge. */
    void handleBridgeCommand (const juce::var& message) override;
    static bool requiresEngineReady (const juce::String& action) { return BridgeDispatcher::requiresEngineReady (action); }

    /** Starts the engine once, on its own thread, and lets parked messages in again. */
    void lanzarMotor (const juce::String& reason) override;
    void requestFrontendQuit() { quit.requestFrontendQuit(); }

    /** The one emitter of native events: JSON, typed or both by action. Message thread. */
    void emitWithTypedDual (const juce::String& eventId, const juce::var& message);
    /** The shared sink handed to the engine and every service; callable from any thread. */
    EventSink sharedEventSink();

    void forceWebViewRepaintAfterRestore();
    void devolverElTecladoALaPagina();

    AudioEngine& getAudioEngine() noexcept { return audioEngine; }
    const MainVoiceHost& getVoiceHost() const noexcept { return voiceHost; }
    VoiceMicrophone& getMicrophone() noexcept { return *microfono; }
    ThreadedWaveformAnalysis& getWaveformAnalysis() noexcept { return *analisis.load (std::memory_order_acquire); }
    MetricsCollector& getMetricsCollector() noexcept { return metricsCollector; }
    AppOnlyBrowser& getWebBrowser() noexcept { return webBrowser; }
    const QuitHandshake& getQuitHandshake() const noexcept { return quit; }
    const SessionDiscovery& getSessionDiscovery() const noexcept { return discovery; }
    RedundancyEngine& getRedundancyEngine() noexcept { return redundancyEngine; }
    const RedundancyEngine::FuenteLan& getRedundancyLanSource() const noexcept { return redundancyHost.getLanSource(); }
    GestorDeLaVentanaDeProyeccion& getProjectionManager() noexcept { return projectionManager; }
    /** Whether library files may move to or from the backup peer now, as the download worker
        asks before every fetch from it. Any thread: every flag is read on its own. */
    corvantix::redundancy::TransferConditions condicionesDeTransferencia() const;
    bool isEngineLaunched() const override { return motorLanzado; }
    size_t numParkedMessages() const noexcept { return dispatcher.numParked(); }
    /** Every action the dispatcher has a handler for. */
    juce::StringArray bridgeActionNames() const { return dispatcher.actions().names(); }
    /** Waits for the engine-start thread (tests, and before teardown). */
    void joinEngineStart();

    /** The options both web views share: the initialisation data the page reads. */
    static AppOnlyBrowser::Options opcionesDelWebView();
    /** The base options plus the resource provider (readable from the development origin),
        the page-side bridge and the one "toNative" listener. */
    static AppOnlyBrowser::Options opcionesConProveedor (std::function<void (const juce::var&)> toNative);
    /** The main window's page: the bundled front end, else the development server. */
    static juce::String urlDeLaPagina();
    /** Everything the own origin serves, as the web views get it. */
    static std::optional<AppOnlyBrowser::Resource> recursoDeLaApp (const juce::String& path);
    /** The same with its header lines (the security policy, caching and refusal reasons). */
    static std::optional<AppOnlyBrowser::Resource> recursoDeLaAppEnCrudo (const juce::String& path);
    static std::function<void (const juce::String&)>& registroDeArchivosLocales();
    /** A projection web view showing "pantalla.html"; its "toNative" messages go to alRecibir.
        Not yet in any window: the projection window manager places it. */
    static std::unique_ptr<AppOnlyBrowser> crearElNavegadorDeLaVentanaDeProyeccion (std::function<void (const juce::var&)> alRecibir);
    using FabricaDelNavegadorDeProyeccion = std::function<std::unique_ptr<AppOnlyBrowser> (std::function<void (const juce::var&)>)>;
    static FabricaDelNavegadorDeProyeccion fabricaDelNavegadorDeProyeccion();

    /** How the application ends; replaced in tests, where there is no application object. */
    std::function<void()> quitApplication;

private:
    // BridgeDispatcher::Host
    bool isEngineReady() const override { return audioEngine.isEngineReady(); }
    void sendDebugMessage (const juce::String& text) override { audioEngine.getLog().sendDebugMessage (text); }
    void reportRefusedCommand (const char* action, const juce::String& reason) override;
    /** A message the page posted that could not be read at all is answered as a refused one. */
    void reportUnreadMessage (const juce::String& action, const juce::String& reason);
    void sendAcknowledgement (const juce::var& messageId) override;
    void deferMessage (const juce::var& message, int milliseconds) override;
    void handleTypedEnvelope (const std::string& base64Text) override { typedBridge.handleIncoming (base64Text); }
    void handleTypedBytes (const uint8_t* bytes, size_t size) override { typedBridge.handleDecoded (bytes, size); }
    void reportHandlerFailure (const juce::String& action, const juce::String& reason) override;
    void reportRefusedNumber (const juce::String& action, const juce::String& key, const juce::String& reason) override;

    // AppLifecycleHost
    void sendToFrontend (const juce::var& message) override { emitWithTypedDual ("fromNative", message); }
    juce::var backendReady() const override { return audioEngine.construirBackendReady(); }
    juce::var backendReadyEngineOff() const override { return corvantix::backendready::construirBackendReadySinMotor(); }
    void markBootSuccessful() override;
    void closeProjectionWindow() override { projectionManager.cerrar(); }
    void devolverElTecladoALaPaginaLuego() override;
    void fullResetLuego() override;

    // DeviceCommandsHost
    void pedirListaDeDispositivosLuego() override;
    juce::MemoryBlock bytesDelRegistroDeAudio() override { return audioEngine.getAudioLog().bytesDelRegistroDeAudio(); }
    void sendMidiDeviceList() override { audioEngine.getMidiDevices().sendMidiDeviceList(); }
    void sendMidiInputDeviceList() override { audioEngine.getMidiDevices().sendMidiInputDeviceList(); }
    void enableMidiInput (const juce::String& id) override { audioEngine.getMidiDevices().enableMidiInput (id); }
    void disableMidiInput (const juce::String& id) override { audioEngine.getMidiDevices().disableMidiInput (id); }

    // SongCommandsHost (MainComponentSongCommands.cpp): every call goes to the engine
    void post (std::function<void()> task) override;
    void postInOrder (std::function<void()> task) override;
    void sendEvent (const juce::var& message) override { emitWithTypedDual ("fromNative", message); }
    void loadSong (const juce::var& message) override;
    void play (const juce::var& message) override;
    void stop() override;
    void pause() override;
    void resume() override;
    void seek (double seconds) override;
    void loopSeek (double seconds) override { audioEngine.getTransport().loopSeek (seconds); }
    void setLoopRegion (double start, double end, bool active) override;
    void setBoundarySeek (double trigger, double target, bool active) override;
    void setBoundarySeekSampleAccurate (double trigger, double target, bool active) override;
    void musicFade (bool fadeOut, float seconds, bool deLaPersona) override;
    void cancelLoad() override;
    juce::var buildTransportSnapshot() override;
    void setTrackVolume (const juce::String& id, float db) override;
    void setTrackMute (const juce::String& id, bool muted) override;
    void setTrackSolo (const juce::String& id, bool soloed) override;
    void setTrackFilters (const juce::String& id, float highpassHz, float lowpassHz) override;
    void setTrackReverb (const juce::String& id, float mix, float space) override;
    void setNivelacionDeCancion (const juce::String& songId, float db) override;
    void setMasterVolume (float db) override;
    void setBusVolume (const juce::String& groupId, float db) override;
    void setMetronomeMute (bool muted) override;
    void setMetronomeSolo (bool soloed) override;
    void setGuideVolume (float db) override;
    void setGuideMute (bool muted) override;
    void setGuideSolo (bool soloed) override;
    void batchMixState (const juce::var& message) override;
    void setSectionAnnounceFullBar (bool enabled) override;
    void armGainTrace (double seconds) override;
    void dumpGainTrace() override;

    void openLogs();
    void mostrarLaPagina();
    void navigate();

    /** The web view as the bridge transport sees it. */
    struct BrowserView : FrontendView
    {
        explicit BrowserView (AppOnlyBrowser& b) : browser (b) {}
        void evaluarScript (const juce::String& script) override { browser.evaluateJavascript (script); }
        void enviarEvento (const juce::String& label, const juce::String& script) override { positions.send (label, script); }
        AppOnlyBrowser& browser;
        // A page still busy with the last position gets only the newest one after it.
        corvantix::web::PositionGate positions { [this] (const juce::String& script, std::function<void()> done)
        {
            browser.evaluateJavascript (script, done ? AppOnlyBrowser::EvaluationCallback ([done] (const AppOnlyBrowser::EvaluationResult&) { done(); })
                                                     : AppOnlyBrowser::EvaluationCallback());
        } };
    };

    const double startTimeMs;
    SesionViva sesionViva;
    BridgeDispatcher dispatcher { *this };
    QuitHandshake quit;
    AppOnlyBrowser webBrowser;
    BrowserView browserView { webBrowser };
    NativeBridge bridge;
    TypedBridge typedBridge { browserView };
    // The page is asked for as soon as its view is on this component, before the engine and the
    // rest are built, so it loads while they are (in the program it has been loading since
    // before the window: the view is then the application's early page, and this ask is that
    // load). Nothing it sends is handled before the constructor ends: its messages and
    // requests come through the message loop.
    const bool paginaPedida = (mostrarLaPagina(), true);
    // The microphone the engine is handed; the recogniser and the level meter read its capture.
    VoiceMicrophone* microfono = nullptr;
    // The analysis threads the engine is handed; built when the engine starts its song loading.
    std::atomic<ThreadedWaveformAnalysis*> analisis { nullptr };
    AudioEngine audioEngine { AudioEngine::Parts { VoiceMicrophone::factory (&microfono), ThreadedWaveformAnalysis::factory (&analisis) } };
    EngineCountInHost countInHost { audioEngine, dispatcher };
    EngineClickHost clickHost { audioEngine, dispatcher };
    EngineLoopHost loopHost { audioEngine };
    EngineClickSectionHost clickSectionHost { audioEngine, dispatcher };
    EngineCountJumpHost countJumpHost { audioEngine, dispatcher };
    EngineMidiHost midiHost { audioEngine, [this] (const juce::var& m) { emitWithTypedDual ("fromNative", m); } };
    EngineGuideHost guideHost { audioEngine, dispatcher, [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); } };
    EngineStretchHost stretchHost { audioEngine, dispatcher };
    EnginePreloadHost preloadHost { audioEngine, dispatcher };
    EngineAnalysisHost analysisHost { audioEngine, dispatcher, [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); } };
    EngineExportHost exportHost { audioEngine, [this] (const juce::var& m) { emitWithTypedDual ("fromNative", m); },
                                  [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); } };
    EngineImportHost importHost { audioEngine, [this] (const juce::var& m) { emitWithTypedDual ("fromNative", m); } };
    EngineAudioOutputHost audioOutputHost { audioEngine, dispatcher };
    EngineAutomationHost automationHost { audioEngine };
    MetricsCollector metricsCollector { { audioEngine.getDeviceManager(), audioEngine.getRouter(), audioEngine.getHealth(), audioEngine.getFigures(),
                                          [this] (const juce::String& t) { audioEngine.getLog().sendDebugMessage (t); },
                                          [] { namespace dl = corvantix::dlstats;
                                               return MetricsCollector::DownloadFigures { dl::activos.load(), (juce::int64) dl::bytesTotal.load(),
                                                   (juce::int64) dl::eventosTotal.load(), (juce::int64) dl::lecturasTotal.load(),
                                                   (juce::int64) dl::lecturaPromB.load(), (juce::int64) dl::lecturaMinB.load() }; } },
                                        [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); },
                                        corvantix::storage::getRoot().getChildFile ("logs") };
    EngineDiagnosticsHost diagnosticsHost { audioEngine, metricsCollector, [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); } };
    EnginePadHost padHost { audioEngine, dispatcher };
    std::thread engineStartThread;
    bool motorLanzado = false;
    SessionServer sessionServer;
    SessionClientNative sessionClient;
    EngineRedundancyAudio redundancyAudio { audioEngine };
    RedundancyEngine redundancyEngine { redundancyAudio };
    MainRedundancyHost redundancyHost { redundancyEngine, dispatcher, [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); } };
    SessionDiscovery discovery;
    MainSessionHost sessionHost { sessionServer, discovery, sessionClient, dispatcher, [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); } };
    GestorDeLaVentanaDeProyeccion projectionManager;
    MainProjectionHost projectionHost { projectionManager };
    OAuthLoopbackServer loginListener;
    MainShellHost shellHost { { *this, webBrowser, sesionViva, loginListener,
                                [this] (const juce::var& m) { emitWithTypedDual ("fromNative", m); },
                                [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); },
                                [this] (const juce::String& line) { audioEngine.getLog().sendDebugMessage (line); },
                                [this] { requestFrontendQuit(); }, sharedEventSink() } };
    UploadQueue uploadQueue { corvantix::storage::getRoot().getChildFile ("upload-queue.json") };
    UploadWorker uploadWorker { uploadQueue };
    DownloadWorker downloadWorker;
    SubidasPorRuta subidasPorRuta { [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); } };
    MainCloudHost cloudHost { uploadQueue, uploadWorker, downloadWorker, subidasPorRuta,
                              [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); } };
    MainLibraryHost libraryHost { dispatcher, typedBridge, audioEngine, uploadQueue,
                                  [this] (const juce::var& m) { emitWithTypedDual ("fromNative", m); },
                                  [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); },
                                  [this] (const juce::String& label, const juce::String& script) { emitirScriptAlFrontend (browserView, label, script); } };
    VoskRecognizer recognizer { microfono->getCaptura() };
    VoiceInstaller installer;
    MainVoiceHost voiceHost { audioEngine, microfono->getCaptura(), recognizer, installer, [this] (const juce::var& m) { emitWithTypedDual ("fromNative", m); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE (MainComponent)
};
