#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace corvantix::audio
{
    /** What the music resampler did in the current callback; the router converts its routed buses
        with the same figures. */
    struct BloqueDelRemuestreo
    {
        double paso = 1.0;
        double inicio = 0.0;
        int historia = 0;
        int salidas = 0;
        int disponibles = 0;
        int entradas = 0;
        int guardarDesde = 0;
        int guardar = 0;
        double faseFinal = 0.0;
        bool listo = false;
    };
}

/** Song rate to device rate by linear interpolation, carrying at most two input samples between
    blocks: no added delay, and each block starts exactly where the previous one ended. */
class ZeroLatencyResamplingSource : public juce::PositionableAudioSource
{
public:
    ZeroLatencyResamplingSource (juce::PositionableAudioSource* input, int channels, double inputOverOutput);
    ~ZeroLatencyResamplingSource() override = default;

    /** Message thread: song rate / device rate (1 within 1 Hz). */
    void setRatio (double r) noexcept { ratio.store (r); }
    double getRatio() const noexcept { return ratio.load(); }
    void setDiagnostico (corvantix::audio::BloqueDelRemuestreo* d) noexcept { diagnostico = d; }

    void prepareToPlay (int blockSize, double outputRate) override;
    /** The block the chain below is prepared for when this one is prepared for outputBlock at
        ratio r (song rate / device rate). */
    static int inputBlockFor (int outputBlock, double r) noexcept;
    void releaseResources() override { if (source != nullptr) source->releaseResources(); }

    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    void setNextReadPosition (juce::int64 p) override;   // any thread: taken at the next block
    /** Any thread: the source sample a seek to output sample p lands on, which is what the
        position reads back once the seek is taken. */
    juce::int64 sourcePositionOf (juce::int64 p) const noexcept
    { const double r = ratio.load(); return (juce::int64) ((double) p * (r > 0 ? r : 1.0)); }
    juce::int64 getNextReadPosition() const override { return source != nullptr ? source->getNextReadPosition() : 0; }
    juce::int64 getTotalLength() const override;
    bool isLooping() const override { return source != nullptr && source->isLooping(); }
    void setLooping (bool l) override { if (source != nullptr) source->setLooping (l); }

    /** Any thread: the source sample, with its fraction, that the next output sample plays. The
        source's read position runs up to two samples ahead of it (what the window carries). */
    double getHeardPosition() const noexcept { return heardPosition.load (std::memory_order_acquire); }

    /** True when the source's samples are interpolated, not passed through as they are. */
    bool interpolates() const noexcept;

    /** Audio thread: the next block drops the samples carried from this one and plays its first
        output sample `phase` (0..1) past the first sample the source gives it, so a seek made
        below to a whole sample is heard from a fraction past it. False (nothing armed) when the
        source's own samples pass through. */
    bool startNextBlockAtPhase (double phase) noexcept;

    /** True once a block needed more input than the window holds (since the last prepare). */
    bool hasOverrun() const noexcept { return excesoAvisado.load(); }

    std::atomic<juce::int64> muestrasLeidas { 0 }, muestrasConsumidas { 0 }, muestrasProducidas { 0 };
    std::atomic<juce::int64> bloques { 0 }, bloquesSinArrastre { 0 }, busquedas { 0 };

private:
    void renderWindow (int from, int count) noexcept;

    juce::PositionableAudioSource* source;
    int numChannels;
    corvantix::audio::BloqueDelRemuestreo* diagnostico = nullptr;
    std::atomic<double> ratio;
    double outputRate = 48000;
    double fase = 0;
    juce::AudioBuffer<float> entrada;
    int windowLength = 0;
    std::atomic<bool> excesoAvisado { false };
    std::atomic<bool> seekPending { false };
    std::atomic<double> startPhase { -1.0 };   // < 0: none armed
    std::atomic<double> heardPosition { 0.0 };
    int arrastradas = 0;
    float arrastre[2][2] {};
};
