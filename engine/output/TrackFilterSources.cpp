/*
 * Filters a track through a high-pass and a low-pass that glide to their targets, and in a second
 * source adds a reverb whose tail fades out after a seek. Each block starts by reading atomic
 * targets; prepareToPlay raises a flag that makes the next block jump to the filter targets or
 * clear the reverb. The filter plans its glides once every 32 samples and ramps the mix sample by
 * sample in between, carrying the count from block to block.
 */
#include "engine/output/TrackFilterSources.h"

#include <cmath>

namespace corvantix::audio
{
    namespace { constexpr int periodo = 32; }

    double FiltroDePista::corteLimitado (double log2Hz) const noexcept
    {
        // At 44100 Hz the ceiling is 19845 Hz, which keeps the tangent in coeficientes clear of
        // its pole at half the rate. The outer max keeps the clamp bounds in order at very low
        // rates.
        const double c = std::max (20.0, std::min (0.45 * frecuencia, 20000.0));
        return std::clamp (std::exp2 (log2Hz), 20.0, c);
    }

    void FiltroDePista::coeficientes (Etapa& e) const noexcept
    {
        if (frecuencia <= 0)
            return;
        const double f = corteLimitado (e.log2Corte);
        // Coefficients of a state-variable filter with Butterworth damping, the square root of
        // two. At a quarter of the sample rate g is 1, so a1, a2 and a3 all come to about 0.293.
        e.g = std::tan (juce::MathConstants<double>::pi * f / frecuencia);
        e.a1 = 1.0 / (1.0 + std::sqrt (2.0) * e.g + e.g * e.g);
        e.a2 = e.g * e.a1;
        e.a3 = e.g * e.a2;
    }

    void FiltroDePista::limpiarEstados() noexcept
    {
        for (auto* e : { &pasaAltos, &pasaBajos })
            std::fill (std::begin (e->estado), std::end (e->estado), 0.0);
    }

    void FiltroDePista::preparar (double rate) noexcept
    {
        frecuencia = rate < 0 ? 0 : rate;
        if (frecuencia > 0)
        {
            // Both steps are per 32 samples, so that number must match periodo. At 48000 Hz the
            // cut-off covers about 5.4% of its remaining distance each time, and the mix moves by
            // at most 0.044, a full fade in about 15 ms.
            suavizado = 1.0 - std::exp (-32.0 / (0.012 * frecuencia));
            pasoMaximo = 32.0 / (0.015 * frecuencia);
        }
        limpiarEstados();
        restantesDelTramo = 0;
        coeficientes (pasaAltos);
        coeficientes (pasaBajos);
    }

    void FiltroDePista::fijarObjetivos (double hp, double lp, bool snap) noexcept
    {
        objetivoPasaAltos = std::isnan (hp) ? 20.0 : std::clamp (hp, 20.0, 20000.0);
        objetivoPasaBajos = std::isnan (lp) ? 20000.0 : std::clamp (lp, 20.0, 20000.0);
        if (! snap)
            return;
        // A snap skips both glides: the stage is fully in or out at once, with its memory empty. A
        // stage left out keeps its old cut-off, because avanzarEtapa sets it when the stage comes
        // in.
        auto fijar = [this] (Etapa& e, bool on, double hz)
        {
            std::fill (std::begin (e.estado), std::end (e.estado), 0.0);
            e.pasoDeMezcla = 0;
            e.activa = on;
            e.mezcla = on ? 1.0 : 0.0;
            if (on)
            {
                e.log2Corte = std::log2 (hz);
                coeficientes (e);
            }
        };
        fijar (pasaAltos, objetivoPasaAltos > 21.0, objetivoPasaAltos);
        fijar (pasaBajos, objetivoPasaBajos < 19999.0, objetivoPasaBajos);
        restantesDelTramo = 0;
    }

    void FiltroDePista::avanzarEtapa (Etapa& e, bool wanted, double targetHz) noexcept
    {
        double goal = 0;
        if (! e.activa)
        {
            if (! wanted)
                return;
            e.activa = true;
            // A stage comes in at its final cut-off with no mix, so it fades up from the dry
            // signal instead of sweeping from an old cut-off.
            e.log2Corte = std::log2 (targetHz);
            e.mezcla = 0;
            std::fill (std::begin (e.estado), std::end (e.estado), 0.0);
            coeficientes (e);
        }
        if (! wanted)
        {
            // The stage stays active until its mix has run down; dropping it earlier would jump
            // from filtered to dry.
            if (e.mezcla <= 1e-9)
            {
                e.activa = false;
                std::fill (std::begin (e.estado), std::end (e.estado), 0.0);
                e.mezcla = e.pasoDeMezcla = 0;
                return;
            }
            goal = 0;
        }
        else
        {
            const double d = std::log2 (targetHz) - e.log2Corte;
            if (d != 0)
            {
                // The glide is in octaves: from 1000 to 4000 Hz the distance is 2, and the first
                // step at 48000 Hz goes up 0.108 octaves, to about 1078 Hz. Landing exactly on the
                // target makes the next distance zero, which stops the coefficient work.
                e.log2Corte = std::abs (d) < 0.0001 ? std::log2 (targetHz) : e.log2Corte + d * suavizado;
                coeficientes (e);
            }
            goal = 1;
        }
        e.pasoDeMezcla = std::clamp (goal - e.mezcla, -pasoMaximo, pasoMaximo) / periodo;
    }

    void FiltroDePista::procesarTramo (float* const* ch, int numChannels, int offset, int count) noexcept
    {
        const int chans = std::min (numChannels, 2);
        for (int c = 0; c < chans; ++c)
        {
            float* d = ch[c] + offset;
            auto run = [&] (Etapa& e, bool lowPass)
            {
                if (! e.activa)
                    return;
                // The first two entries hold the first integrator of each channel, the next two
                // the second integrator.
                double ic1 = e.estado[c], ic2 = e.estado[2 + c];
                double m = e.mezcla;
                for (int i = 0; i < count; ++i)
                {
                    const double x = d[i];
                    const double w = x - ic2;
                    const double band = e.a1 * ic1 + e.a2 * w;
                    const double low = ic2 + e.a2 * ic1 + e.a3 * w;
                    ic1 = 2 * band - ic1;
                    ic2 = 2 * low - ic2;
                    const double y = lowPass ? low : x - std::sqrt (2.0) * band - low;
                    m += e.pasoDeMezcla;
                    d[i] = (float) (x + m * (y - x));
                }
                e.estado[c] = ic1;
                e.estado[2 + c] = ic2;
            };
            run (pasaAltos, false);
            run (pasaBajos, true);
        }
        // The stored mix moves only after the channels have run, so both get the same ramp. The
        // clamp removes rounding past 0 or 1.
        for (auto* e : { &pasaAltos, &pasaBajos })
            if (e->activa)
                e->mezcla = std::clamp (e->mezcla + count * e->pasoDeMezcla, 0.0, 1.0);
    }

    void FiltroDePista::procesar (float* const* ch, int numChannels, int n) noexcept
    {
        if (n <= 0 || numChannels <= 0 || frecuencia <= 0)
            return;
        // With both stages out and no target asking for one, the samples stay untouched. Zeroing
        // the count makes a later target act from the first sample of its block.
        if (! pasaAltos.activa && ! pasaBajos.activa && objetivoPasaAltos <= 21.0 && objetivoPasaBajos >= 19999.0)
        {
            restantesDelTramo = 0;
            return;
        }
        for (int i = 0; i < n;)
        {
            if (restantesDelTramo == 0)
            {
                avanzarEtapa (pasaAltos, objetivoPasaAltos > 21.0, objetivoPasaAltos);
                avanzarEtapa (pasaBajos, objetivoPasaBajos < 19999.0, objetivoPasaBajos);
                restantesDelTramo = periodo;
            }
            // A block of 50 samples runs as 32 and 18, and the remaining 14 of that period open
            // the next block.
            const int k = std::min (restantesDelTramo, n - i);
            procesarTramo (ch, numChannels, i, k);
            restantesDelTramo -= k;
            i += k;
        }
        // The negated comparison also catches NaN, so it cannot stay in the filter's memory after
        // this block; values under 1e-18 are zeroed before they shrink to slow denormals.
        for (auto* e : { &pasaAltos, &pasaBajos })
            for (auto& s : e->estado)
                if (! (std::abs (s) < 1e30) || std::abs (s) < 1e-18)
                    s = 0;
    }
}

//==============================================================================
void FiltrosDePistaAudioSource::prepareToPlay (int blockSize, double rate)
{
    if (source != nullptr)
        source->prepareToPlay (blockSize, rate);
    filtro.preparar (rate);
    saltarAlObjetivo.store (true);
}

void FiltrosDePistaAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (source != nullptr)
        source->getNextAudioBlock (info);
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;
    if (limpiarEstado.exchange (false))
        filtro.limpiarEstados();
    filtro.fijarObjetivos (pasaAltosHz.load(), pasaBajosHz.load(), saltarAlObjetivo.exchange (false));
    float* ch[2] = {};
    const int k = juce::jmin (2, info.buffer->getNumChannels());
    for (int c = 0; c < k; ++c)
        ch[c] = info.buffer->getWritePointer (c, info.startSample);
    filtro.procesar (ch, k, info.numSamples);
}

//==============================================================================
ReverbDePistaAudioSource::ReverbDePistaAudioSource (juce::PositionableAudioSource* input)
    : source (input), reverb (std::make_unique<corvantix::audio::ReverbDePad>())
{
}

void ReverbDePistaAudioSource::prepareToPlay (int blockSize, double rate)
{
    if (source != nullptr)
        source->prepareToPlay (blockSize, rate);
    reverb->preparar (rate);
    reiniciar.store (true);
}

void ReverbDePistaAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (source != nullptr)
        source->getNextAudioBlock (info);
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;
    // Both flags are taken even when the reset wins, so a seek that arrives with it doesn't start
    // a fade one block later.
    const bool seek = buscado.exchange (false);
    const bool reset = reiniciar.exchange (false);
    reverb->fijarObjetivos (cantidad.load(), espacio.load());
    if (reset)
    {
        reverb->reiniciarEstado();
        restanteDelFundido = 0;
    }
    else if (seek && restanteDelFundido == 0 && reverb->estaPreparado()
             && (reverb->getMezclaObjetivo() != 0 || reverb->getMezclaActual() != 0))
    {
        // The fade lasts 50 ms, 2400 samples at 48000 Hz. A seek during a running fade does not
        // restart it.
        largoDelFundido = restanteDelFundido = juce::jmax (1, (int) (reverb->getFrecuencia() * 50 / 1000));
    }
    float* ch[2] = {};
    const int k = juce::jmin (2, info.buffer->getNumChannels());
    for (int c = 0; c < k; ++c)
        ch[c] = info.buffer->getWritePointer (c, info.startSample);
    if (k == 0)
        return;
    if (restanteDelFundido == 0)
        reverb->procesar (ch, k, info.numSamples);
    else
        procesarFundiendoLaCola (ch, k, info.numSamples);
}

void ReverbDePistaAudioSource::procesarFundiendoLaCola (float* const* ch, int k, int n) noexcept
{
    // This is the dry level the fade ends on: a target mix of 0.5 gives about 0.707.
    const double d = std::cos (reverb->getMezclaObjetivo() * juce::MathConstants<double>::pi / 2);
    int done = 0;
    while (done < n && restanteDelFundido > 0)
    {
        const int len = juce::jmin (256, n - done);
        float* piece[2] = {};
        for (int c = 0; c < k; ++c)
        {
            piece[c] = ch[c] + done;
            // The reverb writes over its input, so the dry samples are copied first; secoDelTramo
            // needs room for 256 per channel.
            std::copy (piece[c], piece[c] + len, secoDelTramo[c]);
        }
        reverb->procesar (piece, k, len);
        int r = restanteDelFundido;
        for (int i = 0; i < len; ++i)
        {
            // The share falls in a line: 1 at the first of 2400 samples, 0.5 after 1200. When the
            // fade ends inside a piece, the rest of that piece is the dry signal at level d.
            const double share = (double) juce::jmax (0, r) / largoDelFundido;
            for (int c = 0; c < k; ++c)
            {
                const double s = secoDelTramo[c][i];
                piece[c][i] = (float) (s * d + (piece[c][i] - s * d) * share);
            }
            if (r > 0) --r;
        }
        restanteDelFundido = juce::jmax (0, restanteDelFundido - len);
        done += len;
        if (restanteDelFundido == 0)
            reverb->reiniciarEstado();   // the old tail is gone: the rest starts from silence
    }
    if (done < n)
    {
        float* rest[2] = {};
        for (int c = 0; c < k; ++c)
            rest[c] = ch[c] + done;
        reverb->procesar (rest, k, n - done);
    }
}
