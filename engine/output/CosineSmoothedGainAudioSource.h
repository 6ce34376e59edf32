#pragma once

#include "engine/output/ForwardingSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace corvantix::audio
{
    /** The gain the music fade applied in the current device callback, sample by sample; a
        constant run is kept as one value. The router resets it at the start of every callback. */
    struct RegistroDeGanancia
    {
        std::vector<float> curve;
        int validCount = 0;
        bool constant = true;
        float gain = 1.0f;

        void reset() noexcept { validCount = 0; constant = true; gain = 1.0f; }
        void appendConstant (float v, int count) noexcept;
        void appendSamples (const float* v, int count) noexcept;
        /** Gain of recorded sample i (the last value beyond the record). */
        float at (int i) const noexcept;
    private:
        void materialise() noexcept;
    };

    /** Raised-cosine ramp state shared by the engine fade and the user fade. */
    struct RampaCoseno
    {
        float desde = 1.0f, hasta = 1.0f, ultimaRampa = -1.0f;
        double progreso = 1.0, paso = 0.0;
        int restantes = 0;

        float valor() const noexcept;
        float siguiente() noexcept;   // advances one sample
        bool enRampa() const noexcept { return restantes > 0; }
        void fijar (float g) noexcept { desde = hasta = g; restantes = 0; progreso = 1.0; }
        /** Starts a ramp from the present value; the length shrinks for partial fades over 50 ms. */
        void arrancar (float g, float seconds, double rate) noexcept;
    };

    /** The user's own music fade, the second factor of the fade stage. */
    struct DesvanecidoDeLaPersona
    {
        double frecuencia = 0;
        RampaCoseno rampa;
        void programarRampa (float target, float seconds) noexcept;
    };
}

/** The music fade: raised-cosine ramps from three request channels (engine, the user's own fade,
    the audio thread) and a record of the gain it applied, for the router and the split monitor. */
class CosineSmoothedGainAudioSource : public ForwardingPositionableSource
{
public:
    explicit CosineSmoothedGainAudioSource (juce::PositionableAudioSource* input);
    ~CosineSmoothedGainAudioSource() override = default;

    void prepareToPlay (int blockSize, double sampleRate) override;

    /** Message thread: the engine's fade (seconds > 0 ramps, otherwise an immediate gain). */
    void postEngineRequest (float target, float seconds) noexcept;
    /** Message thread: the user's own fade. */
    void postUserRequest (float target, float seconds) noexcept;
    void postUserSettle() noexcept { flagsDeLaPersona.fetch_or (2); }
    /** Export thread: the user fade is neither taken nor applied while set. */
    void setIgnorarLaPersona (bool ignore) noexcept { ignorarLaPersona.store (ignore); }
    /** Held for an offline render: the next block settles at unity, pending engine fades wait
        (they are taken after the hold) and the user's fade is left out of the file. */
    void setRetenido (bool held) noexcept;
    bool isRetenido() const noexcept { return retenido.load(); }

    float getCurrentGain() const noexcept { return currentGain.load(); }
    float getPublishedTarget() const noexcept { return publishedTarget.load(); }
    float getUserGain() const noexcept { return gananciaDeLaPersona.load(); }
    float takeMaxAppliedGain() noexcept { return maxAppliedGain.exchange (0.0f); }
    corvantix::audio::RegistroDeGanancia& getRegistro() noexcept { return registro; }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    /** Audio-thread hooks (routing crossing, click-section end, loop jumps). */
    void postAudioRequest (float target, float seconds) noexcept;
    void tomarLosPedidosDelMotor() noexcept;

private:
    void rampaPrincipal (float g, float seconds) noexcept;
    void tomarLosPedidosDeLaPersona() noexcept;
    void aplicarTramo (juce::AudioBuffer<float>& b, int start, int n) noexcept;
    bool userFadeCounts() const noexcept;

    corvantix::audio::RampaCoseno principal;
    double sampleRate = 0;
    std::vector<float> gainScratch;
    corvantix::audio::RegistroDeGanancia registro;

    std::atomic<bool> audioRequestPending { false };
    std::atomic<float> audioRequestGain { 1.0f }, audioRequestRamp { 0.005f };
    std::atomic<float> maxAppliedGain { 1.0f };

    corvantix::audio::DesvanecidoDeLaPersona desvanecido;
    std::atomic<int> flagsDeLaPersona { 0 };              // 1 ramp, 2 settle at unity, 4 rate
    std::atomic<uint64_t> pedidoDeLaPersona { 0 };
    std::atomic<double> frecuenciaDeLaPersona { 0 };
    std::atomic<bool> ignorarLaPersona { false };
    std::atomic<bool> retenido { false }, unidadAlRetener { false };
    std::atomic<float> gananciaDeLaPersona { 1.0f };

    std::atomic<int> flagsDelMotor { 0 };                 // 1 ramp, 2 immediate, 4 rate
    std::atomic<uint64_t> pedidoDelMotor { 0 };
    std::atomic<float> gananciaInmediata { 1.0f };
    std::atomic<double> frecuenciaDelMotor { 0 };

    std::atomic<float> currentGain { 1.0f }, publishedTarget { 1.0f };
};
