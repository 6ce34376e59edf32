#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <thread>

/** The time and size of the last device block, published under a sequence counter that is odd
    while the audio thread writes it; a reader that sees it odd or changing discards the read. */
struct RegistroDelBloque
{
    std::atomic<std::uint32_t> secuencia { 0 };
    std::atomic<double> inicioSec { 0 };
    std::atomic<int> muestras { 0 };

    void publicar (double startSeconds, int samples) noexcept
    {
        secuencia.fetch_add (1, std::memory_order_acq_rel);
        inicioSec.store (startSeconds, std::memory_order_relaxed);
        muestras.store (samples, std::memory_order_relaxed);
        secuencia.fetch_add (1, std::memory_order_release);
    }

    /** False when the record was being written. */
    bool leer (double& startSeconds, int& samples) const noexcept
    {
        const auto before = secuencia.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            return false;
        startSeconds = inicioSec.load (std::memory_order_relaxed);
        samples = muestras.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        return secuencia.load (std::memory_order_relaxed) == before;
    }
};

/** The engine's audio callback: the source player (the router at its top), with the block record
    and the callback count the tick and the heartbeat read. */
class KeepAliveOutputCallback : public juce::AudioIODeviceCallback
{
public:
    explicit KeepAliveOutputCallback (juce::AudioSourcePlayer& p) : player (p) {}

    //==== audio thread only: no allocation, no locks, no logging ====
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        hiloDeAudio.store (std::this_thread::get_id(), std::memory_order_relaxed);
        registro.publicar (juce::Time::getMillisecondCounterHiRes() * 0.001, numSamples);
        player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
        llamadas.fetch_add (1, std::memory_order_relaxed);
        renderedSamples.fetch_add (numSamples, std::memory_order_relaxed);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        player.audioDeviceAboutToStart (device);
        arrancada.store (true, std::memory_order_release);
    }

    void audioDeviceStopped() override
    {
        arrancada.store (false, std::memory_order_release);
        player.audioDeviceStopped();
    }

    void audioDeviceError (const juce::String& message) override { player.audioDeviceError (message); }

    RegistroDelBloque registro;
    std::atomic<std::uint32_t> llamadas { 0 };
    std::atomic<juce::int64> renderedSamples { 0 };
    std::atomic<bool> arrancada { false };
    std::atomic<std::thread::id> hiloDeAudio {};

private:
    juce::AudioSourcePlayer& player;
};
