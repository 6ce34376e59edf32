/*
 * Carries microphone audio from the device's callback to the recogniser's thread. The callback
 * mixes each block to mono, measures its peak and, while listening, queues it at the device's
 * rate; the conversion happens later, in the reader's call. The escuchando flag gates the
 * queueing, and losing the device clears it.
 */
#include "voice/VoiceCaptureCallback.h"

#include <cmath>

void VoiceCaptureCallback::audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int n,
                                                             const juce::AudioIODeviceCallbackContext&)
{
    // Done before any early return, so the outputs are silent whether or not anyone is listening.
    for (int c = 0; c < numOut; ++c)
        if (out != nullptr && out[c] != nullptr)
            juce::FloatVectorOperations::clear (out[c], n);

    // This acquire pairs with the release in abrirMicrofono(). Monitoring alone updates the
    // block's peak but queues nothing.
    const bool oyendo = escuchando.load (std::memory_order_acquire);
    if (! oyendo && ! monitorizando.load (std::memory_order_acquire))
        return;
    // A block larger than the mix buffer is skipped, since growing the buffer would allocate on
    // the audio thread.
    if (numIn < 1 || n < 1 || in == nullptr || mezcla.size() < (std::size_t) n)
        return;

    corvantix::voice::mezclarAMono (in, numIn, (std::size_t) n, mezcla.data());
    float pico = 0.0f;
    for (int i = 0; i < n; ++i)
        pico = std::max (pico, std::abs (mezcla[(std::size_t) i]));
    picoDelBloque.store (pico, std::memory_order_relaxed);

    if (oyendo)
    {
        if (pico > picoMaximo.load (std::memory_order_relaxed))
            picoMaximo.store (pico, std::memory_order_relaxed);
        muestrasCapturadas.fetch_add ((std::uint64_t) n, std::memory_order_relaxed);
        cola.escribir (mezcla.data(), (std::size_t) n);
    }
}

void VoiceCaptureCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    double rate = 0;
    if (device != nullptr)
    {
        // Leaves room for blocks bigger than announced: 512 samples reserve 2,048.
        mezcla.assign ((std::size_t) (4 * std::max (device->getCurrentBufferSizeSamples(), 1)), 0.0f);
        rate = device->getCurrentSampleRate();
    }
    {
        // Keeps the converter from being replaced while leerParaReconocedor() uses it; the audio
        // callback never takes this lock.
        const juce::ScopedLock sl (lockDelConversor);
        remuestreador = std::make_unique<corvantix::voice::Remuestreador> (rate > 0 ? rate : 48000.0, frecuenciaDelReconocedor);
    }
    cola.reiniciar();
}

void VoiceCaptureCallback::audioDeviceStopped()
{
    marcarPerdidaSiEscuchaba();
}

void VoiceCaptureCallback::audioDeviceError (const juce::String&)
{
    // A device that fails mid-listening gives no more audio: the listening period ends, so the
    // recogniser reports what it heard instead of waiting forever.
    marcarPerdidaSiEscuchaba();
}

void VoiceCaptureCallback::marcarPerdidaSiEscuchaba() noexcept
{
    // The exchange lets only the first of several stop or error calls see true, so one listening
    // period records at most one loss.
    if (escuchando.exchange (false, std::memory_order_acq_rel) && ! cerrandoAdrede.load (std::memory_order_acquire))
        dispositivoPerdido.store (true, std::memory_order_release);
}

void VoiceCaptureCallback::abrirMicrofono()
{
    muestrasCapturadas.store (0, std::memory_order_relaxed);
    picoMaximo.store (0.0f, std::memory_order_relaxed);
    cola.reiniciar();
    {
        const juce::ScopedLock sl (lockDelConversor);
        if (remuestreador != nullptr)
            remuestreador->reiniciar();
    }
    escuchando.store (true, std::memory_order_release);   // last: the audio thread writes into an empty queue
}

std::size_t VoiceCaptureCallback::leerParaReconocedor (float* destino, std::size_t n)
{
    if (destino == nullptr || n == 0)
        return 0;
    const juce::ScopedLock sl (lockDelConversor);
    if (remuestreador == nullptr)
        return 0;
    // Enough input for n outputs plus two for interpolation: 4,000 outputs at 48,000 Hz in and
    // 16,000 Hz out need 12,002.
    const auto necesito = (std::size_t) std::ceil ((double) n * remuestreador->getRazon()) + 2;
    // The buffer only grows, so repeated reads of the same size stop allocating.
    if (lecturaCruda.size() < necesito)
        lecturaCruda.resize (necesito);
    const auto got = cola.leer (lecturaCruda.data(), necesito);
    if (got == 0)
        return 0;
    return remuestreador->procesar (lecturaCruda.data(), got, destino, n);
}
