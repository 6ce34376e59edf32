// The output watchdog: judges once a second whether the output really sounds, declares it lost
// (pausing playback) and reopens the lost device on a growing schedule until a reopened device
// proves it calls back again. Message thread only; the callback wrapper is the only audio part.
#include "engine/devices/OutputDevices.h"
#include "platform/linux/audio/SalidaQueSePrepara.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

namespace corvantix::devices
{

using corvantix::audio::LecturaDeLaSalida;
using corvantix::audio::textoDeLaLectura;

namespace
{
juce::String nombreDe (juce::AudioIODevice* device)
{
    return device != nullptr ? device->getName() : juce::String ("(ninguna)");
}

// The var holds a counted reference to the new object and frees it, so nothing is deleted by hand.
juce::var soloLaAccion (const char* action)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    return juce::var (o);
}

bool esAsio (juce::AudioDeviceManager& manager)
{
    auto* type = manager.getCurrentDeviceTypeObject();
    return type != nullptr && type->getTypeName() == "ASIO";
}
} // namespace

int OutputDevices::retardoDeReconexionMs (int turno, bool asio) noexcept
{
    static constexpr int normal[] { 2000, 4000, 8000, 15000 };
    static constexpr int conAsio[] { 5000, 10000, 20000, 30000 };
    // Turns past the end of the table keep its last delay: turn 7 waits 15000 ms, or 30000 ms with
    // ASIO.
    const auto t = (size_t) juce::jlimit (0, 3, turno);
    return asio ? conAsio[t] : normal[t];
}

juce::String OutputDevices::ultimoDriverQueSono (const juce::String& typeName) const
{
    return audioSettingsFile != nullptr ? audioSettingsFile->getValue ("ultimoDriverQueSono." + typeName) : juce::String();
}

//==============================================================================
void OutputDevices::vigilarLaSalida()
{
    // Each poll turns the facts into one verdict and then acts on it in a fixed order: lost mode
    // first, a sounding output next, and the count of bad polls last.
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto previa = ultimaCuentaDeLlamadas;
    ultimaCuentaDeLlamadas = outputCallback.llamadas.load (std::memory_order_relaxed);
    // Compared for inequality, so a counter that wraps round still counts as movement.
    const bool vueltas = ultimaCuentaDeLlamadas != previa;

    const auto sinFrecuencia = outputCallback.arranquesSinFrecuencia.load (std::memory_order_acquire);
    if (sinFrecuencia != ultimosArranquesSinFrecuencia)
    {
        ultimosArranquesSinFrecuencia = sinFrecuencia;
        sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] la salida arranc\xc3\xb3 sin frecuencia ('") + nombreDe (device)
                          + juce::String::fromUTF8 ("'): la cadena no se prepar\xc3\xb3 a 0 Hz y el callback devuelve silencio (AUD-27)"));
    }

    const bool isOpen = device != nullptr && device->isOpen();
    const bool isPlaying = device != nullptr && device->isPlaying();
    const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;

    // This value stands when no branch below applies: a device exists but is not open and playing,
    // and no callbacks arrived at a usable rate.
    auto lectura = LecturaDeLaSalida::reabiertaSinArrancar;
    // Cases where silence proves nothing come first, and the null check shields the calls that
    // follow. At 48000 Hz, a count going from 500 to 590 gives suena if arrancada is set; a count
    // stuck at 590 on an open, playing device gives sinLlamadasAlCallback, unless its caller paces
    // it.
    if (device == nullptr || exportRetieneLaSalida.load() || panelAbierto || ! isEngineReady() || reconfigurandoLaSalida)
        lectura = LecturaDeLaSalida::sinLectura;
    else if (vueltas && rate > 0)
        lectura = outputCallback.arrancada.load() ? LecturaDeLaSalida::suena : LecturaDeLaSalida::frecuenciaCero;
    else if (! vueltas && corvantix::platform::VirtualAudioDevice::isPacedByItsCaller (device))
        lectura = LecturaDeLaSalida::sinLectura;   // nobody stepped it: no clock to judge it by
    else if (isOpen && isPlaying)
        lectura = rate > 0 ? LecturaDeLaSalida::sinLlamadasAlCallback : LecturaDeLaSalida::frecuenciaCero;
    lecturaDeLaSalida = lectura;

    const bool perdida = salidaPerdida.load();
    // With no device the verdict is sinLectura and the poll returns before the proof count below,
    // so the wait has to end here; while it lasts, attemptDeviceReconnect does nothing.
    if (perdida && device == nullptr && ! exportRetieneLaSalida.load() && ! reconfigurandoLaSalida && esperandoPruebaDeVida)
    {
        esperandoPruebaDeVida = false;
        sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] reconnect: la espera de prueba de vida qued\xc3\xb3 sin dispositivo \xe2\x80\x94 se sigue intentando"));
    }

    // Comes ahead of the early returns, so that pressing Play with no device at all is still
    // answered.
    avisarSiSeDioPlayConLaSalidaPerdida (lectura);

    if (lectura == LecturaDeLaSalida::sinLectura)
    {
        // Unjudged polls break the streak: the bad polls must follow one another.
        vigiliasSinSonido = 0;
        return;
    }

    if (perdida)
    {
        // Lost mode ends here whether or not a reopen was awaiting proof; the via text tells the
        // two apart.
        if (lectura == LecturaDeLaSalida::suena && ! reabriendo)
        {
            finishDeviceRecovery (device, esperandoPruebaDeVida ? "pruebaDeVida" : "volvioSola");
            sendAudioDeviceList();
        }
        else if (esperandoPruebaDeVida && vigiliasDePrueba++ == 2)
        {
            // The third poll without sound reaches this: the counter reads 0, 1, then 2. Clearing
            // the flag lets the reconnect timer try again.
            esperandoPruebaDeVida = false;
            sendDebugMessage ("[CFG-FIX] reconnect: '" + nombreDe (device) + "' reabierta pero sin "
                              + juce::String::fromUTF8 ("se\xc3\xb1" "al (") + textoDeLaLectura (lectura)
                              + juce::String::fromUTF8 (") \xe2\x80\x94 se sigue intentando"));
        }
        return;
    }

    if (lectura == LecturaDeLaSalida::suena)
    {
        vigiliasSinSonido = 0;
        // Kept as the source from which completarConLaSalidaQueSono fills the gaps of a later
        // reopen, so it must come from an output that was heard.
        ultimoSetupQueSono = deviceManager.getAudioDeviceSetup();
        // A pending restart is answered here with "suena", or in declararSalidaPerdida with
        // "no-responde"; each clears the flag so that it is not answered twice.
        if (reinicioEsperaPrueba)
        {
            reinicioEsperaPrueba = false;
            sendDebugMessage ("[CFG-FIX] reiniciar el audio: '" + nombreDe (device) + "' suena (prueba de vida)");
            avisarElReinicioDelAudio ("suena", "");
        }
        return;
    }

    // device is not null from here on, because a null one gave sinLectura and returned above.
    if (vigiliasSinSonido == 0)
        sendDebugMessage ("[CFG-FIX] vigilante: la salida '" + nombreDe (device) + "' no suena (" + textoDeLaLectura (lectura)
                          + ") | isOpen=" + (isOpen ? "Y" : "N") + " isPlaying=" + (isPlaying ? "Y" : "N")
                          + " SR=" + juce::String (rate) + " buf=" + juce::String (device->getCurrentBufferSizeSamples())
                          + " vueltas=" + (vueltas ? "Y" : "N"));
    // The old value is compared, so the third bad poll in a row declares the loss, about 3 s at
    // one poll a second.
    if (vigiliasSinSonido++ == 2)
        declararSalidaPerdida (juce::String::fromUTF8 ("sin se\xc3\xb1" "al del dispositivo en ") + juce::String (3) + " s: "
                               + textoDeLaLectura (lectura));
}

void OutputDevices::recordarElDriverQueSuena()
{
    if (! isEngineReady() || audioSettingsFile == nullptr)
        return;
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    auto* device = deviceManager.getCurrentAudioDevice();
    // Any break in the sound drops the candidate name, so the two polls must be consecutive.
    if (type == nullptr || type->getTypeName() != "ASIO" || device == nullptr || salidaPerdida.load()
        || lecturaDeLaSalida != LecturaDeLaSalida::suena)
    {
        ultimoDriverAsioQueSuena = {};
        return;
    }
    // The name must be heard at two polls in a row before it is remembered.
    const auto name = device->getName();
    if (name != ultimoDriverAsioQueSuena)
    {
        ultimoDriverAsioQueSuena = name;
        return;
    }
    // Avoids writing the settings file at each poll once the name is stored.
    if (name == ultimoDriverQueSono (type->getTypeName()))
        return;
    audioSettingsFile->setValue ("ultimoDriverQueSono." + type->getTypeName(), name);
    audioSettingsFile->saveIfNeeded();
    sendDebugMessage ("[AUDIO-DEV] driver ASIO que sono, recordado para la proxima vez: '" + name + "'");
}

//==============================================================================
void OutputDevices::declararSalidaPerdida (const juce::String& motivo)
{
    salidaPerdida.store (true);
    esperandoPruebaDeVida = false;
    vigiliasSinSonido = 0;
    intentosFallidos = 0;
    ultimoFallo = {};
    sendDebugMessage ("[CFG-FIX] salida PERDIDA ('" + salidaElegida + "', " + motivo
                      + juce::String::fromUTF8 (") \xe2\x80\x94 pausa + reconexi\xc3\xb3n autom\xc3\xa1tica armada"));
    if (reinicioEsperaPrueba)
    {
        reinicioEsperaPrueba = false;
        sendDebugMessage ("[CFG-FIX] reiniciar el audio: la salida reabierta no responde");
        avisarElReinicioDelAudio ("no-responde", "");
    }
    emit (soloLaAccion ("AUDIO_DEVICE_LOST"));
    if (transport.plays() || transport.starting())
        transport.pause();
    // The first try waits the delay of turn 0; each firing moves the turn on before it tries. A
    // normal type therefore waits 2, 4 and 8 s, then 15 s from there on.
    turnoDeReconexion = 0;
    temporizadorDeReconexion.callback = [this]
    {
        if (reabriendo || preparandoLaSalida)
            return;
        ++turnoDeReconexion;
        attemptDeviceReconnect();
        // A successful reopen still leaves the output lost until a poll hears it, so the schedule
        // goes on; tries made meanwhile return at once because proof is awaited.
        if (salidaPerdida.load())
            programarElSiguienteIntentoDeReconexion();
    };
    programarElSiguienteIntentoDeReconexion();
}

void OutputDevices::programarElSiguienteIntentoDeReconexion()
{
    const bool asio = esAsio (deviceManager);
    const auto delay = retardoDeReconexionMs (turnoDeReconexion, asio);
    temporizadorDeReconexion.startTimer (delay);
    sendDebugMessage ("[CFG-FIX] reconnect: proximo intento en " + juce::String (delay / 1000) + " s (turno "
                      + juce::String (turnoDeReconexion + 1) + (asio ? ", ASIO)" : ")"));
}

void OutputDevices::attemptDeviceReconnect()
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    if (! salidaPerdida.load() || esperandoPruebaDeVida || reabriendo || preparandoLaSalida || type == nullptr || salidaElegida.isEmpty())
        return;
    // Unsigned subtraction gives the right gap even when the millisecond counter wraps.
    // ultimoIntentoHecho keeps the initial 0 from being taken for the time of a real try.
    if (ultimoIntentoHecho && juce::Time::getMillisecondCounter() - ultimoIntentoEn < 1000)
        return;

    // A type whose opening waits on a server or a card outside (JACK, ALSA) opens on a worker
    // first; the reopen here goes on when that is done, and then waits on nothing.
    if (auto* preparable = dynamic_cast<corvantix::platform::SalidaQueSePrepara*> (type))
    {
        const auto setup = setupDeLaReapertura();
        if (preparable->cierraLaPresenteAntes())
        {
            type->scanForDevices();
            // Checked before closing: an output that is not listed could not be reopened, and the
            // device now open would be closed for nothing.
            if (! type->getDeviceNames (false).contains (salidaElegida))
                return;
            cerrarLaPresenteParaReabrir (setup);
        }
        // Raised before the request, so that an answer arriving at once would find it set and
        // clear it.
        preparandoLaSalida = true;
        const auto ticket = ++pedidoDePreparacion;
        preparable->prepararLaSalida (setup, [this, vivo = std::weak_ptr<int> (vida), ticket, preparable] (const juce::String& error) {
            // vivo is tested first because reading pedidoDePreparacion needs a live object. An
            // answer with an older ticket is dropped.
            if (vivo.expired() || ticket != pedidoDePreparacion)
                return;
            preparandoLaSalida = false;
            reabrirLaPerdida (error);
            // Lost mode may have ended meanwhile: what was prepared and not opened is let go.
            preparable->soltarLaPreparada();
            // Last, so that the queued actions land on the result of the reopen and have the final
            // word.
            correrLasAccionesEnEspera();
        });
        return;
    }
    if (type->getTypeName() != "ASIO")
        type->scanForDevices();
    reabrirLaPerdida ({});
}

juce::AudioDeviceManager::AudioDeviceSetup OutputDevices::setupDeLaReapertura() const
{
    auto setup = deviceManager.getAudioDeviceSetup();
    // The name goes in first because completarConLaSalidaQueSono compares it with the last output
    // heard; the channel fallback goes last so that it fills just what is still empty.
    setup.outputDeviceName = salidaElegida;
    completarConLaSalidaQueSono (setup);
    asegurarCanalesDeSalida (setup);
    return setup;
}

void OutputDevices::cerrarLaPresenteParaReabrir (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // The worker path may have closed the device already; reabrirLaPerdida then calls this again
    // and it does nothing.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
        return;
    deviceManager.closeAudioDevice();
    sendDebugMessage ("[CFG-FIX] reconnect: salida presente cerrada para crearla de nuevo ('" + salidaElegida + "', "
                      + juce::String (setup.sampleRate) + " Hz, buffer " + juce::String (setup.bufferSize) + ")");
}

bool OutputDevices::esperaALaReapertura (const char* accion, std::function<void()> luego)
{
    // false tells the caller to act now; true means luego was queued and the caller must not run
    // it as well.
    if (! preparandoLaSalida)
        return false;
    sendDebugMessage ("[CFG-FIX] " + juce::String (accion) + ": espera a que termine la reapertura de '" + salidaElegida + "'");
    accionesEnEspera.push_back (std::move (luego));
    return true;
}

void OutputDevices::correrLasAccionesEnEspera()
{
    // In the order the page asked them; one of them may start another reopen, which keeps the rest.
    while (! accionesEnEspera.empty() && ! preparandoLaSalida)
    {
        // Taken off the queue before it runs, because the action may itself change the queue or
        // start another preparation.
        auto next = std::move (accionesEnEspera.front());
        accionesEnEspera.pop_front();
        next();
    }
}

void OutputDevices::reabrirLaPerdida (const juce::String& errorAlPreparar)
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    // Tested again because things may have changed while the worker prepared the output.
    if (! salidaPerdida.load() || esperandoPruebaDeVida || reabriendo || type == nullptr || salidaElegida.isEmpty())
        return;
    // An absent output is not counted as a failure and leaves the time of the last try untouched.
    if (! type->getDeviceNames (false).contains (salidaElegida))
        return;
    if (errorAlPreparar.isNotEmpty())
    {
        ultimoIntentoEn = juce::Time::getMillisecondCounter();
        ultimoIntentoHecho = true;
        anotarElFallo (errorAlPreparar);
        return;
    }

    const auto setup = setupDeLaReapertura();
    // Up while the manager works, so that a reconnect or a recovery verdict triggered in the
    // middle is turned away.
    reabriendo = true;
    cerrarLaPresenteParaReabrir (setup);
    listaSuprimidaHasta = juce::Time::getMillisecondCounter() + 800;
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    reabriendo = false;
    ultimoIntentoEn = juce::Time::getMillisecondCounter();
    ultimoIntentoHecho = true;

    auto* device = deviceManager.getCurrentAudioDevice();
    if (error.isEmpty() && device != nullptr)
    {
        if (intentosFallidos >= 2)
            sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] reconnect: reabri\xc3\xb3 tras ") + juce::String (intentosFallidos)
                              + juce::String::fromUTF8 (" intentos fallidos (\xc3\xbaltimo: ") + ultimoFallo + ")");
        intentosFallidos = 0;
        ultimoFallo = {};
        // The output is still marked lost here; vigilarLaSalida ends that once it hears callbacks.
        esperarLaPruebaDeVida ("reconnect: '" + device->getName() + "' reabierta");
        return;
    }

    anotarElFallo (error.isNotEmpty() ? error : juce::String ("sin device tras reopen"));
}

void OutputDevices::anotarElFallo (const juce::String& reason)
{
    // Read before the increment. Failures A, A, B log the first and the third, the latter with
    // "(intento 3)".
    const bool primero = intentosFallidos == 0;
    ++intentosFallidos;
    // The same failure again and again is logged once.
    if (primero || reason != ultimoFallo)
        sendDebugMessage ("[CFG-FIX] reconnect attempt FAILED: " + reason
                          + (intentosFallidos >= 2 ? " (intento " + juce::String (intentosFallidos) + ")" : juce::String()));
    ultimoFallo = reason;
    esperandoPruebaDeVida = false;
}

// Fills in just what is missing. With a rate of 0, the last heard rate of the same output wins,
// then rates.deviceRate(). Buffer size and channels are borrowed from the same output alone, since
// another device's values may not fit it.
void OutputDevices::completarConLaSalidaQueSono (juce::AudioDeviceManager::AudioDeviceSetup& setup) const
{
    const bool same = setup.outputDeviceName == ultimoSetupQueSono.outputDeviceName;
    if (setup.sampleRate <= 0)
    {
        if (same && ultimoSetupQueSono.sampleRate > 0)
            setup.sampleRate = ultimoSetupQueSono.sampleRate;
        else if (rates.deviceRate() > 0)
            setup.sampleRate = rates.deviceRate();
    }
    if (! same)
        return;
    if (setup.bufferSize <= 0 && ultimoSetupQueSono.bufferSize > 0)
        setup.bufferSize = ultimoSetupQueSono.bufferSize;
    if (! setup.useDefaultOutputChannels && setup.outputChannels.isZero())
        setup.outputChannels = ultimoSetupQueSono.outputChannels;
}

void OutputDevices::asegurarCanalesDeSalida (juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // Last resort: channels 0 and 1, so that the setup does not ask for an output without
    // channels.
    if (! setup.useDefaultOutputChannels && setup.outputChannels.isZero())
        setup.outputChannels.setRange (0, 2, true);
}

void OutputDevices::esperarLaPruebaDeVida (const juce::String& que)
{
    esperandoPruebaDeVida = true;
    vigiliasDePrueba = 0;
    // The next poll must see callbacks made after this point.
    ultimaCuentaDeLlamadas = outputCallback.llamadas.load (std::memory_order_relaxed);
    sendDebugMessage ("[CFG-FIX] " + que + ", esperando prueba de vida");
}

void OutputDevices::finishDeviceRecovery (juce::AudioIODevice* device, const juce::String& via)
{
    salidaPerdida.store (false);
    esperandoPruebaDeVida = false;
    vigiliasSinSonido = 0;
    temporizadorDeReconexion.stopTimer();
    turnoDeReconexion = 0;
    const auto name = nombreDe (device);
    // The device that is heard becomes the chosen one, and the name is in place before the
    // settings are saved.
    salidaElegida = name;
    salidaQueSuena = name;
    rates.resync ("deviceReconnect:" + via);
    saveAudioSettings();
    sendDebugMessage ("[CFG-FIX] device RECONNECTED ('" + name + "') via " + via);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "AUDIO_DEVICE_RECONNECTED");
    o->setProperty ("device", name);
    emit (juce::var (o));
}

void OutputDevices::elUsuarioTomoElControlDeLaSalida()
{
    if (! salidaPerdida.load())
        return;
    // Unlike a recovery, this leaves the chosen name, the rate and the saved settings alone.
    salidaPerdida.store (false);
    esperandoPruebaDeVida = false;
    temporizadorDeReconexion.stopTimer();
    turnoDeReconexion = 0;
    sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] modo perdido cerrado: la persona eligi\xc3\xb3 otra salida"));
    emit (soloLaAccion ("SALIDA_PERDIDA_CERRADA"));
}

void OutputDevices::avisarSiSeDioPlayConLaSalidaPerdida (LecturaDeLaSalida lectura)
{
    if (! salidaPerdida.load() || exportRetieneLaSalida.load())
        return;
    const bool suena = transport.plays() || transport.starting();
    // If the output is heard, playback goes on, because the same poll can end lost mode right
    // after.
    if (! suena || lectura == LecturaDeLaSalida::suena)
        return;
    sendDebugMessage ("[CFG-FIX] Play con la salida perdida ('" + salidaElegida + "'): no suena hasta que vuelva o se reinicie el audio");
    emit (soloLaAccion ("PLAY_CON_LA_SALIDA_PERDIDA"));
    sendDebugMessage ("[CFG-FIX] Play con la salida perdida: queda en pausa (al volver la salida no arranca sola)");
    // Pausing also keeps the next poll from sending the same notice again.
    transport.pause();
}

void OutputDevices::avisarElReinicioDelAudio (const char* resultado, const char* motivo)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "REINICIO_DEL_AUDIO");
    o->setProperty ("resultado", juce::String (resultado));
    o->setProperty ("motivo", juce::String (motivo));
    emit (juce::var (o));
}
} // namespace corvantix::devices
