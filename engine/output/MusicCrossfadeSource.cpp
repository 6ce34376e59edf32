/*
 * Hides the break in the signal after a jump by fading from a reversed copy of the recent output
 * into the new material. The music source keeps a ring of what it last output, takes the reversed
 * copy when a jump is pending, and logs each call as a piece in a shared record. The monitor side
 * replays those pieces on its own single-channel signal and history, so both fades line up sample
 * for sample. The record therefore has to be opened before the music is pulled, and read by the
 * monitor afterwards.
 */
#include "engine/output/MusicCrossfadeSource.h"

#include <cmath>

namespace corvantix::audio
{
    void CruceDelMonitor::reservar (int samples)
    {
        if ((int) historia.size() < samples) historia.assign ((size_t) samples, 0.0f);
        if ((int) invertido.size() < samples) invertido.assign ((size_t) samples, 0.0f);
        reiniciar();
    }

    void CruceDelMonitor::anotar (const float* x, int n) noexcept
    {
        const int cap = (int) historia.size();
        if (cap == 0)
            return;
        for (int i = 0; i < n; ++i)
        {
            historia[(size_t) escritura] = x[i];
            escritura = (escritura + 1) % cap;
        }
        llenas = std::min (cap, llenas + n);
    }

    void CruceDelMonitor::cruzarConLaMusica (float* monitor, int m, const RegistroDelCruce* record) noexcept
    {
        if (monitor == nullptr || m < 1)
            return;
        if (record == nullptr)
        {
            reiniciarHistoria();
            return;
        }
        // The history is usable only if this callback begins at the music sample where the last
        // one seen ended; after a gap it would reverse audio that does not adjoin this block.
        if (! enlazado || record->inicioDelCallback != totalVisto)
            reiniciarHistoria();
        enlazado = true;
        totalVisto = record->total;

        int suma = 0;
        for (int t = 0; t < record->cuenta; ++t)
            suma += record->tramos[t].muestras;
        // Pieces that do not add up to exactly m samples cannot be placed in the monitor block, so
        // it passes unfaded. totalVisto is already updated, so the next callback can link up
        // again.
        if (record->desbordado || record->cuenta == 0 || suma != m)
        {
            reiniciarHistoria();
            return;
        }

        const int cap = (int) historia.size();
        int offset = 0;
        for (int t = 0; t < record->cuenta; ++t)
        {
            const auto& tr = record->tramos[t];
            float* x = monitor + offset;
            if (tr.cruceIniciado >= 1 && cap > 0)
            {
                const int L = std::min (tr.cruceIniciado, (int) invertido.size());
                // Newest sample first: with cap 5 and escritura 2, i = 0, 1, 2 read slots 1, 0, 4.
                // Adding 2 * cap keeps the index from going negative, and samples never recorded
                // become silence.
                for (int i = 0; i < L; ++i)
                    invertido[(size_t) i] = i < llenas ? historia[(size_t) ((escritura - 1 - i + 2 * cap) % cap)] : 0.0f;
                largoInvertido = L;
                hayInvertido = true;
            }
            const int k = std::min (tr.cruzadas, tr.muestras);
            for (int j = 0; j < k && tr.largo > 0; ++j)
            {
                const int i = tr.avanceAlInicio + j;
                const double a = (double) i / tr.largo * juce::MathConstants<double>::halfPi;
                // Without a reversed copy, as when the history was dropped mid-fade, the monitor
                // still rises with the sine.
                if (hayInvertido && i < largoInvertido)
                    x[j] = (float) (invertido[(size_t) i] * std::cos (a) + x[j] * std::sin (a));
                else
                    x[j] = (float) (x[j] * std::sin (a));
            }
            // Recorded after the fade, so a jump in a later piece reverses what was actually
            // output.
            anotar (x, tr.muestras);
            offset += tr.muestras;
        }
    }
}

void MusicCrossfadeSource::prepareToPlay (int blockSize, double rate)
{
    if (source != nullptr)
        source->prepareToPlay (blockSize, rate);
    sampleRate = rate;
    capacidad = juce::jmax (1, blockSize + (int) (rate * 0.05));
    if (historia.getNumSamples() != capacidad)
    {
        historia.setSize (2, capacidad);
        invertido.setSize (2, capacidad);
    }
    historia.clear();
    invertido.clear();
    escritura = llenas = 0;
    maximoDelCruce = (int) (rate * 0.05);
    cruceRestante = 0;
    saltoPendiente.store (false);
}

void MusicCrossfadeSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    int started = -1;
    if (saltoPendiente.exchange (false, std::memory_order_acq_rel))
    {
        const float s = segundosPedidos.exchange (0.0f);
        // At 48000 Hz the maximum is 2400 samples, so a request of 0.25 s (12000) is cut to 2400.
        const int g = (s > 0 && sampleRate > 0) ? juce::jmin ((int) (sampleRate * s), maximoDelCruce) : maximoDelCruce;
        const int L = juce::jmin (capacidad, llenas, g);
        if (L >= 1 && info.buffer != nullptr && info.buffer->getNumChannels() > 0)
        {
            // Copied before the source is pulled, while the history still ends at the last sample
            // before the jump; later blocks overwrite the ring during the fade.
            for (int c = 0; c < 2; ++c)
            {
                const float* h = historia.getReadPointer (c);
                float* v = invertido.getWritePointer (c);
                for (int i = 0; i < L; ++i)
                    v[i] = h[(escritura - 1 - i + 2 * capacidad) % capacidad];
            }
            cruceRestante = largoDelCruce = L;
            cruceHecho = 0;
            started = L;
            if (estadisticas != nullptr)
            {
                estadisticas->largoDelUltimo.store (L);
                estadisticas->bloquesDesdeElUltimo.store (0);
                estadisticas->iniciados.fetch_add (1);
            }
        }
    }
    if (estadisticas != nullptr)
    {
        estadisticas->restantes.store (cruceRestante);
        const auto b = estadisticas->bloquesDesdeElUltimo.load();
        if (b < 100000) estadisticas->bloquesDesdeElUltimo.store (b + 1);
    }

    if (source != nullptr)
        source->getNextAudioBlock (info);
    else
        info.clearActiveBufferRegion();
    if (info.buffer == nullptr || n <= 0)
        return;

    const int doneBefore = cruceHecho;
    int k = 0;
    if (cruceRestante > 0)
    {
        // A fade can span blocks: 2400 samples in blocks of 512 take four full blocks and then 352
        // samples.
        k = juce::jmin (n, cruceRestante);
        const int chans = juce::jmin (2, info.buffer->getNumChannels());
        for (int c = 0; c < chans; ++c)
        {
            float* d = info.buffer->getWritePointer (c, info.startSample);
            const float* v = invertido.getReadPointer (c);
            for (int j = 0; j < k; ++j)
            {
                const int i = cruceHecho + j;
                const double a = (double) i / largoDelCruce * juce::MathConstants<double>::halfPi;
                d[j] = (float) (v[i] * std::cos (a) + d[j] * std::sin (a));
            }
        }
        cruceHecho += k;
        cruceRestante -= k;
    }

    auto& reg = registroDelCruce;
    reg.total += n;
    if (reg.cuenta >= 16)
        reg.desbordado = true;
    else
        reg.tramos[reg.cuenta++] = { n, started, doneBefore, k, largoDelCruce };

    const int chans = juce::jmin (2, info.buffer->getNumChannels());
    for (int c = 0; c < 2; ++c)
    {
        const float* src = info.buffer->getReadPointer (juce::jmin (c, chans - 1), info.startSample);
        float* h = historia.getWritePointer (c);
        int w = escritura;
        // only the most recent `capacidad` samples matter
        const int from = juce::jmax (0, n - capacidad);
        // Skipped samples still move the write position: with capacidad 4, escritura 1 and n 6,
        // writing starts at slot 3 and ends with w at 3, matching the update below.
        w = (w + from) % capacidad;
        for (int i = from; i < n; ++i)
        {
            h[w] = src[i];
            if (++w == capacidad) w = 0;
        }
    }
    escritura = (escritura + n) % capacidad;
    llenas = juce::jmin (capacidad, llenas + n);
}
