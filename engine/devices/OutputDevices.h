#pragma once

#include "engine/KeepAliveOutputCallback.h"
#include "engine/devices/DeviceNeeds.h"
#include "engine/output/CallbackTimer.h"
#include "engine/output/GroupBus.h"
#include "engine/output/LecturaDeLaSalida.h"
#include "engine/output/MultiBusRouter.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace corvantix::devices
{
/** The audio output: the device manager's opening at start and the person's device actions
    (each reopens with the callback detached and rolls back on failure), the bus routing onto the
    device's outputs, the device list and portrait, the settings file ("audio-settings.xml"), the
    watchdog that declares the output lost and reopens it, and the return to the output the
    person chose when the system moved the audio elsewhere.

    Needs the device manager and the callback registered on it (the engine owns both), the router
    and its buses, the transport (to carry the song across a reopening), the engine's follow of
    the output's rate, the music chain's split stage, an emit to the front end and the debug log.

    Message thread only, except openAtStart (the engine-start thread, before the message thread
    touches the devices). The audio thread reads nothing of it. */
class OutputDevices : private juce::ChangeListener
{
public:
    struct Needs
    {
        juce::AudioDeviceManager& manager;
        KeepAliveOutputCallback& output;
        MultiBusRouter& router;
        std::function<GroupBus* (const juce::String&)> groupBus;
        /** The music chain's split stage: click and guide off the music's outputs, or back. */
        std::function<void (bool)> splitSource;
        TransportForDevices& transport;
        OutputRate& rates;
        const std::atomic<bool>& engineReady;
        const bool& audioActive;                    // the tick heard audio in its last turn
        const std::atomic<bool>& exportHoldsOutput;   // set by the mix export while it renders
        std::function<void (const juce::var&)> emit;
        std::function<void (const juce::String&)> log;
    };
    explicit OutputDevices (Needs needs);
    ~OutputDevices() override;

    //==== start-up and teardown ====
    /** Engine-start thread: opens the saved setup (the fast path, then the saved settings) or the
        defaults, registers the output callback and sends the device list; step notes start-up
        milestones. */
    void openAtStart (const std::function<void (const juce::String&)>& step);
    /** Message thread, once started: listens to the device manager, starts the watchdog's poll
        and the wait for the saved output. */
    void startWatching();
    /** Teardown: every timer stops and the device manager is no longer listened to. */
    void stopWatching();
    void closeSettingsFile() { audioSettingsFile.reset(); }

    //==== settings file (audio-settings.xml in the storage root) ====
    void initSettingsFile();
    void saveAudioSettings();
    bool loadAudioSettings();
    juce::PropertiesFile* getSettingsFile() noexcept { return audioSettingsFile.get(); }
    /** After corvantix::storage::setRoot: saves the open settings, copies "audio-settings.xml"
        into the new root unless one is there already, and reopens it there. */
    void relocateSettingsToStorageRoot();

    //==== device list and portrait ====
    void sendAudioDeviceList();
    juce::var construirListaDeDispositivos();
    void emitirRetratoDelDispositivo (const juce::String& origen);
    /** Rescans the current type's devices unless audio is sounding. */
    void buscarDispositivosDeNuevo (const juce::String& reason, bool skipWhileSounding);
    bool suenaLaElegida (const juce::String& origin) const;
    /** Whether a device was open at start other than the one the settings name, and whether the
        saved one counts as the chosen output to return to. */
    juce::String getSavedOutputMissing() const { return savedOutputMissing; }
    bool savedOutputReturns() const noexcept { return savedOutputWillReturn; }

    //==== device actions and routing ====
    void setAudioDriver (const juce::String& driver);
    void setAudioDevice (const juce::String& device);
    void setDeviceSampleRate (double rate);
    void setDeviceBufferSize (int size);
    void openAsioControlPanel();
    void reiniciarElAudio();
    /** "SET_BUS_ROUTING": validates the routes against the device, opens more outputs when they
        need them and writes them into the router and the buses. */
    void setBusRouting (const juce::var& routing);
    /** Fits the routes the page asked for onto the outputs now open: what does not fit sounds
        on 1-2 until an output that has its channels is open again. The page hears of the
        routing in force ("BUS_ROUTING_CHANGED") after a routing or when the output changed. */
    void ajustarLasRutasALaSalida (const juce::String& origen, bool avisarSiempre);
    /** "SET_SPLIT_MONITOR": click and guide to the monitor outputs (and off the music's), or
        back; the device stays open as it is. */
    void setSplitMonitor (bool enabled);
    /** "SET_PERFORMANCE_LEVEL": only noted in the log, nothing depends on it any more. */
    void setPerformanceLevel (const juce::String& level);

    //==== output watchdog and recovery ====
    bool isOutputLost() const noexcept { return salidaPerdida.load(); }
    bool isWaitingForProofOfLife() const noexcept { return esperandoPruebaDeVida; }
    corvantix::audio::LecturaDeLaSalida getLecturaDeLaSalida() const noexcept { return lecturaDeLaSalida; }
    juce::String getSalidaElegida() const { return salidaElegida; }
    /** The retry delay of a turn: 2, 4, 8 then 15 s (ASIO 5, 10, 20 then 30 s). */
    static int retardoDeReconexionMs (int turno, bool asio) noexcept;
    void attemptDeviceReconnect();

    //==== the return to the chosen output ====
    /** Why the engine stops returning to the chosen output by itself. */
    enum class DejaDeVolver { fallos = 1, vaYViene = 2 };
    bool isWaitingForChosenOutput() const noexcept { return vuelta.esperandoLaElegida; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void sendDebugMessage (const juce::String& text) const { needs.log (text); }
    void emit (const juce::var& message) const { needs.emit (message); }
    bool isEngineReady() const noexcept { return needs.engineReady.load (std::memory_order_acquire); }

    //==== device actions ====
    void buscarDispositivosDeNuevo (juce::AudioIODeviceType* tipo, const juce::String& motivo, bool skipWhileSounding);
    void sendConfigError (const juce::String& operacion, const juce::String& error);
    /** Audio sounds: the transport plays or a count is counting or armed. */
    bool suenaAudio() const;
    void ensureOutputChannels (int requested);
    juce::String claveDeLaSalidaAbierta() const;
    void empezarAReconfigurar();
    void terminarDeReconfigurar();
    /** While something sounds a new output is opened on the side first, with the current one
        still playing: the error text when it cannot serve (no output at all, it does not open),
        empty when it can. `abrir` false checks only what the type lists. */
    juce::String probarLaSalidaNueva (juce::AudioIODeviceType& tipo, const juce::String& nombre,
                                      const juce::AudioDeviceManager::AudioDeviceSetup& setup, bool abrir);
    /** A reopening stops the music: it is paused at its song moment and resumes there on the
        output that is open afterwards. */
    struct MusicaEnPausa { bool sonaba = false; double cancion = 0; };
    MusicaEnPausa pausarParaReabrir (const char* operacion);
    /** The output channels the routes the page asked for need (at least 2). */
    int canalesDeLasRutasPedidas() const;
    void reanudarTrasReabrir (const MusicaEnPausa& pausa, const char* operacion);
    juce::AudioDeviceManager::AudioDeviceSetup setupConCanales() const;
    /** The choice the person made is open: it becomes the chosen output and is saved. */
    void quedarseConLaEleccion();
    void limpiarLaVueltaALaElegida();
    juce::String abrirElPrimerDriverAsioQueAbra (const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    juce::StringArray salidasDeWindowsParaElegirDriver();

    //==== watchdog ====
    void vigilarLaSalida();
    void recordarElDriverQueSuena();
    void declararSalidaPerdida (const juce::String& motivo);
    void esperarLaPruebaDeVida (const juce::String& que);
    void finishDeviceRecovery (juce::AudioIODevice* device, const juce::String& via);
    void programarElSiguienteIntentoDeReconexion();
    /** The reopen itself, once the type has listed (and, for JACK, prepared) the lost output. */
    void reabrirLaPerdida (const juce::String& errorAlPreparar);
    void anotarElFallo (const juce::String& reason);
    /** The setup a reopen of the chosen output asks for: the one that sounded last. */
    juce::AudioDeviceManager::AudioDeviceSetup setupDeLaReapertura() const;
    void cerrarLaPresenteParaReabrir (const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    /** A device action the page asks while a reopen is prepared on a worker waits for it (true)
        and then runs, in the order asked: it is not lost, and it lands after the reopen. */
    bool esperaALaReapertura (const char* accion, std::function<void()> luego);
    void correrLasAccionesEnEspera();
    void completarConLaSalidaQueSono (juce::AudioDeviceManager::AudioDeviceSetup& setup) const;
    static void asegurarCanalesDeSalida (juce::AudioDeviceManager::AudioDeviceSetup& setup);
    void elUsuarioTomoElControlDeLaSalida();
    void avisarSiSeDioPlayConLaSalidaPerdida (corvantix::audio::LecturaDeLaSalida lectura);
    void avisarElReinicioDelAudio (const char* resultado, const char* motivo);
    juce::String ultimoDriverQueSono (const juce::String& typeName) const;

    //==== the return to the chosen output ====
    void laElegidaSeFue (const juce::String& nueva);
    void mirarSiVuelveLaElegida();
    void programarLaVuelta();
    void cuandoTocaLaVuelta();
    void volverALaSalidaElegida();
    /** The decision: 0 no return (timer stopped), otherwise the milliseconds to wait (1 when due). */
    int cuandoVolver() const;
    void avisarSalidaCambiadaSola (const juce::String& de, const juce::String& a, bool vuelveSola);
    void avisarQueVolvioLaElegida (const juce::String& salida);
    void avisarQueNoVuelve (DejaDeVolver porque, const juce::String& elegida, const juce::String& actual);

    Needs needs;
    juce::AudioDeviceManager& deviceManager;
    KeepAliveOutputCallback& outputCallback;
    MultiBusRouter& router;
    TransportForDevices& transport;
    OutputRate& rates;
    const std::atomic<bool>& exportRetieneLaSalida;
    const bool& audioActive;

    std::unique_ptr<juce::PropertiesFile> audioSettingsFile;
    juce::String salidaElegida, salidaQueSuena, savedOutputMissing;
    bool savedOutputWillReturn = false;
    std::atomic<bool> salidaPerdida { false };
    juce::uint32 listaSuprimidaHasta = 0;

    //==== watchdog state ====
    juce::AudioDeviceManager::AudioDeviceSetup ultimoSetupQueSono;
    std::uint32_t ultimaCuentaDeLlamadas = 0;
    int ultimosArranquesSinFrecuencia = 0;
    corvantix::audio::LecturaDeLaSalida lecturaDeLaSalida = corvantix::audio::LecturaDeLaSalida::sinLectura;
    int vigiliasSinSonido = 0, vigiliasDePrueba = 0, intentosFallidos = 0, turnoDeReconexion = 0;
    bool esperandoPruebaDeVida = false, reabriendo = false, reiniciando = false, reinicioEsperaPrueba = false;
    juce::String ultimoFallo, ultimoDriverAsioQueSuena;
    juce::uint32 ultimoIntentoEn = 0;
    bool ultimoIntentoHecho = false;
    // The preparation of a reopen answered by ticket, and only while this object lives.
    std::uint64_t pedidoDePreparacion = 0;
    bool preparandoLaSalida = false;
    std::deque<std::function<void()>> accionesEnEspera;
    std::shared_ptr<int> vida = std::make_shared<int> (0);
    // Guards owned by the device actions and the return to the chosen output.
    bool reconfigurandoLaSalida = false, panelAbierto = false, volviendoALaElegida = false;
    juce::String ultimaSalidaRechazada;
    int ultimosCanalesRechazados = 0;

    //==== the routes the page asked for, by router name, and the output they were fitted to ====
    struct Ruta
    {
        int first = 0;
        bool stereo = true;
        bool operator== (const Ruta&) const = default;
    };
    std::map<juce::String, Ruta> rutasPedidas, rutasEnUso;
    juce::String salidaDeLasRutas;
    bool ruteando = false;

    //==== the return to the chosen output ====
    struct VueltaALaElegida
    {
        juce::AudioDeviceManager::AudioDeviceSetup setupDeLaElegida;
        bool esperandoLaElegida = false, laElegidaReaparecio = false, vueltaAbandonada = false, dejoDeVolver = false, volvioSolaHacePoco = false;
        juce::uint32 reaparecioEn = 0, esperaParaVolver = 1000, volvioSolaEn = 0;
        int vueltasFallidas = 0, indiceDeIdas = 0, cuentaDeIdas = 0;
        std::array<juce::uint32, 3> idasRecientes {};
    };
    VueltaALaElegida vuelta;
    CallbackTimer pollerDeLaSalida, temporizadorDeReconexion, temporizadorDeLaVuelta;
};
} // namespace corvantix::devices
