#pragma once

#include "engine/output/ReverbDePad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace corvantix::audio
{
    /** High-pass and low-pass pair whose cut-offs glide in log-frequency and which engage and
        disengage with a short crossfade, so a change never clicks. Audio thread only after preparar. */
    class FiltroDePista
    {
    public:
        struct Etapa
        {
            bool activa = false;
            double mezcla = 0, pasoDeMezcla = 0, log2Corte = 0;
            double g = 0, a1 = 0, a2 = 0, a3 = 0;
            double estado[4] {};
        };

        void preparar (double sampleRate) noexcept;
        void fijarObjetivos (double highPassHz, double lowPassHz, bool snap) noexcept;
        void procesar (float* const* channels, int numChannels, int numSamples) noexcept;
        void limpiarEstados() noexcept;

        const Etapa& getPasaAltos() const noexcept { return pasaAltos; }
        const Etapa& getPasaBajos() const noexcept { return pasaBajos; }
        double getFrecuencia() const noexcept { return frecuencia; }
        /** The cut-off actually used for a log2 value (limited to 20 .. min(0.45 rate, 20000)). */
        double corteLimitado (double log2Hz) const noexcept;

    private:
        void avanzarEtapa (Etapa&, bool wanted, double targetHz) noexcept;
        void procesarTramo (float* const* channels, int numChannels, int offset, int count) noexcept;
        void coeficientes (Etapa&) const noexcept;

        double frecuencia = 0, suavizado = 0, pasoMaximo = 0;
        double objetivoPasaAltos = 20, objetivoPasaBajos = 20000;
        int restantesDelTramo = 0;
        Etapa pasaAltos, pasaBajos;
    };
}

/** The track's filter stage; the targets are written by the message thread, read once a block. */
class FiltrosDePistaAudioSource : public juce::PositionableAudioSource
{
public:
    explicit FiltrosDePistaAudioSource (juce::PositionableAudioSource* input) : source (input) {}

    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override { if (source != nullptr) source->releaseResources(); }

    /** Message thread. snap takes them at once (the transport is stopped). */
    void setCutoffs (float highPassHz, float lowPassHz, bool snap) noexcept
    { pasaAltosHz.store (highPassHz); pasaBajosHz.store (lowPassHz); if (snap) saltarAlObjetivo.store (true); }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    void setNextReadPosition (juce::int64 p) override { if (source != nullptr) source->setNextReadPosition (p); limpiarEstado.store (true); }
    juce::int64 getNextReadPosition() const override { return source != nullptr ? source->getNextReadPosition() : 0; }
    juce::int64 getTotalLength() const override { return source != nullptr ? source->getTotalLength() : 0; }
    bool isLooping() const override { return source != nullptr && source->isLooping(); }
    void setLooping (bool l) override { if (source != nullptr) source->setLooping (l); }

    const corvantix::audio::FiltroDePista& getFiltro() const noexcept { return filtro; }

private:
    juce::PositionableAudioSource* source;
    corvantix::audio::FiltroDePista filtro;
    std::atomic<float> pasaAltosHz { 20.0f }, pasaBajosHz { 20000.0f };
    std::atomic<bool> saltarAlObjetivo { false }, limpiarEstado { false };
};

/** The track's reverb send; after a seek the old tail fades out over 50 ms instead of ringing
    over the new position. */
class ReverbDePistaAudioSource : public juce::PositionableAudioSource
{
public:
    explicit ReverbDePistaAudioSource (juce::PositionableAudioSource* input);

    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override { if (source != nullptr) source->releaseResources(); }

    /** Message thread. reset clears the reverb at the next block (the transport is stopped). */
    void setReverb (float amount, float space, bool reset) noexcept
    { cantidad.store (amount); espacio.store (space); if (reset) reiniciar.store (true); }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    void procesarFundiendoLaCola (float* const* channels, int numChannels, int numSamples) noexcept;
    void setNextReadPosition (juce::int64 p) override { if (source != nullptr) source->setNextReadPosition (p); buscado.store (true); }
    juce::int64 getNextReadPosition() const override { return source != nullptr ? source->getNextReadPosition() : 0; }
    juce::int64 getTotalLength() const override { return source != nullptr ? source->getTotalLength() : 0; }
    bool isLooping() const override { return source != nullptr && source->isLooping(); }
    void setLooping (bool l) override { if (source != nullptr) source->setLooping (l); }

    int getRestanteDelFundido() const noexcept { return restanteDelFundido; }
    const corvantix::audio::ReverbDePad& getReverb() const noexcept { return *reverb; }

private:
    juce::PositionableAudioSource* source;
    std::unique_ptr<corvantix::audio::ReverbDePad> reverb;   // large: kept on the heap
    std::atomic<float> cantidad { 0.0f }, espacio { 0.5f };
    std::atomic<bool> reiniciar { false }, buscado { false };
    int largoDelFundido = 0, restanteDelFundido = 0;
    float secoDelTramo[2][256] {};
};
