#pragma once

#include "bridge/ActionTable.h"
#include "voice/ModelFolders.h"
#include "voice/VoiceInstaller.h"
#include "voice/spoken_section.h"

#include <optional>

/** What the voice commands need of their owner: the recogniser, the model vocabulary, the
    microphone, the level meter and the model installer. Message thread. */
class VoiceCommandsHost
{
public:
    virtual ~VoiceCommandsHost() = default;

    virtual juce::File carpetaDeVoz() = 0;
    virtual void encenderReconocedor (const juce::File& carpetaModelo) = 0;
    virtual void apagarReconocedor() = 0;
    virtual void ponerGramatica (const juce::StringArray& frases) = 0;
    virtual void cargarDiccionarioDeVoz (const juce::File& carpetaModelo) = 0;
    virtual void vaciarDiccionarioDeVoz() = 0;
    virtual const corvantix::voice::Vocabulario& vocabularioDeVoz() const = 0;

    /** The microphone (the engine's voice input and its capture callback). */
    virtual juce::String abrirDispositivoDeVoz() = 0;
    virtual void cerrarDispositivoDeVoz (bool inmediato) = 0;
    virtual void armarCierreDeVoz() = 0;
    virtual void abrirMicrofono() = 0;
    virtual void dejarDeEscuchar() = 0;
    virtual bool escuchando() const = 0;
    virtual void monitorizar (bool activo) = 0;
    virtual juce::StringArray listarEntradasDeAudio() = 0;
    virtual juce::String entradaDeAudioActual() = 0;
    virtual juce::String tipoDeDriverActual() = 0;
    virtual juce::String elegirEntradaDeAudio (const juce::String& nombre) = 0;

    virtual bool instalarModelo (const VoiceInstaller::Pedido& pedido) = 0;
    virtual void cancelarInstalacion() = 0;
    virtual juce::String instalacionEnCurso() = 0;
    virtual corvantix::voice::EstadoLocal estadoLocal() = 0;

    /** A reply on "fromNative". */
    virtual void reply (const juce::var& message) = 0;
};

/** Voice commands: switching the recogniser on and off, its grammar, the spoken forms of
    section names, the microphone and its level, and installing speech models. */
void registerVoiceCommandHandlers (ActionTable& table, VoiceCommandsHost& host);

namespace corvantix::voice
{
/** Base64 text to the UTF-8 text it holds, up to its first zero byte; nothing when it does not decode. */
std::optional<juce::String> textoDeBase64 (const juce::String& base64);
}
