/*
 * Carries out the page's requests to change the device, sample rate, buffer size or driver type,
 * and to restart the audio. The changes share one frame: take the callback off, try the new setup,
 * go back to the old one if it fails, refit the routes, put the callback on again. Music that was
 * playing is paused before the frame and resumed after it, except for a buffer change, which is
 * refused while there is sound, and a restart, which leaves it paused. Where possible a new device
 * or type is probed before the current one is closed, so a refusal costs no interruption.
 */
#include "engine/devices/OutputDevices.h"

#include "engine/output/AsioDriverMatching.h"
#include "platform/json/Utf8Text.h"

namespace corvantix::devices
{

namespace
{
// Added to getMillisecondCounter just before a device is opened, to set listaSuprimidaHasta.
constexpr juce::uint32 kListaSuprimidaMs = 800;
// Limits the tries among the suggested candidates. The driver that JUCE chose may still follow, so
// five attempts are possible in total.
constexpr int kIntentosAsio = 4;
// Compared between attempts, not during one: at 5900 ms another driver is still tried, and a slow
// one can end well past the limit.
constexpr double kTopeAsioMs = 6000.0;

juce::String ratesOf (juce::AudioIODevice& device)
{
    juce::String out;
    for (auto r : device.getAvailableSampleRates())
        out << juce::String (r) << " ";
    return out.trimEnd();
}

std::vector<std::string> toStd (const juce::StringArray& names)
{
    std::vector<std::string> out;
    for (const auto& n : names)
        out.push_back (n.toStdString());
    return out;
}
} // namespace

// Wider than transport.plays(): a transport that is starting and a count that sounds are included.
// The pause around a reopen looks at plays() alone.
bool OutputDevices::suenaAudio() const
{
    return transport.plays() || transport.starting() || transport.countSounds();
}

void OutputDevices::sendConfigError (const juce::String& operacion, const juce::String& error)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "AUDIO_CONFIG_ERROR");
    o->setProperty ("operation", operacion);
    o->setProperty ("error", error);
    emit (juce::var (o));
}

// Refreshes the device list of one type and logs the change in the number of outputs. The scan is
// skipped for ASIO, before the engine is ready, while an export holds the output and, if the
// caller asks for it, during sound; the list then stays as it was.
void OutputDevices::buscarDispositivosDeNuevo (juce::AudioIODeviceType* tipo, const juce::String& motivo, bool skipWhileSounding)
{
    if (tipo == nullptr)
        return;
    const auto name = tipo->getTypeName();
    if (name == "ASIO" || ! isEngineReady() || exportRetieneLaSalida.load() || (skipWhileSounding && suenaAudio()))
    {
        sendDebugMessage ("[AUDIO-DEV] busqueda de dispositivos (" + motivo + ") '" + name
                          + "': omitida (ASIO, arrancando, con audio sonando o exportando)");
        return;
    }
    const int before = tipo->getDeviceNames (false).size();
    const auto t0 = juce::Time::getMillisecondCounter();
    tipo->scanForDevices();
    // Unsigned subtraction gives the right duration even if the millisecond counter wraps to 0 in
    // between.
    const auto ms = juce::Time::getMillisecondCounter() - t0;
    sendDebugMessage ("[AUDIO-DEV] busqueda de dispositivos (" + motivo + ") '" + name + "': " + juce::String (before) + " -> "
                      + juce::String (tipo->getDeviceNames (false).size()) + " salidas en " + juce::String (ms) + " ms");
}

//==============================================================================
// The reopen frame shared by the actions.

void OutputDevices::empezarAReconfigurar()
{
    // Stays set until the callback is back; reiniciarElAudio reads it to refuse a restart in the
    // middle of a reopen. Each call must be matched by terminarDeReconfigurar, or the output stays
    // without its callback.
    reconfigurandoLaSalida = true;
    deviceManager.removeAudioCallback (&outputCallback);
}

void OutputDevices::terminarDeReconfigurar()
{
    // The first block on the output that is open now already goes to channels it has.
    ajustarLasRutasALaSalida ("reapertura", false);
    deviceManager.addAudioCallback (&outputCallback);
    reconfigurandoLaSalida = false;
}

// Returns the moment to resume from, or an empty value if nothing was playing, which turns
// reanudarTrasReabrir into a no-op. It must run before the device closes, while the position is
// still that of the sounding song.
OutputDevices::MusicaEnPausa OutputDevices::pausarParaReabrir (const char* operacion)
{
    if (! transport.plays())
        return {};
    const MusicaEnPausa pausa { true, transport.songSeconds() };
    sendDebugMessage ("[CFG-FIX] " + juce::String (operacion) + ": la musica se detiene para reabrir la salida y sigue en "
                      + juce::String (pausa.cancion, 3) + " s");
    transport.pause();
    return pausa;
}

void OutputDevices::reanudarTrasReabrir (const MusicaEnPausa& pausa, const char* operacion)
{
    if (! pausa.sonaba)
        return;
    auto* device = deviceManager.getCurrentAudioDevice();
    // The seek comes before the check for a device, so the position is kept even when no output
    // opened.
    transport.seek (pausa.cancion);
    // With no output open the song waits paused at its moment.
    if (device == nullptr)
    {
        sendDebugMessage ("[CFG-FIX] " + juce::String (operacion) + ": sin salida abierta; la musica queda en pausa en "
                          + juce::String (pausa.cancion, 3) + " s");
        return;
    }
    transport.resume();
    sendDebugMessage ("[CFG-FIX] " + juce::String (operacion) + ": la musica sigue en " + juce::String (pausa.cancion, 3) + " s por '"
                      + device->getName() + "'");
}

// The current setup with its output channels filled in. The actions use it both as the way back
// and as the base for the new setup, so that the two differ just in what was asked for.
juce::AudioDeviceManager::AudioDeviceSetup OutputDevices::setupConCanales() const
{
    auto setup = deviceManager.getAudioDeviceSetup();
    asegurarCanalesDeSalida (setup);
    return setup;
}

void OutputDevices::limpiarLaVueltaALaElegida()
{
    vuelta = {};
    temporizadorDeLaVuelta.stopTimer();
}

// Adopts what is open now, not what was requested: after a rollback the chosen output is the old
// device again. With no device open nothing changes, and the earlier choice stays stored.
void OutputDevices::quedarseConLaEleccion()
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        salidaElegida = device->getName();
        salidaQueSuena = salidaElegida;
        limpiarLaVueltaALaElegida();
        saveAudioSettings();
    }
}

namespace
{
/** The per-action parts of the frame: what changes in the setup and how it is logged. */
struct Reapertura
{
    // Plain pointers, filled with string literals by the actions, so they outlive the call.
    const char* operacion;
    const char* lineaDeError;
    const char* lineaDeVuelta;
};
} // namespace

// One reopen with rollback: the caller has done its preparation; returns whether a device is open.
static bool reabrirConVuelta (const std::function<void (const juce::String&)>& log, juce::AudioDeviceManager& manager, const Reapertura& r,
                              const juce::AudioDeviceManager::AudioDeviceSetup& nuevo,
                              const juce::AudioDeviceManager::AudioDeviceSetup& anterior,
                              const std::function<void (const juce::String&, const juce::String&)>& configError)
{
    // The result says whether some device is open, not whether the request worked: it is also true
    // when the new setup failed and the rollback succeeded. Callers therefore read the real values
    // from the device.
    auto error = manager.setAudioDeviceSetup (nuevo, true);
    // The framework answers success when nothing opened (a type without devices).
    if (error.isEmpty() && manager.getCurrentAudioDevice() == nullptr)
        error = "no se abrio ninguna salida";
    if (error.isNotEmpty())
    {
        juce::Logger::writeToLog (juce::String (r.lineaDeError) + error);
        // The page hears of the failure before the rollback starts, so the error arrives even if
        // the old setup does not open either.
        configError (r.operacion, error);
        const auto e2 = manager.setAudioDeviceSetup (anterior, true);
        log (juce::String (r.lineaDeVuelta)
             + (e2.isEmpty() && manager.getCurrentAudioDevice() != nullptr ? juce::String ("OK") : "FAILED: " + e2));
    }
    return manager.getCurrentAudioDevice() != nullptr;
}

void OutputDevices::setAudioDevice (const juce::String& deviceName)
{
    // When this answers true the call ends here. The lambda holds its own copy of the name,
    // because the reference parameter may be gone by the time it runs.
    if (esperaALaReapertura ("setAudioDevice", [this, deviceName] { setAudioDevice (deviceName); }))
        return;
    elUsuarioTomoElControlDeLaSalida();
    // Taken before the setup is altered, as it is what the rollback restores.
    const auto anterior = setupConCanales();
    auto nuevo = anterior;
    nuevo.outputDeviceName = deviceName;
    // The outputs the routes ask for are asked of the new device too (it opens those it has), so
    // an output with the channels brings back what a smaller one had sent to 1-2.
    if (const int canales = canalesDeLasRutasPedidas(); canales > juce::jmax (2, nuevo.outputChannels.getHighestBit() + 1))
    {
        // With routes up to channel 6 and a setup that has 0 and 1, channels 0 to 5 are requested.
        // The range is added to the bits already set, so this step does not take channels away.
        nuevo.useDefaultOutputChannels = false;
        nuevo.outputChannels.setRange (0, canales, true);
    }
    auto* enUso = deviceManager.getCurrentAudioDevice();
    // The probe is left out when the requested device is the one already open; such a request goes
    // straight to the reopen.
    if (auto* tipo = deviceManager.getCurrentDeviceTypeObject(); tipo != nullptr && (enUso == nullptr || enUso->getName() != deviceName))
        if (const auto error = probarLaSalidaNueva (*tipo, deviceName, nuevo, suenaAudio()); error.isNotEmpty())
        {
            juce::Logger::writeToLog ("AudioEngine: Device switch error: " + error);
            sendConfigError ("setAudioDevice", error);
            sendDebugMessage ("[CFG-FIX] setAudioDevice: '" + deviceName + "' rechazada antes de cerrar '"
                              + (enUso != nullptr ? enUso->getName() : juce::String ("(sin dispositivo)")) + "'; nada cambia");
            // Nothing has been paused or closed at this point, so leaving here keeps the music
            // going. The list is sent so that the page shows the output still in use.
            sendAudioDeviceList();
            return;
        }
    const auto pausa = pausarParaReabrir ("setAudioDevice");
    empezarAReconfigurar();
    listaSuprimidaHasta = juce::Time::getMillisecondCounter() + kListaSuprimidaMs;
    const Reapertura r { "setAudioDevice", "AudioEngine: Device switch error: ", "[CFG-FIX] setAudioDevice ROLLBACK -> " };
    if (reabrirConVuelta (needs.log, deviceManager, r, nuevo, anterior, [this] (auto& o, auto& e) { sendConfigError (o, e); }))
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        // The rate comes from the device, since it may have opened at another one than the setup
        // asked for, or be the old device after a rollback.
        rates.take (device->getCurrentSampleRate(), "setAudioDevice");
        juce::Logger::writeToLog ("AudioEngine: Switched to device: " + device->getName());
        sendDebugMessage ("[SR-DEBUG] setAudioDevice: requestedSR=" + juce::String (deviceManager.getAudioDeviceSetup().sampleRate)
                          + " actualSR=" + juce::String (device->getCurrentSampleRate()) + " deviceSampleRate="
                          + juce::String (rates.deviceRate()) + " device=" + device->getName());
        sendDebugMessage ("[SR-DEBUG] setAudioDevice: availableRates=[" + ratesOf (*device) + "]");
    }
    rates.recalcResampler ("setAudioDevice");
    // The order matters: routes and callback first, then the music, so the song does not advance
    // without an output callback. The choice is stored last, from the device that is really open.
    terminarDeReconfigurar();
    reanudarTrasReabrir (pausa, "setAudioDevice");
    quedarseConLaEleccion();
    sendAudioDeviceList();
}

void OutputDevices::setDeviceSampleRate (double rate)
{
    if (esperaALaReapertura ("setDeviceSampleRate", [this, rate] { setDeviceSampleRate (rate); }))
        return;
    const auto pausa = pausarParaReabrir ("setDeviceSampleRate");
    empezarAReconfigurar();
    const auto anterior = setupConCanales();
    auto nuevo = anterior;
    // Device, channels and buffer stay as they are. If the rate is refused, anterior brings the
    // old one back.
    nuevo.sampleRate = rate;
    listaSuprimidaHasta = juce::Time::getMillisecondCounter() + kListaSuprimidaMs;
    const Reapertura r { "setDeviceSampleRate", "AudioEngine: Sample rate change error: ", "[CFG-FIX] setDeviceSampleRate ROLLBACK -> " };
    const bool open = reabrirConVuelta (needs.log, deviceManager, r, nuevo, anterior, [this] (auto& o, auto& e) { sendConfigError (o, e); });
    if (open)
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        const double actual = device->getCurrentSampleRate();
        rates.take (actual, "setDeviceSampleRate");
        juce::Logger::writeToLog ("AudioEngine: Sample rate changed to: " + juce::String (rates.deviceRate()));
        // A difference of up to 1 Hz passes as equal. A request for 96000 that ends in a rollback
        // to 48000 is logged as a mismatch.
        sendDebugMessage ("[SR-DEBUG] setDeviceSampleRate: requestedSR=" + juce::String (rate) + " actualSR=" + juce::String (actual)
                          + " deviceSampleRate=" + juce::String (rates.deviceRate()) + " sessionSR=" + juce::String (rates.sessionRate())
                          + " mismatch=" + (std::abs (rate - actual) > 1.0 ? "YES!" : "no"));
    }
    rates.recalcResampler ("setDeviceSampleRate");
    terminarDeReconfigurar();
    reanudarTrasReabrir (pausa, "setDeviceSampleRate");
    // An open device is not enough to save: suenaLaElegida must also agree, so the settings are
    // left alone when it does not.
    if (open && suenaLaElegida ("setDeviceSampleRate"))
        saveAudioSettings();
    sendAudioDeviceList();
}

void OutputDevices::setDeviceBufferSize (int size)
{
    if (esperaALaReapertura ("setDeviceBufferSize", [this, size] { setDeviceBufferSize (size); }))
        return;
    // Unlike a change of device or rate, this one does not pause the song: with sound going on it
    // is refused, and the page gets the error together with the current list.
    if (suenaAudio())
    {
        sendDebugMessage ("[CFG-FIX] setDeviceBufferSize(" + juce::String (size) + ") omitido: hay audio sonando (transporte, cuenta o pad)");
        sendConfigError ("setDeviceBufferSize", "audio-sonando");
        sendAudioDeviceList();
        return;
    }
    empezarAReconfigurar();
    const auto anterior = setupConCanales();
    auto nuevo = anterior;
    nuevo.bufferSize = size;
    listaSuprimidaHasta = juce::Time::getMillisecondCounter() + kListaSuprimidaMs;
    const Reapertura r { "setDeviceBufferSize", "AudioEngine: Buffer size change error: ", "[CFG-FIX] setDeviceBufferSize ROLLBACK -> " };
    const bool open = reabrirConVuelta (needs.log, deviceManager, r, nuevo, anterior, [this] (auto& o, auto& e) { sendConfigError (o, e); });
    if (open)
        juce::Logger::writeToLog ("AudioEngine: Buffer size changed to: "
                                  + juce::String (deviceManager.getCurrentAudioDevice()->getCurrentBufferSizeSamples()));
    terminarDeReconfigurar();
    if (open && suenaLaElegida ("setDeviceBufferSize"))
        saveAudioSettings();
    sendAudioDeviceList();
}

// Changes the driver type, which takes two steps in JUCE: select the type, then apply a setup to
// it. A failure undoes both in the same order. Asking for the type already in use ends early,
// without touching the sound.
void OutputDevices::setAudioDriver (const juce::String& driver)
{
    if (esperaALaReapertura ("setAudioDriver", [this, driver] { setAudioDriver (driver); }))
        return;
    emitirRetratoDelDispositivo ("ANTES de pedir '" + driver + "'");
    auto* current = deviceManager.getCurrentDeviceTypeObject();
    if (current != nullptr && current->getTypeName() == driver)
    {
        sendDebugMessage ("[AUDIO-DEV] sin cambio: ya estaba en '" + driver + "'");
        sendAudioDeviceList();
        return;
    }
    elUsuarioTomoElControlDeLaSalida();
    juce::AudioIODeviceType* nuevoTipo = nullptr;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == driver)
        {
            // The scan is allowed during playback here, since the list must be fresh to judge the
            // new type. ASIO is still skipped inside the call.
            buscarDispositivosDeNuevo (type, "cambio de tipo de controlador", false);
            nuevoTipo = type;
        }
    // Kept as a name because the rollback selects the type by name. It is empty when there was no
    // type, and then no rollback is attempted.
    const auto tipoAnterior = current != nullptr ? current->getTypeName() : juce::String();

    // Judged before the current output closes: a type without an output that opens changes
    // nothing, and the song goes on where it plays. ASIO drivers are tried one by one below.
    if (nuevoTipo != nullptr && driver != "ASIO")
    {
        juce::AudioDeviceManager::AudioDeviceSetup prueba;
        const auto names = nuevoTipo->getDeviceNames (false);
        // A default index of -1 becomes 0, and with an empty list StringArray returns an empty
        // name instead of reading out of bounds.
        prueba.outputDeviceName = names[juce::jmax (0, nuevoTipo->getDefaultDeviceIndex (false))];
        prueba.useDefaultOutputChannels = false;
        prueba.outputChannels.setRange (0, 2, true);
        // The probe asks for the same buffer and rate as the real switch below; the two places
        // must be changed together, or the probe would judge a different setup.
        prueba.bufferSize = 1024;
        prueba.sampleRate = 48000;
        if (const auto error = probarLaSalidaNueva (*nuevoTipo, prueba.outputDeviceName, prueba, suenaAudio()); error.isNotEmpty())
        {
            juce::Logger::writeToLog ("AudioEngine: Driver switch error: " + error);
            sendConfigError ("setAudioDriver", error);
            sendDebugMessage ("[CFG-FIX] setAudioDriver: '" + driver + "' rechazado antes de cerrar '" + tipoAnterior + "'; nada cambia");
            emitirRetratoDelDispositivo ("DESPUES de pedir '" + driver + "'");
            sendAudioDeviceList();
            return;
        }
    }

    const auto pausa = pausarParaReabrir ("setAudioDriver");
    empezarAReconfigurar();
    // Must be read before the type changes, because afterwards the manager describes the new type.
    const auto anterior = setupConCanales();
    listaSuprimidaHasta = juce::Time::getMillisecondCounter() + kListaSuprimidaMs;
    deviceManager.setCurrentAudioDeviceType (driver, true);
    // Read again after the type change, which can put a device of the new type into the setup;
    // abrirElPrimerDriverAsioQueAbra uses that name as its last resort.
    auto setup = deviceManager.getAudioDeviceSetup();
    asegurarCanalesDeSalida (setup);
    setup.bufferSize = 1024;
    setup.sampleRate = 48000;
    auto error = driver == "ASIO" ? abrirElPrimerDriverAsioQueAbra (setup) : deviceManager.setAudioDeviceSetup (setup, true);
    // A type that lists no device at all (JACK without a server) opens nothing and says nothing.
    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
        error = "'" + driver + "' no tiene ninguna salida";
    if (error.isNotEmpty())
    {
        juce::Logger::writeToLog ("AudioEngine: Driver switch error: " + error);
        sendConfigError ("setAudioDriver", error);
        if (tipoAnterior.isNotEmpty())
        {
            // The type goes back first, since the old device name belongs to it and would not be
            // found under the new one.
            deviceManager.setCurrentAudioDeviceType (tipoAnterior, true);
            const auto e2 = deviceManager.setAudioDeviceSetup (anterior, true);
            sendDebugMessage ("[CFG-FIX] setAudioDriver ROLLBACK a '" + tipoAnterior + "' -> "
                              + (e2.isEmpty() && deviceManager.getCurrentAudioDevice() != nullptr ? juce::String ("OK") : "FAILED: " + e2));
        }
    }
    // After a rollback the old driver is open again: only a switch that worked is reported as one.
    if (auto* device = error.isEmpty() ? deviceManager.getCurrentAudioDevice() : nullptr)
    {
        rates.take (device->getCurrentSampleRate(), "setAudioDriver");
        juce::Logger::writeToLog ("AudioEngine: Switched to driver: " + driver + " Device: " + device->getName()
                                  + " SR: " + juce::String (rates.deviceRate()));
        sendDebugMessage ("[SR-DEBUG] setAudioDriver: requestedSR=48000 actualSR=" + juce::String (device->getCurrentSampleRate())
                          + " deviceSampleRate=" + juce::String (rates.deviceRate()) + " device=" + device->getName() + " driver=" + driver);
        sendDebugMessage ("[SR-DEBUG] setAudioDriver: availableRates=[" + ratesOf (*device) + "]");
        sendDebugMessage ("[SR-DEBUG] setAudioDriver: sessionSR=" + juce::String (rates.sessionRate()) + " resamplerRatio="
                          + "active");   // the resampler is built with the engine
    }
    emitirRetratoDelDispositivo ("DESPUES de pedir '" + driver + "'");
    rates.recalcResampler ("setAudioDriver");
    terminarDeReconfigurar();
    reanudarTrasReabrir (pausa, "setAudioDriver");
    quedarseConLaEleccion();
    sendAudioDeviceList();
}

//==============================================================================
juce::StringArray OutputDevices::salidasDeWindowsParaElegirDriver()
{
    // The outer loop sets the preference: DirectSound is consulted just when Windows Audio is
    // absent or lists no outputs. The names come from the last scan; no new one is started.
    for (const char* name : { "Windows Audio", "DirectSound" })
        for (auto* type : deviceManager.getAvailableDeviceTypes())
            if (type->getTypeName() == name)
                if (auto names = type->getDeviceNames (false); ! names.isEmpty())
                    return names;
    return {};
}

// Tries the suggested drivers in order until one opens. An empty result means success, as with
// setAudioDeviceSetup, so the caller handles both alike; otherwise it returns the text of the last
// failure.
juce::String OutputDevices::abrirElPrimerDriverAsioQueAbra (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    juce::StringArray installed;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == "ASIO")
            installed = type->getDeviceNames (false);
    const double r0 = juce::Time::getMillisecondCounterHiRes();
    const auto outputs = salidasDeWindowsParaElegirDriver();
    const double readMs = juce::Time::getMillisecondCounterHiRes() - r0;
    const auto last = ultimoDriverQueSono ("ASIO");
    const auto candidates = corvantix::audio::candidatosDeDriverAsio (toStd (installed), last.toStdString(), toStd (outputs));
    const auto propia = setup.outputDeviceName;
    sendDebugMessage ("[AUDIO-DEV] elegir driver ASIO: " + juce::String (installed.size()) + " instalados, " + juce::String (outputs.size())
                      + " salidas de Windows leidas sin volver a buscar en " + juce::String (readMs, 1) + " ms" + ", ultimo que sono: '" + last
                      + "', JUCE abrio por su cuenta: '" + propia + "'");
    // With no candidates and no name from JUCE there is nothing to choose between, so the setup is
    // applied as it stands and its answer passed on.
    if (candidates.empty() && propia.isEmpty())
        return deviceManager.setAudioDeviceSetup (setup, true);

    int tries = 0;
    double total = 0;
    juce::StringArray tried;
    juce::String lastError;
    auto probar = [&] (const juce::String& name, const juce::String& reason)
    {
        ++tries;
        tried.add (name);
        // Each attempt starts from a fresh copy, so a failed driver leaves no trace in the next
        // one.
        auto copy = setup;
        copy.outputDeviceName = name;
        // An input that is in use moves to the same driver, while an empty one stays empty and no
        // input gets opened by the way.
        if (copy.inputDeviceName.isNotEmpty())
            copy.inputDeviceName = name;
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        const auto error = deviceManager.setAudioDeviceSetup (copy, true);
        const double ms = juce::Time::getMillisecondCounterHiRes() - t0;
        total += ms;
        auto* d = deviceManager.getCurrentAudioDevice();
        // An empty error does not prove enough. The open device must also carry the requested
        // name, or a different driver left open would pass for this one.
        const bool opened = error.isEmpty() && d != nullptr && d->getName() == name && d->isOpen();
        sendDebugMessage ("[AUDIO-DEV] driver ASIO, intento " + juce::String (tries) + ": '" + name + "' (" + reason + ") -> "
                          + (opened ? juce::String ("abrio") : "fallo: " + (error.isNotEmpty() ? error : juce::String ("no quedo abierto"))) + ", "
                          + juce::String (juce::roundToInt (ms)) + " ms (" + juce::String (juce::roundToInt (total)) + " ms en total)");
        if (! opened)
            lastError = error.isNotEmpty() ? error : "no se pudo abrir '" + name + "'";
        return opened;
    };
    for (const auto& c : candidates)
    {
        // Checked before each attempt, so the first candidate is always tried.
        if (tries >= kIntentosAsio || total > kTopeAsioMs)
            break;
        juce::String reason (corvantix::audio::textoDelMotivo (c.motivo));
        // The matching output is added to the reason for the log; the wording depends on whether
        // the match is the reason itself or an extra fact.
        if (! c.salida.empty())
            reason << (c.motivo == corvantix::audio::MotivoDeCandidatoAsio::CoincideConLaSalida ? " " : ", coincide con la salida ")
                   << corvantix::json::textFromUtf8Checked (c.salida);
        if (probar (corvantix::json::textFromUtf8Checked (c.nombre), reason))
            return {};
    }
    // Past the time limit the driver JUCE chose is not tried either. Below it, that driver gets
    // its turn unless it was already among the candidates, even if the four tries are used up.
    if (total > kTopeAsioMs)
        sendDebugMessage ("[AUDIO-DEV] driver ASIO: los intentos llevan " + juce::String (juce::roundToInt (total)) + " ms (tope "
                          + juce::String (juce::roundToInt (kTopeAsioMs)) + " ms): no se prueba otro y se vuelve al controlador de antes");
    else if (propia.isNotEmpty() && ! tried.contains (propia) && probar (propia, "el que abre JUCE"))
        return {};
    return lastError.isNotEmpty() ? lastError : juce::String ("ningun driver ASIO abrio");
}

//==============================================================================
void OutputDevices::openAsioControlPanel()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || ! device->hasControlPanel())
        return;
    // Set for as long as showControlPanel runs, so that a restart requested meanwhile is refused
    // with "panel-abierto".
    panelAbierto = true;
    device->showControlPanel();
    panelAbierto = false;
    // The device is fetched again, as the earlier pointer may no longer be valid once the panel
    // has closed.
    if (auto* d = deviceManager.getCurrentAudioDevice())
        rates.take (d->getCurrentSampleRate(), "openAsioControlPanel");
    rates.recalcResampler ("openAsioControlPanel");
    saveAudioSettings();
    sendAudioDeviceList();
}

// Closes the output and opens it again with the same setup. The request is either refused with a
// reason, or carried out and then left waiting for sound as proof. Music is paused if needed and
// not resumed here.
void OutputDevices::reiniciarElAudio()
{
    auto setup = deviceManager.getAudioDeviceSetup();
    // After a lost output the setup may have no name; the chosen output then says what to open.
    if (setup.outputDeviceName.isEmpty())
        setup.outputDeviceName = salidaElegida;
    // Null means go ahead. The first reason that applies wins, so during startup the answer is
    // "arrancando" even if there is no output either.
    const char* decision = nullptr;
    if (! isEngineReady())
        decision = "arrancando";
    else if (exportRetieneLaSalida.load())
        decision = "exportando";
    else if (panelAbierto)
        decision = "panel-abierto";
    else if (reiniciando || reabriendo || reconfigurandoLaSalida || volviendoALaElegida)
        decision = "reabriendo";
    else if (deviceManager.getCurrentDeviceTypeObject() == nullptr || setup.outputDeviceName.isEmpty())
        decision = "sin-salida";
    // Worked out after the decision, so a refused restart does not stop the music.
    const bool pausar = decision == nullptr && suenaAudio();
    sendDebugMessage ("[CFG-FIX] reiniciar el audio: pedido ('" + setup.outputDeviceName + "') -> "
                      + (decision != nullptr ? decision : (pausar ? "pausar-y-reiniciar" : "reiniciar")));
    if (decision != nullptr)
    {
        avisarElReinicioDelAudio ("rechazado", decision);
        return;
    }
    if (pausar)
    {
        sendDebugMessage ("[CFG-FIX] reiniciar el audio: pausa antes de reabrir (suena el transporte o una cuenta)");
        transport.pause();
    }
    elUsuarioTomoElControlDeLaSalida();
    completarConLaSalidaQueSono (setup);
    asegurarCanalesDeSalida (setup);

    reiniciando = true;
    // Lowered before the reopen and raised as the very last step, so a restart that fails along
    // the way does not leave it set.
    reinicioEsperaPrueba = false;
    empezarAReconfigurar();
    // The explicit close is needed: JUCE returns at once when the setup equals the current one and
    // a device is open, and nothing would be reopened.
    deviceManager.closeAudioDevice();
    listaSuprimidaHasta = juce::Time::getMillisecondCounter() + kListaSuprimidaMs;
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    reiniciando = false;
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device != nullptr)
        rates.resync ("reiniciarElAudio");
    // The block counter is noted before the callback goes back on, so blocks delivered by the
    // reopened output show up as an increase over this value.
    ultimaCuentaDeLlamadas = outputCallback.llamadas.load (std::memory_order_relaxed);
    vigiliasSinSonido = 0;
    ultimoIntentoEn = juce::Time::getMillisecondCounter();
    terminarDeReconfigurar();

    // An error counts as a failure even if some device is open. The callback is already back by
    // now, so this exit leaves the frame closed.
    if (device == nullptr || error.isNotEmpty())
    {
        sendDebugMessage ("[CFG-FIX] reiniciar el audio: '" + setup.outputDeviceName + "' no abrio: "
                          + (error.isNotEmpty() ? error : juce::String ("sin dispositivo tras reabrir")));
        avisarElReinicioDelAudio ("no-abrio", "");
        // Filled in before the loss is declared, so the output that failed is on record as the
        // chosen one if there was no choice yet.
        if (salidaElegida.isEmpty())
            salidaElegida = setup.outputDeviceName;
        declararSalidaPerdida ("reiniciar el audio: no abrio");
        sendAudioDeviceList();
        return;
    }
    sendDebugMessage ("[CFG-FIX] reiniciar el audio: '" + device->getName() + "' reabierta (" + juce::String (device->getCurrentSampleRate())
                      + " Hz, buffer " + juce::String (device->getCurrentBufferSizeSamples()) + "), esperando que suene");
    salidaQueSuena = device->getName();
    if (salidaElegida.isEmpty())
        salidaElegida = salidaQueSuena;
    // Settings are saved just when the reopened output is the chosen one; a substitute must not
    // overwrite the user's choice.
    if (salidaElegida == salidaQueSuena)
        saveAudioSettings();
    else
        sendDebugMessage ("[CFG-FIX] reiniciar el audio: no se guarda '" + salidaQueSuena + "'; la elegida sigue siendo '" + salidaElegida + "'");
    mirarSiVuelveLaElegida();
    sendAudioDeviceList();
    reinicioEsperaPrueba = true;
}
} // namespace corvantix::devices
