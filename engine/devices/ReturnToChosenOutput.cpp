/*
 * Reopens the chosen output from a timer once it is listed again. laElegidaSeFue starts the wait
 * and counts quick losses, and mirarSiVuelveLaElegida tracks whether the output is listed.
 * cuandoVolver turns that state into a delay, which programarLaVuelta gives to the timer;
 * cuandoTocaLaVuelta checks again and runs volverALaSalidaElegida. These steps share the state in
 * vuelta, and volviendoALaElegida keeps a switch in progress from being scheduled twice. Three
 * quick losses within two minutes, or three failed attempts in a row, end the automatic return.
 */
#include "engine/devices/OutputDevices.h"

namespace corvantix::devices
{

// When the output the person chose goes away and the system moves the audio elsewhere, the
// engine keeps playing there and switches back once the chosen output is listed again.

namespace
{
constexpr juce::uint32 kIdaTrasVolverMs = 29999;
constexpr juce::uint32 kVentanaDeIdasMs = 120000;

// Milliseconds in an unsigned 32-bit counter that wraps after about 49 days; times are compared by
// subtraction, which stays right across the wrap.
juce::uint32 ahora() { return juce::Time::getMillisecondCounter(); }
}

void OutputDevices::laElegidaSeFue (const juce::String& nueva)
{
    auto& v = vuelta;
    // The last setup is kept only if it belonged to the chosen output; otherwise it is emptied, so
    // the return doesn't apply another device's rate, buffer or channels.
    if (ultimoSetupQueSono.outputDeviceName == salidaElegida)
        v.setupDeLaElegida = ultimoSetupQueSono;
    else
        v.setupDeLaElegida = {};
    temporizadorDeLaVuelta.stopTimer();
    v.esperandoLaElegida = true;
    v.laElegidaReaparecio = false;
    v.vueltasFallidas = 0;
    v.vueltaAbandonada = false;

    const auto now = ahora();
    // Only a loss at most 29999 ms after an automatic return counts as a bounce; a loss later than
    // that is an ordinary one.
    if (v.volvioSolaHacePoco && ! v.dejoDeVolver && now - v.volvioSolaEn <= kIdaTrasVolverMs)
    {
        // Ring of the last three bounces. With bounces at 10000, 50000 and 90000 the oldest is
        // 80000 ms old, so all three count and the return stops; with 10000, 80000 and 140000 the
        // oldest is 130000 ms old, only two count and it goes on.
        v.idasRecientes[(size_t) v.indiceDeIdas] = now;
        v.indiceDeIdas = (v.indiceDeIdas + 1) % 3;
        v.cuentaDeIdas = juce::jmin (3, v.cuentaDeIdas + 1);
        int recientes = 0;
        for (int i = 0; i < v.cuentaDeIdas; ++i)
            if (now - v.idasRecientes[(size_t) i] <= kVentanaDeIdasMs)
                ++recientes;
        if (recientes == 3)
        {
            v.dejoDeVolver = true;
            v.volvioSolaHacePoco = false;
            sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] la salida cambi\xc3\xb3 SOLA otra vez: '") + salidaElegida + "' -> '" + nueva
                              + "' (tercera ida y vuelta en menos de 2 min)");
            // This notice takes the place of the ordinary "switched" one, hence the early return.
            avisarQueNoVuelve (DejaDeVolver::vaYViene, salidaElegida, nueva);
            return;
        }
    }
    // One return can account for one bounce at most: a second loss with no return in between must
    // not be counted.
    v.volvioSolaHacePoco = false;
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    const bool asio = type != nullptr && type->getTypeName() == "ASIO";
    // The promise to come back has to agree with cuandoVolver, which gives 0 for ASIO and after
    // dejoDeVolver.
    avisarSalidaCambiadaSola (salidaElegida, nueva, ! asio && ! v.dejoDeVolver);
}

void OutputDevices::mirarSiVuelveLaElegida()
{
    auto& v = vuelta;
    if (! v.esperandoLaElegida)
        return;
    if (salidaQueSuena == salidaElegida)
    {
        v.esperandoLaElegida = v.laElegidaReaparecio = v.vueltaAbandonada = false;
        v.vueltasFallidas = 0;
        temporizadorDeLaVuelta.stopTimer();
        return;
    }
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    const bool listed = type != nullptr && type->getDeviceNames (false).contains (salidaElegida);
    // Acts on the change from unlisted to listed only, so further list updates don't restart the
    // 1000 ms the output gets to settle.
    if (listed && ! v.laElegidaReaparecio)
    {
        v.laElegidaReaparecio = true;
        v.reaparecioEn = ahora();
        v.esperaParaVolver = 1000;
    }
    else if (! listed && v.laElegidaReaparecio)
    {
        // Vanishing from the list wipes the failures and the abandoned mark, so the next
        // appearance gets three fresh attempts.
        v.laElegidaReaparecio = v.vueltaAbandonada = false;
        v.vueltasFallidas = 0;
    }
    programarLaVuelta();
}

// Gives the timer delay in ms: 0 means no timer, 250 means look again because something else holds
// the output, and otherwise it is what remains of the wait. With a wait of 1000 and 400 passed it
// gives 600; once the wait is over it gives 1.
int OutputDevices::cuandoVolver() const
{
    const auto& v = vuelta;
    if (! (v.esperandoLaElegida && v.laElegidaReaparecio && ! v.vueltaAbandonada))
        return 0;
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    if ((type != nullptr && type->getTypeName() == "ASIO") || v.dejoDeVolver || salidaPerdida.load())
        return 0;
    if (transport.starting() || reconfigurandoLaSalida || reabriendo || reiniciando
        || exportRetieneLaSalida.load() || panelAbierto)
        return 250;
    const auto passed = ahora() - v.reaparecioEn;
    if (passed < v.esperaParaVolver)
        return (int) juce::jmax ((juce::uint32) 1, v.esperaParaVolver - passed);
    return 1;
}

void OutputDevices::programarLaVuelta()
{
    // Opening a device can bring list changes while the switch is still running; they must not arm
    // the timer for a second one.
    if (volviendoALaElegida)
        return;
    const int ms = cuandoVolver();
    if (ms <= 0)
        temporizadorDeLaVuelta.stopTimer();
    else
        temporizadorDeLaVuelta.startTimer (ms);
}

void OutputDevices::cuandoTocaLaVuelta()
{
    // The timer repeats until stopped; programarLaVuelta starts it again with a fresh delay if
    // there is still something to wait for.
    temporizadorDeLaVuelta.stopTimer();
    auto& v = vuelta;
    if (volviendoALaElegida || ! v.esperandoLaElegida)
        return;
    if (salidaQueSuena == salidaElegida)
    {
        v.esperandoLaElegida = v.laElegidaReaparecio = v.vueltaAbandonada = false;
        v.vueltasFallidas = 0;
        return;
    }
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    // A result of 1 can also mean that one millisecond is left (999 of 1000 passed), so the
    // elapsed time is checked as well.
    const bool due = cuandoVolver() == 1 && (ahora() - v.reaparecioEn) >= v.esperaParaVolver;
    if (due && ! (transport.starting()) && type != nullptr)
        volverALaSalidaElegida();
    else
        programarLaVuelta();
}

void OutputDevices::volverALaSalidaElegida()
{
    auto& v = vuelta;
    const auto elegida = salidaElegida, enUso = salidaQueSuena;
    volviendoALaElegida = true;

    const bool wasPlaying = transport.plays();
    // Read before the pause and kept in seconds, so it still marks the same moment if the new
    // output runs at another rate.
    const double position = wasPlaying ? transport.readSeconds() : 0.0;
    if (wasPlaying)
        transport.pause();

    empezarAReconfigurar();
    // Taken before the device is touched: this is the setup that gets reopened if the chosen
    // output fails.
    const auto fallback = setupConCanales();
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = elegida;
    if (v.setupDeLaElegida.outputDeviceName == elegida)
    {
        // A rate or buffer of zero means none was remembered, and the current setup's value stays.
        if (v.setupDeLaElegida.sampleRate > 0)
            setup.sampleRate = v.setupDeLaElegida.sampleRate;
        if (v.setupDeLaElegida.bufferSize > 0)
            setup.bufferSize = v.setupDeLaElegida.bufferSize;
        setup.useDefaultOutputChannels = v.setupDeLaElegida.useDefaultOutputChannels;
        setup.outputChannels = v.setupDeLaElegida.outputChannels;
    }
    asegurarCanalesDeSalida (setup);
    listaSuprimidaHasta = ahora() + 800;
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    auto* device = deviceManager.getCurrentAudioDevice();
    // An empty error is not enough: a device must be open and carry the chosen name, or the
    // attempt counts as failed.
    const bool worked = error.isEmpty() && device != nullptr && device->getName() == elegida;
    if (! worked)
    {
        const auto e2 = deviceManager.setAudioDeviceSetup (fallback, true);
        sendDebugMessage ("[CFG-FIX] no se pudo volver a la salida elegida '" + elegida + "' ("
                          + (error.isNotEmpty() ? error : juce::String::fromUTF8 ("no abri\xc3\xb3")) + "); se vuelve a '" + enUso + "' -> "
                          + (e2.isEmpty() && deviceManager.getCurrentAudioDevice() != nullptr ? juce::String ("OK") : "FAILED: " + e2));
    }
    // Runs after success and failure alike, since the fallback may also have opened at another
    // rate. With no device open, salidaQueSuena keeps its old name.
    if (auto* d = deviceManager.getCurrentAudioDevice())
    {
        rates.take (d->getCurrentSampleRate(), "vueltaALaElegida");
        salidaQueSuena = d->getName();
    }
    rates.recalcResampler ("vueltaALaElegida");
    terminarDeReconfigurar();

    if (wasPlaying)
    {
        // Same song moment on the new output; the resume opens the music from silence.
        transport.seek (position);
        transport.resume();
    }
    // Cleared before the outcome is handled, because programarLaVuelta does nothing while it is
    // set.
    volviendoALaElegida = false;

    if (worked)
    {
        v.esperandoLaElegida = v.laElegidaReaparecio = false;
        v.vueltasFallidas = 0;
        // Starts the window in which laElegidaSeFue takes the next loss for a bounce.
        v.volvioSolaHacePoco = true;
        v.volvioSolaEn = ahora();
        sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] volvi\xc3\xb3 a la salida elegida: '") + enUso + "' -> '" + elegida + "'"
                          + (wasPlaying ? " (sonando, sigue en " + juce::String (position, 3) + " s)" : juce::String (" (sin sonar)")));
        avisarQueVolvioLaElegida (elegida);
    }
    else if (v.esperandoLaElegida && ! v.vueltaAbandonada)
    {
        ++v.vueltasFallidas;
        if (v.vueltasFallidas < 3)
        {
            v.reaparecioEn = ahora();
            // The wait counts from this failure: 2000 ms after the first and 4000 ms after the
            // second. The third failure gives up.
            v.esperaParaVolver = v.vueltasFallidas == 1 ? 2000 : 4000;
            programarLaVuelta();
        }
        else
        {
            // laElegidaReaparecio stays true, so an output that merely remains listed causes no
            // new attempts; it has to leave the list or be lost again.
            v.vueltaAbandonada = true;
            avisarQueNoVuelve (DejaDeVolver::fallos, elegida, salidaQueSuena);
        }
    }
    else
        programarLaVuelta();
    sendAudioDeviceList();
}

void OutputDevices::avisarSalidaCambiadaSola (const juce::String& de, const juce::String& a, bool vuelveSola)
{
    sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] la salida cambi\xc3\xb3 SOLA: '") + de + "' -> '" + a + "'"
                      + (vuelveSola ? " (vuelve sola cuando reaparezca)" : ""));
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "AUDIO_OUTPUT_SWITCHED");
    o->setProperty ("from", de);
    o->setProperty ("to", a);
    // The key is present only when true; the receiver has to read its absence as false.
    if (vuelveSola)
        o->setProperty ("vuelveSola", true);
    emit (juce::var (o));
}

void OutputDevices::avisarQueVolvioLaElegida (const juce::String& salida)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "AUDIO_OUTPUT_RESTORED");
    o->setProperty ("device", salida);
    emit (juce::var (o));
}

void OutputDevices::avisarQueNoVuelve (DejaDeVolver porque, const juce::String& elegida, const juce::String& actual)
{
    const bool fallos = porque == DejaDeVolver::fallos;
    sendDebugMessage ("[CFG-FIX] deja de volver sola a '" + elegida + "' ("
                      + (fallos ? "3 fallos seguidos; vuelve a intentar si desaparece y reaparece"
                                : "se desconecta y reconecta seguido; hasta que la persona elija salida o controlador")
                      + "); el audio sigue por '" + actual + "'");
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "AUDIO_OUTPUT_NOT_RESTORED");
    o->setProperty ("reason", fallos ? "fallos" : "vaYViene");
    o->setProperty ("device", elegida);
    o->setProperty ("to", actual);
    emit (juce::var (o));
}
} // namespace corvantix::devices
