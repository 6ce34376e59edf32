#pragma once

#include "voice/ColaDeVoz.h"
#include "voice/Remuestreador.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <vector>

/**
    The callback on the voice input device. On that device's audio thread it mixes the input
    to mono, measures the block's peak and, while listening, queues the mono samples at the
    device's rate; the recogniser's thread reads them converted to 16 kHz. The audio thread
    takes no lock and allocates nothing: a block larger than the mono buffer is skipped.
*/
class VoiceCaptureCallback : public juce::AudioIODeviceCallback
{
public:
    static constexpr double frecuenciaDelReconocedor = 16000.0;

    explicit VoiceCaptureCallback (std::size_t capacidadDeLaCola = 192000) : cola (capacidadDeLaCola) {}

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels, float* const* outputChannelData,
                                           int numOutputChannels, int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

    /** Message thread: a listening period starts (counters, queue and converter reset). */
    void abrirMicrofono();
    /** Recogniser thread: at most n samples at 16 kHz; 0 when nothing waits or the device never started. */
    std::size_t leerParaReconocedor (float* destino, std::size_t n);

    /** True once when the device stopped or failed on its own while listening (message thread). */
    bool tomarPerdidaDelDispositivo() noexcept { return dispositivoPerdido.exchange (false, std::memory_order_acq_rel); }
    /** Our own close is no loss: set around closes the program asks for. */
    void cierreBuscado (bool buscado) noexcept { cerrandoAdrede.store (buscado, std::memory_order_release); }

    std::atomic<bool> escuchando { false };
    std::atomic<bool> monitorizando { false };
    std::atomic<float> picoDelBloque { 0.0f };
    std::atomic<std::uint64_t> muestrasCapturadas { 0 };
    std::atomic<float> picoMaximo { 0.0f };

    const corvantix::voice::ColaDeVoz& getCola() const noexcept { return cola; }

private:
    void marcarPerdidaSiEscuchaba() noexcept;

    corvantix::voice::ColaDeVoz cola;
    std::vector<float> mezcla;                  // resized only while the device is stopped
    juce::CriticalSection lockDelConversor;     // never taken by the audio thread
    std::unique_ptr<corvantix::voice::Remuestreador> remuestreador;
    std::vector<float> lecturaCruda;
    std::atomic<bool> dispositivoPerdido { false }, cerrandoAdrede { false };
};
