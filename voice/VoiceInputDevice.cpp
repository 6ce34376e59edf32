/*
 * Opens one microphone on demand and lets it outlive its last use by a grace period. cierreDeVozEn
 * carries that period: zero means no close is pending, any other value is the millisecond count at
 * which alPasarElTick may close the device. The closeAudioDevice calls run with cierreBuscado set,
 * so the capture callback does not take them for a lost device.
 */
#include "voice/VoiceInputDevice.h"

VoiceInputDevice::VoiceInputDevice (std::function<void (const juce::String&)> l) : log (std::move (l))
{
    gestor.addAudioCallback (&captura);
}

VoiceInputDevice::~VoiceInputDevice()
{
    captura.cierreBuscado (true);
    // The callback goes before the device closes and before members are destroyed: captura is
    // declared after gestor, so it dies first and the manager would keep a dangling pointer. JUCE
    // calls audioDeviceStopped during this removal, hence the flag set above.
    gestor.removeAudioCallback (&captura);
    gestor.closeAudioDevice();
}

juce::String VoiceInputDevice::abrir()
{
    // Cleared even when the device is already open, or a grace armed earlier would close it under
    // the new command.
    cierreDeVozEn = 0;
    if (estaAbierto())
        return {};

    juce::String error;
    if (vozAbrioAlgunaVez)
    {
        // The restart returns no error text, so only estaAbierto tells whether it worked; a full
        // initialise is the fallback.
        gestor.restartLastAudioDevice();
        if (! estaAbierto())
            error = gestor.initialise (1, 0, nullptr, true, {}, nullptr);
    }
    else
    {
        error = gestor.initialise (1, 0, nullptr, true, {}, nullptr);
        vozAbrioAlgunaVez = error.isEmpty() && estaAbierto();
    }
    if (error.isEmpty() && ! estaAbierto())
        error = "no hay ninguna entrada de audio";

    if (error.isNotEmpty())
    {
        log (juce::String::fromUTF8 ("[VOZ-MIC] dispositivo NO abri\xc3\xb3: ") + error);
        return error;
    }

    // A failure here is only logged: abrir still returns success, on the default input.
    if (entradaElegida.isNotEmpty() && entradaElegida != gestor.getAudioDeviceSetup().inputDeviceName)
        if (const auto e = aplicarEntrada (entradaElegida); e.isNotEmpty())
            log (juce::String::fromUTF8 ("[VOZ-MIC] la entrada elegida no abri\xc3\xb3 (") + e
                 + juce::String::fromUTF8 (") \xe2\x80\x94 sigue el micr\xc3\xb3" "fono por defecto"));

    // A chosen input that did not open can leave the manager closed: the default comes back.
    if (! estaAbierto())
        gestor.initialise (1, 0, nullptr, true, {}, nullptr);

    auto* d = gestor.getCurrentAudioDevice();
    log ("[VOZ-MIC] dispositivo ABIERTO: " + (d != nullptr ? d->getName() : juce::String ("?")));
    return {};
}

juce::String VoiceInputDevice::aplicarEntrada (const juce::String& nombre)
{
    auto setup = gestor.getAudioDeviceSetup();
    setup.inputDeviceName = nombre;
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    setup.inputChannels.setBit (0);
    setup.outputDeviceName = {};
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.clear();
    return gestor.setAudioDeviceSetup (setup, false);
}

void VoiceInputDevice::cerrar (bool inmediato)
{
    if (! estaAbierto())
    {
        cierreDeVozEn = 0;
        return;
    }
    if (! inmediato)
    {
        cierreDeVozEn = juce::Time::getMillisecondCounter() + graciaMs;
        return;
    }
    cierreDeVozEn = 0;
    captura.cierreBuscado (true);
    gestor.closeAudioDevice();
    captura.cierreBuscado (false);
    log ("[VOZ-MIC] dispositivo CERRADO (inmediato)");
}

void VoiceInputDevice::armarCierreDiferido()
{
    cierreDeVozEn = estaAbierto() ? juce::Time::getMillisecondCounter() + graciaMs : 0;
}

void VoiceInputDevice::alPasarElTick (juce::uint32 ahora)
{
    // The signed difference survives the counter's wrap at 32 bits. With a deadline of 4294967290
    // and ahora at 5 the difference is 11, so the grace has expired; with 11000 and 1000 it is
    // -10000, so it has not.
    if (cierreDeVozEn == 0 || (juce::int32) (ahora - cierreDeVozEn) < 0)
        return;
    if (captura.escuchando.load (std::memory_order_acquire))
    {
        cierreDeVozEn = ahora + graciaMs;
        return;
    }
    cierreDeVozEn = 0;
    captura.cierreBuscado (true);
    gestor.closeAudioDevice();
    captura.cierreBuscado (false);
    log ("[VOZ-MIC] dispositivo CERRADO (gracia de 10 s vencida)");
}

juce::StringArray VoiceInputDevice::listarEntradas()
{
    auto* tipo = gestor.getAvailableDeviceTypes()[0];
    if (tipo == nullptr)
        return {};
    tipo->scanForDevices();
    return tipo->getDeviceNames (true);
}

juce::String VoiceInputDevice::tipoDeDriver()
{
    auto* tipo = gestor.getAvailableDeviceTypes()[0];
    return tipo == nullptr ? juce::String() : tipo->getTypeName();
}

juce::String VoiceInputDevice::entradaActual()
{
    return estaAbierto() ? gestor.getAudioDeviceSetup().inputDeviceName : entradaElegida;
}

juce::String VoiceInputDevice::elegirEntrada (const juce::String& nombre)
{
    // Stored before it is tried, so the next abrir tries the name again even if it fails now.
    entradaElegida = nombre;
    entradaElegidaEnEstaSesion = true;
    if (! estaAbierto())
        return {};
    const auto error = aplicarEntrada (nombre);
    if (error.isNotEmpty() && ! estaAbierto())
        gestor.initialise (1, 0, nullptr, true, {}, nullptr);   // the default microphone stays usable
    return error;
}

void VoiceInputDevice::recordarEntradaGuardada (const juce::String& nombre)
{
    // A choice made in this session wins over a saved name that arrives later.
    if (! entradaElegidaEnEstaSesion)
        entradaElegida = nombre;
}
