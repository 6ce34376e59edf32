/*
 * Joins the page to the rest of the program: commands from the page pass through
 * handleBridgeCommand() to the dispatcher and its handlers, and events from the engine, the
 * recogniser and the network services come back through one shared sink to emitWithTypedDual().
 * The constructor wires handlers and sinks first and launches the engine last, on a thread of its
 * own. The destructor goes the other way: it joins that thread, silences the sources of events and
 * then cuts the bridge. Showing the page is a separate step, mostrarLaPagina().
 */
#include "app/MainComponent.h"
#include "app/webview/PageBridgeScript.h"
#include "engine/guide/SpokenGuide.h"

#include "app/GpuModeManager.h"
#include "net/redundancy/TransferRules.h"
#include "media/PadConversion.h"
#include "storage/RememberedMode.h"
#include "storage/DeviceId.h"
#include "storage/StorageRoot.h"
#include "storage/bundle/FrontendBundle.h"
#include "app/web/ResourceProvider.h"
#include "app/webview/EarlyPage.h"
#include "app/webview/NavigationPolicy.h"
#include "bridge/commands/CoreCommands.h"
#include "bridge/commands/FileReadCommands.h"
#include "bridge/commands/LibraryFileCommands.h"
#include "bridge/commands/LocalFileCommands.h"
#include "bridge/commands/StorageRootCommands.h"
#include "bridge/commands/ZipCommands.h"
#include "bridge/commands/QuitCommands.h"
#include "bridge/commands/VoiceCommands.h"
#include "platform/linux/ComputerName.h"
#include "platform/linux/SystemServices.h"
#include "app/shell/WindowServices.h"

#include "bridge/typed/TypedEventEmitter.h"
#include "bridge/typed/TypedEvents.h"
#include "engine/devices/OutputDevices.h"

namespace
{
const juce::String appVersion ("1.9.2");

// Asks for the message manager without creating one, so a call made when none exists answers false
// instead of bringing one to life.
bool enElHiloDeMensajes()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** The page the application started already, or a new back end. The boot is marked before
    the web view exists: by the application when it started the page. */
std::unique_ptr<corvantix::web::WebViewBackend> backendDeLaVentana()
{
    if (! corvantix::web::hayUnaPaginaTemprana())
        GpuModeManager::getInstance().loadAndMarkBoot();
    // A null result means there was no early page to take over, and a new back end is made below.
    if (auto page = corvantix::web::tomarLaPaginaTemprana (AppOnlyBrowser::backendSetup (MainComponent::opcionesConProveedor ({}))))
        return page;
    return corvantix::web::crearBackendDelWebView();
}
} // namespace

// The initialisers hand out lambdas that capture this while members are still being built, so none
// of them may run before the constructor is done. Nothing is shown or navigated here.
MainComponent::MainComponent()
    : startTimeMs (juce::Time::getMillisecondCounterHiRes()),
      quit ([this] { corvantix::typed::sendEvent (typedBridge, corvantix::bridge::AppQuitRequestT {}); }, [this] { if (quitApplication) quitApplication(); }),
      webBrowser (opcionesConProveedor ([this] (const juce::var& message) { bridge.processCommand (message); })
                      .withRefusedMessageListener ([this] (const juce::String& action, const juce::String& reason) { reportUnreadMessage (action, reason); }),
                  backendDeLaVentana())
{
    // Assigned after quit was built, which works because quit's lambda reads the function only
    // when it is called. With no application object it does nothing.
    quitApplication = []
    {
        if (juce::JUCEApplicationBase::getInstance() != nullptr)
            juce::JUCEApplicationBase::quit();
    };

    bridge.browser = &browserView;
    // This is one function shared outside the component, and the lambda holds this, so the
    // destructor has to clear it.
    registroDeArchivosLocales() = [this] (const juce::String& line) { audioEngine.getLog().sendDebugMessage (line); };

    // The one way in for commands; the destructor empties it so that later messages find no
    // handler.
    bridge.handler = [this] (const juce::var& message) { handleBridgeCommand (message); };
    // All command families are registered here, before the engine is launched at the end, because
    // launching it sends parked messages through the dispatcher again.
    registerAppModeHandlers (dispatcher.actions(), *this);
    registerQuitHandlers (dispatcher.actions(), quit);
    registerAudioDeviceHandlers (dispatcher.actions(), *this);
    registerMidiDeviceHandlers (dispatcher.actions(), *this);
    registerAudioOutputHandlers (dispatcher.actions(), audioOutputHost);
    registerAutomationHandlers (dispatcher.actions(), automationHost);
    registerDiagnosticsHandlers (dispatcher.actions(), diagnosticsHost);
    registerSongCommandHandlers (dispatcher.actions(), *this);
    registerSongSettingsHandlers (dispatcher.actions(), *this);
    registerCountInCommandHandlers (dispatcher.actions(), countInHost);
    registerClickCommandHandlers (dispatcher.actions(), clickHost);
    registerLoopCommandHandlers (dispatcher.actions(), loopHost);
    registerClickSectionCommandHandlers (dispatcher.actions(), clickSectionHost);
    registerCountJumpCommandHandlers (dispatcher.actions(), countJumpHost);
    registerMidiCommandHandlers (dispatcher.actions(), midiHost);
    registerGuideCommandHandlers (dispatcher.actions(), guideHost);
    // voice sets are front-end files: read through the same gate and cipher as the page's
    audioEngine.getSpokenGuide().voices().readFile = corvantix_bundle::readBundleFile;
    registerStretchCommandHandlers (dispatcher.actions(), stretchHost);
    // JSON only, straight to the page: the gateway's reply has no typed form.
    registerCoreCommandHandlers (dispatcher.actions(), [this] (const juce::String& script) { emitirScriptAlFrontend (browserView, "CORE_INVOKE_RESPONSE", script); });
    registerPreloadCommandHandlers (dispatcher.actions(), preloadHost);
    registerLibraryFileHandlers (dispatcher.actions(), libraryHost);
    registerLocalFileHandlers (dispatcher.actions(), libraryHost);
    registerStorageRootHandlers (dispatcher.actions(), libraryHost);
    registerFileReadHandlers (dispatcher.actions(), libraryHost);
    registerZipHandlers (dispatcher.actions(), libraryHost);
    registerAnalysisCommandHandlers (dispatcher.actions(), analysisHost);
    registerImportCommandHandlers (dispatcher.actions(), importHost);
    registerExportCommandHandlers (dispatcher.actions(), exportHost);
    // Pad conversions take fewer turns while the engine sounds; the flag is only read.
    corvantix::ponerSonandoParaLosPads ([this] { return audioEngine.getPads().isSoundingForPads(); });
    registerPadCommandHandlers (dispatcher.actions(), padHost);
    registerSessionCommandHandlers (dispatcher.actions(), sessionHost);
    registerRedundancyCommandHandlers (dispatcher.actions(), redundancyHost);
    // Given as a function rather than a path, so each question gets the storage root of that
    // moment, even after it was moved.
    redundancyEngine.setStorageRoot ([] { return corvantix::storage::getRoot(); });
    // The link's file lies in the application's data folder, not under the storage root, so moving
    // the root leaves it where it is.
    redundancyEngine.setArchivoDelEnlace (corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("redundancy-link.json"));
    registerCloudQueueHandlers (dispatcher.actions(), cloudHost);
    registerUploadByPathHandlers (dispatcher.actions(), cloudHost);
    // Parts go one at a time while the engine sounds or a download runs; both are only read.
    uploadWorker.motorSonando = [this] { return audioEngine.getPads().isSoundingForPads(); };
    uploadWorker.descargasActivas = [] { return corvantix::dlstats::activos.load(); };
    // Downloads ask the paired backup machine first, when the link lets a transfer run now.
    redundancyHost.alCambiarLaFuente = [this] (const RedundancyEngine::FuenteLan& s)
    {
        downloadWorker.setLanSource ({ s.activa, s.host, s.puerto, s.token, s.key });
    };
    // The conditions are gathered anew at each question, and any decision other than Allowed holds
    // the transfer back. The local playing state comes from the master transport here, while
    // condicionesDeTransferencia() takes it from redundancyAudio.
    downloadWorker.setTransferenciaPermitida ([this]
    {
        corvantix::redundancy::TransferConditions c;
        c.peerConnected = redundancyEngine.isPeerConnected();
        c.localPlaying = audioEngine.getMasterTransport().isPlaying();
        c.peerPlaying = redundancyEngine.isPeerPlaying();
        const auto last = redundancyEngine.getLastPositionReportMs();
        // A stored 0 means no position was ever reported. Otherwise the difference is taken in 32
        // bits, so it survives the wrap of the millisecond counter: a last report at 4294967290
        // and a counter now at 10 give 16 ms.
        c.msSincePeerPosition = last == 0 ? corvantix::redundancy::neverHeard : (int64_t) (juce::uint32) (juce::Time::getMillisecondCounter() - last);
        c.linkHealthy = redundancyEngine.isLinkHealthy();
        return corvantix::redundancy::evaluateTransfer (c) == corvantix::redundancy::TransferDecision::Allowed;
    });
    registerVoiceCommandHandlers (dispatcher.actions(), voiceHost);
    registerShellHandlers (dispatcher.actions(), shellHost);
    registerProjectionCommandHandlers (dispatcher.actions(), projectionHost);
    // Goes straight to the page, without the typed form that emitWithTypedDual() adds.
    projectionManager.emitir = [this] (const juce::var& m) { emitirAlFrontend (browserView, "fromNative", m); };
    projectionManager.crearNavegador = fabricaDelNavegadorDeProyeccion();
    // The answer -1 means "no count": the engine is not ready, no device is open, or the device
    // reports a negative number. A 0 is a real count. The ready test comes first, so the device
    // manager is left alone while the background thread may still be setting it up.
    projectionManager.contarCortes = [this]() -> int64_t
    {
        if (! audioEngine.isEngineReady())
            return -1;
        auto* device = audioEngine.getDeviceManager().getCurrentAudioDevice();
        const int n = device != nullptr ? device->getXRunCount() : -1;
        return n < 0 ? -1 : n;
    };
    installTypedCommandAdapters (typedBridge, *this);

    // One sink serves all sources below; each keeps a copy, and it may be called from any thread.
    const auto sink = sharedEventSink();
    audioEngine.eventCallback = sink;
    installer.setEventSink (sink);
    recognizer.alReconocer = [sink] (const juce::String& texto, std::uint64_t capturadas, std::uint64_t fed, float pico, int frases)
    {
        sink ("fromNative", VoskRecognizer::eventoReconocido (texto, capturadas, fed, pico, frases));
    };
    // Unlike the recognised text, this goes to emitWithTypedDual() directly, with no change of
    // thread, so state changes have to be reported on the message thread.
    recognizer.alCambiarEstado = [this] (VoskRecognizer::Estado e, const juce::String& detalle, const juce::String& codigo, const juce::String& ruta)
    {
        emitWithTypedDual ("fromNative", VoskRecognizer::eventoDeEstado (e, detalle, codigo, ruta));
    };
    sessionServer.setEventSink (sink);
    // The program's own web views may open sessions too; other sites' pages may not.
    sessionServer.setOrigenPropio ([] (const std::string& origin) { return ! origin.empty() && corvantix::net::esOrigenPropio (origin); });
    sessionClient.setEventSink (sink);
    // Each change sends the whole list, not the difference, so the page can replace what it had.
    discovery.onHostsChanged = [sink] (const corvantix::net::HostList& hosts)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "SESSION_HOSTS");
        o->setProperty ("hosts", SessionDiscovery::hostsToVar (hosts));
        sink ("fromNative", juce::var (o));
    };
    redundancyEngine.setEventSink (sink);
    uploadWorker.setEventSink (sink);
    downloadWorker.setEventSink (sink);
    audioEngine.getAvailableMemory().setSource ([] { return (juce::int64) corvantix::mac::memoriaDisponibleBytes(); });

    // The logs are opened before the engine can be launched below, so its start finds them ready.
    openLogs();
    shellHost.start();
    addKeyListener (&shellHost);

    startupLog ("MainComponent: bridge + events wired");
    // Calls resized() at once, which is why webBrowser must already exist by now.
    setSize (1280, 720);

    // Only a remembered "charts" keeps the engine waiting; any other value, or none, launches it
    // now. While it waits, the later call to lanzarMotor() does what is done here.
    if (corvantix::modo_recordado::leer() == "charts")
    {
        startupLog (juce::String::fromUTF8 ("MainComponent: motor EN ESPERA (el \xc3\xbaltimo modo fue Charts) \xe2\x80\x94 arranca con SET_APP_MODE player"));
        audioEngine.getLog().sendDebugMessage (juce::String::fromUTF8 ("[INIT-FLOW] MainComponent ctor: motor EN ESPERA (\xc3\xbaltimo modo Charts, F12) \xe2\x80\x94 initialise() se lanza al recibir SET_APP_MODE player; lo que toque el motor se estaciona hasta entonces"));
    }
    else
    {
        lanzarMotor ("arranque");
    }
    startupLog ("MainComponent constructor DONE (audio init on BG thread, library sent on LOAD_LIBRARY)");
}

MainComponent::~MainComponent()
{
    // First of all, because the thread uses this and audioEngine without a check. If initialise()
    // is still running, the destructor waits for it to return.
    joinEngineStart();
    // The component keeps only a pointer to its key listener, so it is taken out before shellHost
    // goes.
    removeKeyListener (&shellHost);
    corvantix::mac::terminarArrastre();
    // Stopped while everything its status event reaches is still alive; then it reports no more.
    sessionServer.stopServer();
    sessionServer.setEventSink ({});
    // The peer hears the farewell and takes over at once; then the link reports no more.
    redundancyEngine.disable();
    redundancyEngine.setEventSink ({});
    // The recogniser's thread reports through the sink: it ends while the component is whole.
    recognizer.apagar();
    sessionClient.disconnect();
    discovery.stopAnnouncing();
    discovery.stopListening();
    // The pad flag and the local file log are kept outside this component with lambdas that hold
    // it, so both are emptied before it is gone.
    corvantix::ponerSonandoParaLosPads ({});
    registroDeArchivosLocales() = nullptr;
    // Nothing the page sends can reach a half-destroyed component.
    bridge.handler = nullptr;
}

// A snapshot of what decides whether a transfer may run now; it decides nothing itself. The values
// are read one after another, so they may differ by a moment.
corvantix::redundancy::TransferConditions MainComponent::condicionesDeTransferencia() const
{
    corvantix::redundancy::TransferConditions c;
    c.peerConnected = redundancyEngine.isPeerConnected();
    c.localPlaying = redundancyAudio.estado().playing;
    c.peerPlaying = redundancyEngine.isPeerPlaying();
    const auto last = redundancyEngine.getLastPositionReportMs();
    c.msSincePeerPosition = last == 0 ? corvantix::redundancy::neverHeard : (int64_t) (juce::uint32) (juce::Time::getMillisecondCounter() - last);
    c.linkHealthy = redundancyEngine.isLinkHealthy();
    return c;
}

// Does nothing if the engine was never launched or the thread was already joined, so it can be
// called more than once.
void MainComponent::joinEngineStart()
{
    if (engineStartThread.joinable())
        engineStartThread.join();
}

// Values the page finds ready when it loads: the program's own origin and three switches that are
// off in this build.
AppOnlyBrowser::Options MainComponent::opcionesDelWebView()
{
    return AppOnlyBrowser::Options{}
        .withInitialisationData ("corvantixOrigenPropio", juce::String (corvantix::net::origenDelBundle()))
        .withInitialisationData ("corvantixSondaDeOrigen", false)
        .withInitialisationData ("corvantixSondaServidor", false)
        .withInitialisationData ("corvantixTiendaDeApple", false);
}

// Shared by the main page, the early page's setup and the projection window, so all of them get
// the same resources and data; only the receiver of their messages differs.
AppOnlyBrowser::Options MainComponent::opcionesConProveedor (std::function<void (const juce::var&)> toNative)
{
    return opcionesDelWebView()
        .withResourceProvider (recursoDeLaApp, corvantix::net::urlBaseDeDesarrollo())
        // The library's index may be tens of megabytes on a slow disk, and so may a stem.
        .withResourcesReadOffTheMessageThread ([] (const juce::String& path) { return path == "/library.json" || path.startsWith ("/localfile/"); })
        .withNativeIntegrationEnabled()
        .withEventListener ("toNative", std::move (toNative));
}

// Needs no component, so it can serve a page that has no MainComponent behind it. The raw resource
// is found first and then put in the form the web view takes.
std::optional<AppOnlyBrowser::Resource> MainComponent::recursoDeLaApp (const juce::String& path)
{
    return corvantix::web::recursoParaElWebView (recursoDeLaAppEnCrudo (path));
}

// The folder and the storage root are looked up at each request, while the front end's state is
// the one found at start.
std::optional<AppOnlyBrowser::Resource> MainComponent::recursoDeLaAppEnCrudo (const juce::String& path)
{
    return corvantix::web::recursoEnCrudo ({ corvantix_bundle::carpetaDelFrontend(), corvantix::storage::getRoot(),
                                             &corvantix_bundle::estadoDelFrontendAlArrancar() },
                                           path);
}

std::function<void (const juce::String&)>& MainComponent::registroDeArchivosLocales()
{
    return corvantix::web::registroDeArchivosLocales();
}

std::unique_ptr<AppOnlyBrowser> MainComponent::crearElNavegadorDeLaVentanaDeProyeccion (std::function<void (const juce::var&)> alRecibir)
{
    // The receiver is copied into the lambda because the browser outlives this call; an empty one
    // just drops the messages.
    auto browser = std::make_unique<AppOnlyBrowser> (opcionesConProveedor ([alRecibir] (const juce::var& message)
    {
        if (alRecibir)
            alRecibir (juce::var (message));
    }));

    // Decided by the presence of "pantalla.html" alone, apart from the "index.html" test of the
    // main page. Without it the same path is asked of the development server.
    const bool bundled = corvantix_bundle::carpetaDelFrontend().getChildFile ("pantalla.html").existsAsFile();
    browser->goToURL (juce::String (bundled ? corvantix::net::origenDelBundle() : corvantix::net::urlBaseDeDesarrollo()) + "/pantalla.html");
    return browser;
}

MainComponent::FabricaDelNavegadorDeProyeccion MainComponent::fabricaDelNavegadorDeProyeccion()
{
    // Captures nothing, so the factory stays valid however long the projection manager keeps it.
    return [] (std::function<void (const juce::var&)> alRecibir) { return crearElNavegadorDeLaVentanaDeProyeccion (std::move (alRecibir)); };
}

void MainComponent::openLogs()
{
    const auto logs = corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("logs");
    // Made before the log files are opened, since on a first run the folder does not exist yet.
    logs.createDirectory();
    audioEngine.getAudioLog().setMemoryEventsLog (logs.getChildFile ("memory-events.log"));
    audioEngine.getAudioLog().abrirElRegistroDeAudio (logs.getChildFile ("audio-events.log"),
                                       "[INICIO] Corvantix " + appVersion + " | " + juce::SystemStats::getOperatingSystemName());
}

// Kept out of the constructor so that handlers, sinks and size are in place before the page is
// made visible and sent to its address.
void MainComponent::mostrarLaPagina()
{
    startupLog ("MainComponent constructor START");
    addAndMakeVisible (webBrowser);
    startupLog ("MainComponent: WebView2 component added");
    navigate();
}

// A bundled "index.html" wins; without one the page comes from the development server. The file is
// looked for at each call.
juce::String MainComponent::urlDeLaPagina()
{
    if (corvantix_bundle::carpetaDelFrontend().getChildFile ("index.html").existsAsFile())
        return juce::String (corvantix::net::origenDelBundle()) + "/index.html";
    return corvantix::net::urlBaseDeDesarrollo();
}

void MainComponent::navigate()
{
    const auto url = urlDeLaPagina();
    const juce::String dev (corvantix::net::urlBaseDeDesarrollo());
    // The comparison only picks the text of the log; both cases go to the same call below.
    if (url != dev)
        startupLog ("MainComponent: navigating to bundled frontend (" + url + ")...");
    else
        startupLog ("MainComponent: navigating to dev server (" + dev + ")...");
    webBrowser.goToURL (url);
}

void MainComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff111111)); }

void MainComponent::resized() { webBrowser.setBounds (getLocalBounds()); }

void MainComponent::startupLog (const juce::String& text) const
{
    // Counts from the component's construction: 1530 ms after it, the line begins with "[STARTUP
    // 1.53s]". The engine's start thread calls this too, so it should only read values that no
    // longer change.
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startTimeMs) / 1000.0;
    juce::Logger::writeToLog ("[STARTUP " + juce::String (seconds, 2) + "s] " + text);
}

void MainComponent::handleBridgeCommand (const juce::var& message)
{
    // Marked fresh because it comes straight from the page; deferred and parked messages enter the
    // same dispatcher marked as reentry, which lets it tell them apart.
    dispatcher.dispatch (message, BridgeDispatcher::Entry::fresh);
}

void MainComponent::sendAcknowledgement (const juce::var& messageId)
{
    auto* ack = new juce::DynamicObject();
    ack->setProperty ("action", "MESSAGE_ACK");
    // The id goes back as the value it came in, with no conversion, so the page can match it with
    // its own.
    ack->setProperty ("messageId", messageId);
    emitWithTypedDual ("fromNative", juce::var (ack));
}

// Sends the message through the dispatcher again after the delay. The timer keeps its own copy of
// the message and a pointer that turns null with the component, so a message still waiting at exit
// is dropped.
void MainComponent::deferMessage (const juce::var& message, int milliseconds)
{
    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Timer::callAfterDelay (milliseconds, [safe, copy = message]
    {
        if (auto* self = safe.getComponent())
            self->dispatcher.dispatch (copy, BridgeDispatcher::Entry::reentry);
    });
}

// The three kinds of failure share the action "BRIDGE_ERROR", and the prefix of the error tells
// them apart: a reason "x" becomes "handler-fallo: x" here, "fuera-de-dominio: x" for a number and
// "json-rechazado: x" for a typed command. The page may read these prefixes, so changing one
// changes the message format.
void MainComponent::reportHandlerFailure (const juce::String& action, const juce::String& reason)
{
    juce::Logger::writeToLog ("[BRIDGE] handler fallo action=" + action + " error=" + reason);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "BRIDGE_ERROR");
    o->setProperty ("failedAction", action);
    o->setProperty ("error", "handler-fallo: " + reason);
    emitWithTypedDual ("fromNative", juce::var (o));
}

void MainComponent::reportRefusedNumber (const juce::String& action, const juce::String& key, const juce::String& reason)
{
    juce::Logger::writeToLog ("[BRIDGE] numero fuera de su dominio action=" + action + " " + reason);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "BRIDGE_ERROR");
    o->setProperty ("failedAction", action);
    // Only this kind names the key whose number was refused.
    o->setProperty ("key", key);
    o->setProperty ("error", "fuera-de-dominio: " + reason);
    emitWithTypedDual ("fromNative", juce::var (o));
}

void MainComponent::reportRefusedCommand (const char* action, const juce::String& reason)
{
    juce::Logger::writeToLog ("[BRIDGE] comando tipado rechazado action=" + juce::String (action) + " error=" + reason);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "BRIDGE_ERROR");
    o->setProperty ("failedAction", juce::String (action));
    o->setProperty ("error", "json-rechazado: " + reason);
    emitWithTypedDual ("fromNative", juce::var (o));
}

void MainComponent::reportUnreadMessage (const juce::String& action, const juce::String& reason)
{
    emitWithTypedDual ("fromNative", corvantix::web::answerForUnreadMessage (action, reason));
}

// Launches the engine once, whoever asks first. Message thread only: the flag is a plain bool with
// no lock.
void MainComponent::lanzarMotor (const juce::String& reason)
{
    if (motorLanzado)
        return;
    // Set before anything else, so a parked message that asks for the engine again while it is
    // dispatched below returns at once.
    motorLanzado = true;

    startupLog ("MainComponent: launching audioEngine.initialise() on background thread (" + reason + ")...");
    audioEngine.getLog().sendDebugMessage ("[INIT-FLOW] lanzarMotor(" + reason
                                  + juce::String::fromUTF8 ("): launching BG thread for audioEngine.initialise() \xe2\x80\x94 las acciones requiresEngineReady se difieren (retry 50ms) hasta BACKEND_READY"));

    juce::Component::SafePointer<MainComponent> safe (this);
    // The thread may use this freely because the destructor joins it.
    engineStartThread = std::thread ([this, safe]
    {
        startupLog (juce::String::fromUTF8 ("MainComponent: BG thread \xe2\x80\x94 calling audioEngine.initialise()..."));
        audioEngine.getLog().sendDebugMessage (juce::String::fromUTF8 ("[INIT-FLOW] BG thread STARTED \xe2\x80\x94 calling audioEngine.initialise() now"));
        audioEngine.initialise();
        startupLog (juce::String::fromUTF8 ("MainComponent: BG thread \xe2\x80\x94 audioEngine.initialise() COMPLETE"));
        audioEngine.getLog().sendDebugMessage (juce::String::fromUTF8 ("[INIT-FLOW] BG thread DONE \xe2\x80\x94 audioEngine.initialise() returned"));
        // The metrics start only after initialise() has returned, and on the message thread. By
        // then the component may be gone, as the join does not wait for this call, hence the
        // checked pointer.
        juce::MessageManager::callAsync ([safe] { if (auto* m = safe.getComponent()) m->metricsCollector.start(); });
    });

    // Taken into a list of its own before the loop, so a message parked again on the way does not
    // disturb the walk. The engine may not be ready yet; the dispatcher decides what happens to
    // each message.
    const auto parked = dispatcher.takeParked();
    if (parked.empty())
        return;
    audioEngine.getLog().sendDebugMessage (juce::String::fromUTF8 ("[BRIDGE-GATE] motor lanzado \xe2\x80\x94 ") + juce::String ((int) parked.size())
                                  + " mensaje(s) estacionado(s) vuelven a entrar");
    for (const auto& message : parked)
        dispatcher.dispatch (message, BridgeDispatcher::Entry::reentry);
}

// The checked pointer is made once, here on the message thread, and copied into every queued
// event.
EventSink MainComponent::sharedEventSink()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    return [this, safe] (const juce::String& eventId, const juce::var& message)
    {
        // On the message thread the event goes out before the call returns, so it can overtake one
        // that another thread queued earlier. This branch uses this unchecked, which is why the
        // destructor silences sources before the component goes.
        if (enElHiloDeMensajes())
        {
            emitWithTypedDual (eventId, message);
            return;
        }
        juce::MessageManager::callAsync ([safe, eventId, message]
        {
            if (auto* self = safe.getComponent())
                self->emitWithTypedDual (eventId, message);
        });
    };
}

void MainComponent::emitWithTypedDual (const juce::String& eventId, const juce::var& message)
{
    // The last argument is called for server statuses: the announcement carries the port of the
    // status, so a server opened on another port is announced anew.
    corvantix::typed::emitEvent (browserView, typedBridge, eventId, message, [this] (const corvantix::typed::ServerStatus& status)
    {
        // Every status restarts or stops the announcement; controllers are not accepted.
        if (status.announce)
            discovery.startAnnouncing (corvantix::getOrCreateDeviceId(), corvantix::platform::computerName(), status.port, false);
        else
            discovery.stopAnnouncing();
    });
}

void MainComponent::markBootSuccessful() { GpuModeManager::getInstance().markBootSuccessful(); }

void MainComponent::devolverElTecladoALaPaginaLuego()
{
    // Left to the dispatcher instead of being done inside the caller, as with the other methods
    // whose name ends in "Luego".
    dispatcher.post ([this] { devolverElTecladoALaPagina(); });
}

// The test counts focus held by any component inside the window; when none has it, nothing is
// moved.
void MainComponent::devolverElTecladoALaPagina()
{
    // A text field inside the page keeps its focus; only a focus elsewhere in the window moves.
    if (auto* top = getTopLevelComponent(); top != nullptr && top->hasKeyboardFocus (true))
        corvantix::mac::darleElTecladoALaPagina (&webBrowser);
}

void MainComponent::pedirListaDeDispositivosLuego()
{
    dispatcher.post ([this]
    {
        // The search comes before the list is sent, so the list shows what the search found.
        audioEngine.getOutputDevices().buscarDispositivosDeNuevo ("pedido de la pantalla", true);
        audioEngine.getOutputDevices().sendAudioDeviceList();
    });
}

void MainComponent::fullResetLuego()
{
    dispatcher.post ([this] { audioEngine.fullReset(); });
}

// Forces the web view to lay itself out again by changing its height by one pixel and back: 1280 x
// 720 becomes 1280 x 719 and then 720 again. Setting the same bounds would count as no change and
// do nothing.
void MainComponent::forceWebViewRepaintAfterRestore()
{
    const auto bounds = getLocalBounds();
    // With no area there is nothing to draw, and one pixel less would make the height negative.
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return;
    webBrowser.setBounds (bounds.withHeight (bounds.getHeight() - 1));
    webBrowser.repaint();
    juce::Component::SafePointer<MainComponent> safe (this);
    // The full size comes back in a later turn of the message loop; done in the same turn, the web
    // view might never act on the smaller one.
    juce::MessageManager::callAsync ([safe, bounds]
    {
        if (auto* self = safe.getComponent())
        {
            self->webBrowser.setBounds (bounds);
            self->webBrowser.repaint();
        }
    });
}
