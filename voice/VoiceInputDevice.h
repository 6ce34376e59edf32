#pragma once

#include "platform/linux/audio/DeviceTypes.h"
#include "voice/VoiceCaptureCallback.h"

#include <functional>

/**
    The microphone for voice commands: a device manager of its own, separate from the output
    device, opened with one input and no output, and the capture callback registered on it for
    its whole life. After listening stops the device stays open for a grace period so the next
    command reuses it. Message thread.
*/
class VoiceInputDevice
{
public:
    static constexpr juce::uint32 graciaMs = 10000;

    /** log receives the "[VOZ-MIC] ..." lines. */
    explicit VoiceInputDevice (std::function<void (const juce::String&)> log);
    ~VoiceInputDevice();

    /** Opens the device when it is closed; the error text, empty on success. */
    juce::String abrir();
    /** Closes now, or arms the grace. */
    void cerrar (bool inmediato);
    /** The grace as the page's "off" asks for it: armed when open, cleared when closed. */
    void armarCierreDiferido();
    /** The engine's tick: ends an expired grace unless listening goes on. */
    void alPasarElTick (juce::uint32 ahoraMs);

    juce::StringArray listarEntradas();
    juce::String entradaActual();
    juce::String tipoDeDriver();
    /** Chooses an input (applied now when open, else at the next open); the error text. */
    juce::String elegirEntrada (const juce::String& nombre);
    /** The name saved from an earlier run, before anything was chosen in this one. */
    void recordarEntradaGuardada (const juce::String& nombre);

    bool estaAbierto() const { return gestor.getCurrentAudioDevice() != nullptr; }
    juce::uint32 getCierreEn() const noexcept { return cierreDeVozEn; }
    VoiceCaptureCallback& getCaptura() noexcept { return captura; }
    juce::AudioDeviceManager& getGestor() noexcept { return gestor; }

private:
    juce::String aplicarEntrada (const juce::String& nombre);

    std::function<void (const juce::String&)> log;
    corvantix::platform::CorvantixAudioDeviceManager gestor;
    VoiceCaptureCallback captura;
    juce::String entradaElegida;
    bool entradaElegidaEnEstaSesion = false;
    bool vozAbrioAlgunaVez = false;
    juce::uint32 cierreDeVozEn = 0;
};
