/*
 * Passes the voice input's opening, closing and choice of device on to its owner, stores the
 * chosen name, and on each watch tick tells the page if the microphone was lost.
 */
#include "engine/AudioEngine.h"

juce::String AudioEngine::abrirDispositivoDeVoz()
{
    return vozDeEntrada.abrir();
}

void AudioEngine::cerrarDispositivoDeVoz (bool inmediato)
{
    vozDeEntrada.cerrar (inmediato);
}

juce::String AudioEngine::elegirEntradaDeAudio (const juce::String& nombre)
{
    // Without a settings file the choice still takes effect below; it is just not stored.
    if (auto* audioSettingsFile = outputDevices->getSettingsFile())
    {
        audioSettingsFile->setValue ("vozEntrada", nombre);
        audioSettingsFile->saveIfNeeded();
    }
    return vozDeEntrada.elegirEntrada (nombre);
}

void AudioEngine::vigilarLaEntradaDeVoz()
{
    vozDeEntrada.alPasarElTick (juce::Time::getMillisecondCounter());
    if (! vozDeEntrada.getCaptura().tomarPerdidaDelDispositivo())
        return;

    // The microphone went away mid-command: the page learns that listening ended and why.
    const auto error = juce::String::fromUTF8 ("el micr\xc3\xb3" "fono dej\xc3\xb3 de responder mientras escuchaba");
    // The text above is split before "fono" because f is a hex digit and would otherwise be read
    // as part of the escape.
    sendDebugMessage ("[VOZ-MIC] " + error);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "VOICE_LISTENING");
    o->setProperty ("escuchando", false);
    o->setProperty ("error", error);
    emit (juce::var (o));
}
