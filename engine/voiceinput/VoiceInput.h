#pragma once

#include "engine/voiceinput/MicrophoneInput.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace corvantix::voiceinput
{
/** The voice commands' microphone as a part of the engine: the voice input device, the input
    chosen (remembered as "vozEntrada" in the audio settings), the grace before it closes and
    the notice when the device goes away while listening. Needs the log, the event sink, the
    audio settings file and the microphone the app builds. Message thread; the capture runs on
    the input's own audio thread. */
class VoiceInput
{
public:
    struct Needs
    {
        std::function<void (const juce::String&)> debug;
        std::function<void (const juce::var&)> emit;
        std::function<juce::PropertiesFile*()> settings;   // null before the settings are open
        MicrophoneFactory microphone;
    };
    explicit VoiceInput (Needs);

    /** Opens the voice input when closed (a pending close is cancelled); the error text. */
    juce::String abrirDispositivoDeVoz() { return dispositivo->abrir(); }
    /** Closes the voice input now, or arms the 10 s grace. */
    void cerrarDispositivoDeVoz (bool inmediato) { dispositivo->cerrar (inmediato); }
    /** The page's "off": the grace when the input is open, nothing pending when closed. */
    void armarCierreDeVoz() { dispositivo->armarCierreDiferido(); }
    juce::StringArray listarEntradasDeAudio() { return dispositivo->listarEntradas(); }
    juce::String entradaDeAudioActual() { return dispositivo->entradaActual(); }
    juce::String tipoDeDriverActual() { return dispositivo->tipoDeDriver(); }
    /** Chooses and remembers the voice input; the error text. */
    juce::String elegirEntradaDeAudio (const juce::String& nombre);
    /** The input saved by an earlier run (start-up). */
    void recordarEntradaGuardada (const juce::String& nombre) { dispositivo->recordarEntradaGuardada (nombre); }
    /** The tick: the grace, and a device lost while listening. */
    void alPasarElTick();

private:
    Needs needs;
    std::unique_ptr<MicrophoneInput> dispositivo;
};
} // namespace corvantix::voiceinput
