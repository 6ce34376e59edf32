#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace corvantix::audio
{
    /** What the music crossfade did in each piece of the current device callback. */
    struct RegistroDelCruce
    {
        struct Tramo { int muestras = 0, cruceIniciado = -1, avanceAlInicio = 0, cruzadas = 0, largo = 0; };
        Tramo tramos[16];
        int cuenta = 0;
        bool desbordado = false;
        int64_t total = 0;
        int64_t inicioDelCallback = 0;

        void empezarCallback() noexcept { cuenta = 0; desbordado = false; inicioDelCallback = total; }
    };

    /** Engine-owned statistics of the music crossfade. */
    struct EstadisticasDelCruce
    {
        std::atomic<int32_t> restantes { 0 }, largoDelUltimo { 0 };
        std::atomic<uint32_t> bloquesDesdeElUltimo { 0 };
        std::atomic<int32_t> iniciados { 0 };
    };

    /** The monitor's copy of the music crossfades, for the split monitor and the routed outputs. */
    struct CruceDelMonitor
    {
        std::vector<float> historia, invertido;
        int escritura = 0, llenas = 0, largoInvertido = 0;
        bool hayInvertido = false;
        int64_t totalVisto = 0;
        bool enlazado = false;

        /** Not on the audio thread: sizes the two vectors. */
        void reservar (int samples);
        void reiniciarHistoria() noexcept { escritura = llenas = 0; hayInvertido = false; largoInvertido = 0; }
        void reiniciar() noexcept { reiniciarHistoria(); enlazado = false; totalVisto = 0; }
        //==== audio thread only ====
        void cruzarConLaMusica (float* monitor, int numSamples, const RegistroDelCruce* record) noexcept;
    private:
        void anotar (const float* x, int n) noexcept;
    };
}

/** Over the music mix: after a loop jump it plays the recent music backwards from the jump point
    and crossfades it, equal-power, into the new position, so a jump never clicks. */
class MusicCrossfadeSource : public juce::PositionableAudioSource
{
public:
    explicit MusicCrossfadeSource (juce::PositionableAudioSource* input) : source (input) {}

    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override { if (source != nullptr) source->releaseResources(); }
    void setEstadisticas (corvantix::audio::EstadisticasDelCruce* e) noexcept { estadisticas = e; }
    corvantix::audio::RegistroDelCruce& getRegistro() noexcept { return registroDelCruce; }

    //==== audio thread only: no allocation, no locks, no logging ====
    /** The loop-region source's after-jump hook: crossfade at the next call (0 s = the maximum). */
    void notifyJump (float seconds) noexcept { segundosPedidos.store (seconds); saltoPendiente.store (true, std::memory_order_release); }
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    void setNextReadPosition (juce::int64 p) override { if (source != nullptr) source->setNextReadPosition (p); }
    juce::int64 getNextReadPosition() const override { return source != nullptr ? source->getNextReadPosition() : 0; }
    juce::int64 getTotalLength() const override { return source != nullptr ? source->getTotalLength() : 0; }
    bool isLooping() const override { return source != nullptr && source->isLooping(); }
    void setLooping (bool l) override { if (source != nullptr) source->setLooping (l); }

    int getCrossfadeRemaining() const noexcept { return cruceRestante; }

private:
    juce::PositionableAudioSource* source;
    juce::AudioBuffer<float> historia, invertido;
    int capacidad = 0, escritura = 0, llenas = 0;
    int maximoDelCruce = 0, cruceRestante = 0, cruceHecho = 0, largoDelCruce = 0;
    double sampleRate = 44100;
    corvantix::audio::RegistroDelCruce registroDelCruce;
    corvantix::audio::EstadisticasDelCruce* estadisticas = nullptr;
    std::atomic<bool> saltoPendiente { false };
    std::atomic<float> segundosPedidos { 0.0f };
};
