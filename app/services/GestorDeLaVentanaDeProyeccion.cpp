/*
 * Runs the projection window on a chosen monitor and reports its life to the application as JSON
 * messages. Opening builds the window around a browser and starts one timer, which the monitor
 * checks, the audio dropout brake and the identifying numbers share. Each tick compares the
 * system's monitors with the last known ones, hides or restores the window, and stops the timer
 * once nothing needs it. Closing by Esc or by the window system goes through an async update, so
 * the window is never destroyed inside its own callback.
 */
#include "app/services/GestorDeLaVentanaDeProyeccion.h"

#include "platform/json/BridgeLimits.h"
#include "platform/json/Utf8Text.h"

namespace corvantix::ventana_de_proyeccion
{
namespace
{
constexpr int capBase64 = 8192;

// The byte count leaves out the terminating null, so only the text itself is encoded.
juce::String base64 (const juce::String& text) { return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

// Without a display the components are still built, but they are not put on the desktop.
bool hayPantalla() { return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty(); }
} // namespace

// Prefers the Base64 twin of a key: for "monitorId" it looks at "monitorIdB64" first. The plain
// property is used when the twin is absent, over the cap or not valid Base64.
juce::String textoDelJson (const juce::var& message, const char* key)
{
    const juce::Identifier twin (juce::String (key) + "B64");
    if (message.hasProperty (twin))
    {
        const auto text = message.getProperty (twin, {}).toString();
        if (! corvantix_bridge_limits::exceedsCap (text, capBase64, key))
        {
            juce::MemoryOutputStream bytes;
            if (juce::Base64::convertFromBase64 (bytes, text))
                return corvantix::json::textFromUtf8Checked (bytes.getData(), bytes.getDataSize());
        }
    }
    return message.getProperty (key, {}).toString();
}

//==============================================================================
VentanaDePantalla::VentanaDePantalla (std::unique_ptr<AppOnlyBrowser> browser) : navegador (std::move (browser))
{
    setOpaque (true);
    setWantsKeyboardFocus (false);
    if (navegador != nullptr)
        addAndMakeVisible (*navegador);
}

VentanaDePantalla::~VentanaDePantalla() { stopTimer(); }

// Starts as if Esc were already down, so a key still held from before the window opened must be
// released before a new press counts.
void VentanaDePantalla::armarVigiaDeEsc()
{
    escPulsada = true;
    startTimer (50);
}

void VentanaDePantalla::mirarEsc (bool pulsada)
{
    if (! pulsada)
    {
        escPulsada = false;
        return;
    }
    // Only the change from up to down closes. The state is recorded even while another program is
    // in front, so an Esc pressed there and still held does not close the window when this program
    // comes forward.
    const bool antes = escPulsada;
    escPulsada = true;
    if (! antes && juce::Process::isForegroundProcess())
    {
        // Stopped before the callback, so one press asks for one close.
        stopTimer();
        if (alCerrar)
            alCerrar();
    }
}

void VentanaDePantalla::timerCallback() { mirarEsc (juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::escapeKey)); }

// The window does not close itself; it asks its owner, which destroys it later.
void VentanaDePantalla::userTriedToCloseWindow()
{
    if (alCerrar)
        alCerrar();
}

void VentanaDePantalla::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void VentanaDePantalla::resized()
{
    if (navegador != nullptr)
        navegador->setBounds (getLocalBounds());
}

void VentanaDePantalla::moved()
{
    if (alMoverse)
        alMoverse();
}

//==============================================================================
GestorDeLaVentanaDeProyeccion::~GestorDeLaVentanaDeProyeccion()
{
    // The timer and any pending close are stopped first, because their callbacks use the windows
    // destroyed next.
    stopTimer();
    cancelPendingUpdate();
    ventana.reset();
    numeros.clear();
}

void GestorDeLaVentanaDeProyeccion::send (juce::DynamicObject* o)
{
    // The var takes ownership of the raw object before the check, so it is freed even when no
    // emitter is set.
    const juce::var message (o);
    if (emitir)
        emitir (message);
}

void GestorDeLaVentanaDeProyeccion::avisarDelMonitor (const char* action)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    o->setProperty ("monitorId", monitorId);
    o->setProperty ("monitorIdB64", base64 (monitorId));
    send (o);
}

void GestorDeLaVentanaDeProyeccion::emitirMonitores (const std::vector<MonitorDelSistema>& monitores, const juce::var& id)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "MONITORES");
    // The id is present only in the answer to a request; lists sent because the monitors changed
    // carry none.
    if (id.toString().isNotEmpty())
        o->setProperty ("id", id);
    o->setProperty ("monitores", listaDeMonitoresComoVar (monitores));
    send (o);
}

// The open window, the numbers on screen and the monitor watch share one timer, so it may stop
// only when all three are done with it.
void GestorDeLaVentanaDeProyeccion::pararSiNadaQueHacer()
{
    if (ventana == nullptr && numeros.empty() && ! vigilando)
        stopTimer();
}

void GestorDeLaVentanaDeProyeccion::colocar (const MonitorDelSistema& monitor)
{
    // setBounds can call moved(), which leads to revisar() and back here. The flag breaks that
    // loop and returns to its former value on leaving.
    const juce::ScopedValueSetter<bool> moving (ajustando, true);
    ventana->setBounds (areaLogica (monitor.area));
    // Above normal windows on a secondary monitor, at the normal level on the main one.
    ventana->setAlwaysOnTop (! monitor.principal);
}

void GestorDeLaVentanaDeProyeccion::abrir (const juce::String& id, const juce::String& modo)
{
    // A close still pending from the previous window would otherwise shut the new one. That window
    // goes without a closed message; the higher opening number marks the change.
    cancelPendingUpdate();
    ventana.reset();
    monitorPerdido = false;
    if (numeros.empty() && ! vigilando)
        stopTimer();

    ++apertura;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "VENTANA_DE_PROYECCION_ABIERTA");
    o->setProperty ("apertura", apertura);
    o->setProperty ("monitorId", id);
    o->setProperty ("monitorIdB64", base64 (id));
    // Sent before the window is built, and also when there is no browser factory and no window
    // follows.
    send (o);

    if (! crearNavegador)
        return;

    monitorId = id;
    modoBanda = modo == "banda";
    freno.reiniciar();
    // Dropouts from before the opening become the baseline and do not count against this window.
    // -1 means there is no baseline yet.
    cortesPrevios = contarCortes ? contarCortes() : -1;
    huellaAbierta = huellaDe (listarMonitoresDelSistema());

    ventana = std::make_unique<VentanaDePantalla> (crearNavegador ([this] (const juce::var& m) { alRecibirDeLaPagina (m); }));
    ventana->alMoverse = [this] { if (! ajustando) revisar(); };
    // Called from inside the window's own methods, so the close is deferred until they have
    // returned.
    ventana->alCerrar = [this] { triggerAsyncUpdate(); };
    // The window takes no key presses, which is why Esc is polled by a timer.
    if (hayPantalla())
        ventana->addToDesktop (juce::ComponentPeer::windowIgnoresKeyPresses);
    monitorPerdido = false;

    const auto monitor = buscar (listarMonitoresDelSistema(), monitorId);
    if (monitor.id.isNotEmpty())
    {
        colocar (monitor);
        if (monitor.principal)
            ventana->armarVigiaDeEsc();
        ventana->setVisible (true);
        ventana->toFront (false);
    }
    else
    {
        // The window stays built but hidden, and revisar() shows it once a monitor with this id
        // appears.
        monitorPerdido = true;
        avisarDelMonitor ("MONITOR_PERDIDO");
    }
    juce::Logger::writeToLog ("[PROYECCION-VENTANA] abierta en " + monitorId + " modo=" + modo + (monitorPerdido ? " (monitor ausente: oculta)" : ""));
    startTimer (periodoMs);
}

void GestorDeLaVentanaDeProyeccion::cerrar()
{
    // A second close does nothing and sends no second message.
    if (ventana == nullptr)
        return;
    cancelPendingUpdate();
    ventana.reset();
    monitorPerdido = false;
    pararSiNadaQueHacer();
    juce::Logger::writeToLog ("[PROYECCION-VENTANA] cerrada");
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "VENTANA_DE_PROYECCION_CERRADA");
    o->setProperty ("apertura", apertura);
    send (o);
}

void GestorDeLaVentanaDeProyeccion::handleAsyncUpdate() { cerrar(); }

void GestorDeLaVentanaDeProyeccion::enviar (const juce::var& message)
{
    // Messages are not queued: without a window, or over the cap, they are dropped. The text is
    // passed on still encoded.
    if (ventana == nullptr)
        return;
    const auto text = message.getProperty ("mensajeB64", {}).toString();
    if (corvantix_bridge_limits::exceedsCap (text, maxMensaje, "ENVIAR_A_LA_VENTANA_DE_PROYECCION"))
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "MENSAJE_PARA_LA_VENTANA_DE_PROYECCION");
    o->setProperty ("mensajeB64", text);
    ventana->getNavegador().emitEventIfBrowserIsVisible ("fromNative", juce::var (o));
}

void GestorDeLaVentanaDeProyeccion::alRecibirDeLaPagina (const juce::var& message)
{
    // The page's ready notice is the only message let through, and it is sent on with the
    // monitor's id added.
    if (ventana != nullptr && message.getProperty ("action", {}).toString() == "VENTANA_DE_PROYECCION_LISTA")
        avisarDelMonitor ("VENTANA_DE_PROYECCION_LISTA");
}

void GestorDeLaVentanaDeProyeccion::timerCallback()
{
    // With a window open, revisar() already reports changes in the monitors, so the separate watch
    // runs only without one.
    if (ventana != nullptr)
        revisar();
    else if (vigilando)
        vigilarLosMonitores();
    revisarElFreno();
    if (! numeros.empty() && juce::Time::getMillisecondCounter() >= numerosHastaMs)
        numeros.clear();
    pararSiNadaQueHacer();
}

void GestorDeLaVentanaDeProyeccion::revisar()
{
    if (ventana == nullptr)
        return;
    const auto monitores = listarMonitoresDelSistema();
    if (const auto huella = huellaDe (monitores); huella != huellaAbierta)
    {
        // Stored before sending, so each change is announced once.
        huellaAbierta = huella;
        emitirMonitores (monitores, {});
    }
    const auto monitor = buscar (monitores, monitorId);
    if (monitor.id.isEmpty())
    {
        if (ventana->isVisible())
            ventana->setVisible (false);
        if (! monitorPerdido)
        {
            // The flag limits the notice to the first tick without the monitor; later ticks only
            // keep the window hidden.
            monitorPerdido = true;
            juce::Logger::writeToLog ("[PROYECCION-VENTANA] monitor perdido: oculta");
            avisarDelMonitor ("MONITOR_PERDIDO");
        }
        return;
    }
    if (monitorPerdido)
    {
        monitorPerdido = false;
        colocar (monitor);
        ventana->setVisible (true);
        ventana->toFront (false);
        juce::Logger::writeToLog ("[PROYECCION-VENTANA] monitor recuperado");
        avisarDelMonitor ("MONITOR_RECUPERADO");
        return;
    }
    // A window moved off its monitor goes back to it.
    if (ventana->getBounds() != areaLogica (monitor.area))
        colocar (monitor);
}

void GestorDeLaVentanaDeProyeccion::vigilarLosMonitores()
{
    const auto now = juce::Time::getMillisecondCounter();
    // The timer may tick faster than the monitors need checking, so the list is compared at most
    // once per vigilanciaMs.
    if (now < proximaRevisionMs)
        return;
    proximaRevisionMs = now + vigilanciaMs;
    if (const auto huella = huellaRapida(); huella != huellaVigilada)
    {
        huellaVigilada = huella;
        juce::Logger::writeToLog ("[PROYECCION-VENTANA] la lista de monitores cambio");
        emitirMonitores (listarMonitoresDelSistema(), {});
    }
}

void GestorDeLaVentanaDeProyeccion::listarMonitores (const juce::var& requestId)
{
    emitirMonitores (listarMonitoresDelSistema(), requestId);
    // The first request also starts the watch, with the current list as its reference; later
    // requests leave its schedule alone.
    if (! vigilando)
    {
        vigilando = true;
        huellaVigilada = huellaRapida();
        proximaRevisionMs = juce::Time::getMillisecondCounter() + vigilanciaMs;
    }
    // Starting a running timer again would restart its countdown.
    if (! isTimerRunning())
        startTimer (periodoMs);
}

void GestorDeLaVentanaDeProyeccion::identificarMonitores()
{
    numeros.clear();
    int n = 0;
    for (const auto& m : listarMonitoresDelSistema())
    {
        const auto area = areaLogica (m.area);
        // A third of the shorter side, but at least 120: a 1920x1080 area gives 360, placed 780
        // from its left and 360 from its top, while 300x200 gives 120.
        const int side = juce::jmax (120, juce::jmin (area.getWidth(), area.getHeight()) / 3);
        auto numero = std::make_unique<NumeroDeIdentificar> (++n);
        numero->setOpaque (true);
        numero->setWantsKeyboardFocus (false);
        numero->setInterceptsMouseClicks (false, false);
        numero->setBounds (area.getX() + (area.getWidth() - side) / 2, area.getY() + (area.getHeight() - side) / 2, side, side);
        if (hayPantalla())
            numero->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks);
        numero->setAlwaysOnTop (true);
        numero->setVisible (true);
        numero->toFront (false);
        numeros.push_back (std::move (numero));
    }
    // Calling this again replaces the numbers and gives them a full new period on screen.
    numerosHastaMs = juce::Time::getMillisecondCounter() + numerosMs;
    startTimer (periodoMs);
}

void GestorDeLaVentanaDeProyeccion::revisarElFreno()
{
    if (ventana == nullptr || ! modoBanda || ! contarCortes)
        return;
    const auto total = contarCortes();
    // A negative total is no reading, so the baseline stays as it was.
    if (total < 0)
        return;
    // From 5 to 7 gives 2 new dropouts, enough to trip at once. Without a baseline the first total
    // only sets one, and a total that went down gives a negative number, which the brake ignores.
    const auto nuevos = cortesPrevios >= 0 ? total - cortesPrevios : 0;
    cortesPrevios = total;
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    if (freno.registrar (now, nuevos))
    {
        juce::Logger::writeToLog ("[PROYECCION-VENTANA] modo minimo por cortes de audio");
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "PROYECCION_EN_MODO_MINIMO");
        o->setProperty ("cortes", 2);
        o->setProperty ("ventanaSeg", 60);
        send (o);
    }
}

// Joins each monitor's id and area, so a monitor added, removed, moved or resized changes the
// text.
juce::String GestorDeLaVentanaDeProyeccion::huellaDe (const std::vector<MonitorDelSistema>& monitores)
{
    juce::String out;
    for (const auto& m : monitores)
        out << m.id << "@" << m.area.toString() << ";";
    return out;
}

juce::String GestorDeLaVentanaDeProyeccion::huellaRapida() { return huellaDe (listarMonitoresDelSistema()); }

// An empty id in the result means not found, which is what callers test; an empty search id
// matches nothing.
MonitorDelSistema GestorDeLaVentanaDeProyeccion::buscar (const std::vector<MonitorDelSistema>& monitores, const juce::String& id)
{
    if (id.isNotEmpty())
        for (const auto& m : monitores)
            if (m.id == id)
                return m;
    return {};
}
} // namespace corvantix::ventana_de_proyeccion
