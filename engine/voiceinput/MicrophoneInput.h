#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace corvantix::voiceinput
{
/** The microphone the voice commands listen on, as the engine sees it: a device of its own
    beside the output, opened and closed on demand with a grace before it closes. The app hands
    the concrete device over when the engine is built. Message thread. */
class MicrophoneInput
{
public:
    virtual ~MicrophoneInput() = default;

    /** Opens the device when it is closed; the error text, empty on success. */
    virtual juce::String abrir() = 0;
    /** Closes now, or arms the grace. */
    virtual void cerrar (bool inmediato) = 0;
    /** The grace as the page's "off" asks for it: armed when open, cleared when closed. */
    virtual void armarCierreDiferido() = 0;
    /** The tick: ends an expired grace unless listening goes on. */
    virtual void alPasarElTick (juce::uint32 ahoraMs) = 0;

    virtual juce::StringArray listarEntradas() = 0;
    virtual juce::String entradaActual() = 0;
    virtual juce::String tipoDeDriver() = 0;
    /** Chooses an input (applied now when open, else at the next open); the error text. */
    virtual juce::String elegirEntrada (const juce::String& nombre) = 0;
    /** The name saved from an earlier run, before anything was chosen in this one. */
    virtual void recordarEntradaGuardada (const juce::String& nombre) = 0;
    /** True once after the device went away while listening. */
    virtual bool tomarPerdidaDelDispositivo() = 0;
};

/** Builds the microphone; log receives its "[VOZ-MIC] ..." lines. */
using MicrophoneFactory = std::function<std::unique_ptr<MicrophoneInput> (std::function<void (const juce::String&)> log)>;
} // namespace corvantix::voiceinput
