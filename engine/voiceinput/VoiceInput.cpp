/*
 * Passes the voice microphone's calls on to the device the factory builds, keeps the chosen
 * input's name in the settings, and turns a device lost while listening into one event for the
 * page.
 */
#include "engine/voiceinput/VoiceInput.h"

namespace corvantix::voiceinput
{
VoiceInput::VoiceInput (Needs n) : needs (std::move (n)), dispositivo (needs.microphone ([debug = needs.debug] (const juce::String& line) { debug (line); }))
{
}

juce::String VoiceInput::elegirEntradaDeAudio (const juce::String& nombre)
{
    // The name is saved before the device tries it, so a choice that comes back with an error is
    // still remembered; with the settings not open yet, only the device hears of it.
    if (auto* settings = needs.settings())
    {
        settings->setValue ("vozEntrada", nombre);
        settings->saveIfNeeded();
    }
    return dispositivo->elegirEntrada (nombre);
}

void VoiceInput::alPasarElTick()
{
    dispositivo->alPasarElTick (juce::Time::getMillisecondCounter());
    if (! dispositivo->tomarPerdidaDelDispositivo())
        return;

    // The microphone went away mid-command: the page learns that listening ended and why.
    const auto error = juce::String::fromUTF8 ("el micr\xc3\xb3" "fono dej\xc3\xb3 de responder mientras escuchaba");
    needs.debug ("[VOZ-MIC] " + error);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "VOICE_LISTENING");
    o->setProperty ("escuchando", false);
    o->setProperty ("error", error);
    needs.emit (juce::var (o));
}
} // namespace corvantix::voiceinput
