/*
 * Adapts the voice command interface to the engine, the capture, the recogniser and the installer,
 * mostly by forwarding calls to them. Only the vocabulary and the level meter have state of their
 * own here. The meter's timer and the command replies leave through the same emitter.
 */
#pragma once

#include "bridge/commands/VoiceCommands.h"
#include "engine/AudioEngine.h"
#include "engine/voiceinput/VoiceInput.h"
#include "voice/VoiceInstaller.h"
#include "voice/VoskRecognizer.h"

#include <functional>

/** The voice commands served by the main component's recogniser and installer and the
    engine's microphone; holds the current model's vocabulary and the level meter. */
class MainVoiceHost : public VoiceCommandsHost
{
public:
    using Emitter = std::function<void (const juce::var&)>;

    /** emit sends on "fromNative" (the level meter and the replies). */
    MainVoiceHost (AudioEngine& e, VoiceCaptureCallback& c, VoskRecognizer& r, VoiceInstaller& i, Emitter emit);
    ~MainVoiceHost() override;

    juce::File carpetaDeVoz() override { return VoiceInstaller::carpetaDeVoz(); }
    /* The recogniser needs both the model's folder and the library's folder, so the second is
       added here and callers name only the model. */
    void encenderReconocedor (const juce::File& modelo) override { recognizer.encender (modelo, VoiceInstaller::carpetaDeLaLibreria()); }
    void apagarReconocedor() override { recognizer.apagar(); }
    void ponerGramatica (const juce::StringArray& frases) override { recognizer.ponerGramatica (frases); }
    void cargarDiccionarioDeVoz (const juce::File& carpetaModelo) override;
    void vaciarDiccionarioDeVoz() override { vocabulario.clear(); }
    /* Hands out a reference to the member, so a later load or clear changes what the caller sees
       through it. */
    const corvantix::voice::Vocabulario& vocabularioDeVoz() const override { return vocabulario; }

    juce::String abrirDispositivoDeVoz() override { return engine.getVoiceInput().abrirDispositivoDeVoz(); }
    void cerrarDispositivoDeVoz (bool inmediato) override { engine.getVoiceInput().cerrarDispositivoDeVoz (inmediato); }
    void armarCierreDeVoz() override { engine.getVoiceInput().armarCierreDeVoz(); }
    void abrirMicrofono() override { captura.abrirMicrofono(); }
    /* Only lowers the capture's listening flag; closing the device is a separate call. */
    void dejarDeEscuchar() override { captura.escuchando.store (false); }
    bool escuchando() const override { return captura.escuchando.load(); }
    void monitorizar (bool activo) override;
    juce::StringArray listarEntradasDeAudio() override { return engine.getVoiceInput().listarEntradasDeAudio(); }
    juce::String entradaDeAudioActual() override { return engine.getVoiceInput().entradaDeAudioActual(); }
    juce::String tipoDeDriverActual() override { return engine.getVoiceInput().tipoDeDriverActual(); }
    juce::String elegirEntradaDeAudio (const juce::String& nombre) override { return engine.getVoiceInput().elegirEntradaDeAudio (nombre); }

    bool instalarModelo (const VoiceInstaller::Pedido& p) override { return installer.instalar (p); }
    void cancelarInstalacion() override { installer.cancelarInstalacion(); }
    juce::String instalacionEnCurso() override { return installer.enCurso(); }
    corvantix::voice::EstadoLocal estadoLocal() override { return VoiceInstaller::estadoLocal(); }

    void reply (const juce::var& message) override { emit (message); }

    /* Follows the timer itself: true from monitorizar (true) until monitorizar (false). */
    bool monitorEnMarcha() const { return monitor.isTimerRunning(); }

private:
    /** Sends the microphone's level 20 times a second while the meter is on. */
    struct MonitorDeNivel : juce::Timer
    {
        explicit MonitorDeNivel (MainVoiceHost& h) : host (h) {}
        void timerCallback() override;
        MainVoiceHost& host;
    };

    /* The four references are not owned. Their objects must outlive this host, and the capture in
       particular is read on each tick of the meter. */
    AudioEngine& engine;
    VoiceCaptureCallback& captura;
    VoskRecognizer& recognizer;
    VoiceInstaller& installer;
    Emitter emit;
    corvantix::voice::Vocabulario vocabulario;
    /* Built from *this while the host is still being constructed, which works because its
       constructor only stores the reference. As the last member it is destroyed first, before the
       emitter its ticks call. */
    MonitorDeNivel monitor { *this };
};
