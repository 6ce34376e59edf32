#pragma once

#include "app/services/FrenoDeLaProyeccion.h"
#include "app/services/MonitorList.h"
#include "app/webview/AppOnlyBrowser.h"

#include <functional>
#include <memory>
#include <vector>

namespace corvantix::ventana_de_proyeccion
{
/** The key's text, preferring "<key>B64" decoded as UTF-8 when it is at most 8192 characters
    and valid base64. */
juce::String textoDelJson (const juce::var& message, const char* key);

/** The borderless window over a whole monitor that holds the projection page. */
class VentanaDePantalla : public juce::Component, private juce::Timer
{
public:
    explicit VentanaDePantalla (std::unique_ptr<AppOnlyBrowser> browser);
    ~VentanaDePantalla() override;

    std::function<void()> alMoverse, alCerrar;

    /** Esc closes the window from now on, once it has been up at least once. */
    void armarVigiaDeEsc();
    bool vigilaEsc() const { return isTimerRunning(); }
    /** The watch has seen the key up, so the next press closes the window. */
    bool vioEscSuelta() const noexcept { return ! escPulsada; }
    AppOnlyBrowser& getNavegador() noexcept { return *navegador; }

    void userTriedToCloseWindow() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void moved() override;

    /** What the Esc watch does on one look, given the key's state: closes on a fresh press. */
    void mirarEsc (bool pulsada);

private:
    void timerCallback() override;

    std::unique_ptr<AppOnlyBrowser> navegador;
    bool escPulsada = true;
};

/** Opens, keeps and closes the projection window on the monitor the page picks, lists and
    identifies monitors, and in band mode tells the page to go minimal after two audio
    dropouts within a minute. Message thread throughout. */
class GestorDeLaVentanaDeProyeccion : private juce::Timer, private juce::AsyncUpdater
{
public:
    static constexpr int periodoMs = 1000;
    static constexpr int vigilanciaMs = 2000;
    static constexpr int numerosMs = 3000;
    static constexpr int maxMensaje = 16777216;

    using FabricaDeNavegador = std::function<std::unique_ptr<AppOnlyBrowser> (std::function<void (const juce::var&)>)>;

    GestorDeLaVentanaDeProyeccion() = default;
    ~GestorDeLaVentanaDeProyeccion() override;

    std::function<void (const juce::var&)> emitir;
    FabricaDeNavegador crearNavegador;
    std::function<int64_t()> contarCortes;

    void abrir (const juce::String& monitorId, const juce::String& modo);
    void cerrar();
    void enviar (const juce::var& message);
    void alRecibirDeLaPagina (const juce::var& message);
    void listarMonitores (const juce::var& requestId);
    void identificarMonitores();
    void volverAlModoNormal() { freno.volverAlModoNormal(); }

    /** The timer's steps, callable on their own. */
    void revisar();
    void vigilarLosMonitores();
    void revisarElFreno();

    static juce::String huellaDe (const std::vector<MonitorDelSistema>& monitores);
    static juce::String huellaRapida();
    static MonitorDelSistema buscar (const std::vector<MonitorDelSistema>& monitores, const juce::String& id);

    VentanaDePantalla* getVentana() noexcept { return ventana.get(); }
    int numerosVisibles() const noexcept { return (int) numeros.size(); }
    bool monitorEstaPerdido() const noexcept { return monitorPerdido; }

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void avisarDelMonitor (const char* action);
    void emitirMonitores (const std::vector<MonitorDelSistema>& monitores, const juce::var& id);
    void colocar (const MonitorDelSistema& monitor);
    void pararSiNadaQueHacer();
    void send (juce::DynamicObject* o);

    std::unique_ptr<VentanaDePantalla> ventana;
    std::vector<std::unique_ptr<NumeroDeIdentificar>> numeros;
    juce::uint32 numerosHastaMs = 0;
    juce::String monitorId, huellaAbierta, huellaVigilada;
    bool modoBanda = false, monitorPerdido = false, ajustando = false, vigilando = false;
    juce::uint32 proximaRevisionMs = 0;
    int apertura = 0;
    corvantix::proyeccion::FrenoDeLaProyeccion freno;
    int64_t cortesPrevios = -1;
};
} // namespace corvantix::ventana_de_proyeccion

using corvantix::ventana_de_proyeccion::GestorDeLaVentanaDeProyeccion;
