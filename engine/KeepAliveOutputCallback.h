#pragma once

#include "platform/linux/RealtimeThreads.h"
#include "platform/linux/audio/DeviceTypes.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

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

/** The engine's audio callback: the source player (the router at its top), wrapped so the watchdog
    can tell a device that really calls back from one that only claims to be open. It counts every
    callback, refuses to prepare the chain at a rate of 0 (the block is then silent) and adds an
    inaudible noise floor (about -90 dBFS) that keeps devices which idle on digital silence busy. */
class KeepAliveOutputCallback : public juce::AudioIODeviceCallback
{
public:
    explicit KeepAliveOutputCallback (juce::AudioSourcePlayer& p) : player (p) {}

    static constexpr float nivelDelRuido = 3.162e-5f;

    //==== audio thread only: no allocation, no locks, no logging ====
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        llamadas.fetch_add (1, std::memory_order_relaxed);
        if (const auto id = std::this_thread::get_id(); hiloDeAudio.load (std::memory_order_relaxed) != id)
        {
            // A new device thread asks once to run ahead of a busy machine; the tick logs what it
            // got. A device stepped by hand from the message thread leaves that thread as it is.
            hiloDeAudio.store (id, std::memory_order_relaxed);
            if (! juce::MessageManager::existsAndIsCurrentThread())
            {
                // A driver that schedules its own thread (JACK) gave it what the audio path may
                // have: asking more would put the callback above the server that drives it.
                const auto got = delDriver.load (std::memory_order_relaxed) ? corvantix::mac::quedarseConLaDelDriver()
                                                                            : corvantix::mac::pedirTiempoRealSinEsperar (corvantix::mac::nivelDelAudio);
                corvantix::mac::anotarElHiloDelAudio();
                planificacion.store ((int) got, std::memory_order_relaxed);
                tidDelAudio.store (corvantix::mac::hiloActual(), std::memory_order_relaxed);
                pedidosDeTiempoReal.fetch_add (1, std::memory_order_release);
            }
        }
        const bool hayBuferes = outputs != nullptr && numOutputs > 0 && numSamples > 0;
        if (! arrancada.load (std::memory_order_acquire))
        {
            if (hayBuferes)
                for (int c = 0; c < numOutputs; ++c)
                    if (outputs[c] != nullptr)
                        juce::FloatVectorOperations::clear (outputs[c], numSamples);
            return;
        }
        registro.publicar (juce::Time::getMillisecondCounterHiRes() * 0.001, numSamples);
        player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
        renderedSamples.fetch_add (numSamples, std::memory_order_relaxed);
        if (! hayBuferes || ! ruidoActivo.load (std::memory_order_relaxed))
            return;
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = siguienteRuido();
            for (int c = 0; c < numOutputs; ++c)
                if (outputs[c] != nullptr)
                    outputs[c][i] += v;
        }
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        if (device == nullptr || device->getCurrentSampleRate() <= 0)
        {
            // A chain prepared at 0 Hz divides by zero further down: stay silent instead.
            arranquesSinFrecuencia.fetch_add (1, std::memory_order_acq_rel);
            return;
        }
        // The program's in-memory device neither sleeps nor drops an idle stream, and what it
        // captures stays bit-exact without the floor.
        ruidoActivo.store (ruidoSiempre.load() || device->getTypeName() != "Virtual", std::memory_order_relaxed);
        delDriver.store (corvantix::platform::elDriverProgramaSuHilo (device->getTypeName()), std::memory_order_relaxed);
        player.audioDeviceAboutToStart (device);
        arrancada.store (true, std::memory_order_release);
    }

    void audioDeviceStopped() override
    {
        if (arrancada.exchange (false, std::memory_order_acq_rel))
            player.audioDeviceStopped();
    }

    void audioDeviceError (const juce::String& message) override { player.audioDeviceError (message); }

    /** One noise value: xorshift32 scaled to +-nivelDelRuido, the same for every channel of a frame. */
    float siguienteRuido() noexcept
    {
        auto x = estadoDelRuido;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        estadoDelRuido = x;
        return (float) ((double) (std::int32_t) x * (1.0 / 2147483648.0) * (double) nivelDelRuido);
    }

    RegistroDelBloque registro;
    std::atomic<std::uint32_t> llamadas { 0 };
    std::atomic<int> arranquesSinFrecuencia { 0 };
    std::atomic<juce::int64> renderedSamples { 0 };
    std::atomic<bool> arrancada { false };
    /** The floor on every device type, the in-memory one included (taken at the next start). */
    std::atomic<bool> ruidoSiempre { false };
    std::atomic<bool> ruidoActivo { true };
    std::atomic<bool> delDriver { false };   // the device's driver schedules the callback's thread
    std::atomic<std::thread::id> hiloDeAudio {};
    /** What the device thread got when it asked for real-time scheduling, its kernel id, and how
        many threads have asked (a new one after each device start on a new thread). */
    std::atomic<int> planificacion { (int) corvantix::mac::Planificacion::normal }, tidDelAudio { 0 };
    std::atomic<std::uint32_t> pedidosDeTiempoReal { 0 };

private:
    juce::AudioSourcePlayer& player;
    std::uint32_t estadoDelRuido = 0x9E3779B9u;   // audio thread only
};
