/*
 * Measures the device's real sample rate and the clicks at block boundaries while audio runs, and
 * passes the findings to other threads without locks. The rate meter fills one record and raises a
 * flag; the reader copies the record and clears the flag, which lets the next window in. The click
 * detector keeps its own working copy, publishes it when something changed, and lets readers retry
 * until they get a copy that no write touched. The two clock helpers also serve the router's time
 * budget.
 */
#include "engine/output/MultiBusRouterMeasurements.h"

#include <cmath>
#include <ctime>
#include <thread>

namespace corvantix::audio
{
    juce::int64 microsDesde (juce::int64 startTicks) noexcept
    {
        const auto ticks = juce::Time::getHighResolutionTicks() - startTicks;
        return (juce::int64) (juce::Time::highResolutionTicksToSeconds (ticks) * 1.0e6);
    }

    juce::int64 cpuDelHiloNanos() noexcept
    {
        timespec ts {};
        // BudgetGuard reads a start value of 0 as no reading and skips its CPU statistics.
        if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
            return 0;
        // Widened before the product: 3 s is already 3000000000 ns, more than a signed 32-bit
        // value holds.
        return (juce::int64) ts.tv_sec * 1000000000 + (juce::int64) ts.tv_nsec;
    }

    //==============================================================================
    void MedidorDeFrecuencia::reiniciar (double expectedRate) noexcept
    {
        vaciar();
        esperada = expectedRate;
    }

    void MedidorDeFrecuencia::alBloque (double nowMs, int numSamples) noexcept
    {
        // The first call after a reset has no earlier time to measure from, so it adds neither
        // time nor samples.
        if (anteriorMs >= 0)
        {
            acumuladoMs += nowMs - anteriorMs;
            muestras += numSamples;
            ++callbacks;
        }
        anteriorMs = nowMs;
        // The window must pass 5000 ms, not just reach it: blocks of 480 samples every 10 ms close
        // it after 501 intervals, and 240480 samples in 5010 ms give 48000 Hz.
        if (acumuladoMs <= ventanaMs || muestras < 1)
            return;

        // An untaken result stays as it is: the slot is only written while it is free.
        if (! listo.load (std::memory_order_acquire))
        {
            resultado.medida = (double) muestras / (acumuladoMs / 1000.0);
            resultado.esperada = esperada;
            resultado.desviacionPorCiento = esperada > 0 ? (resultado.medida / esperada - 1.0) * 100.0 : 0.0;
            resultado.bloqueMedio = (double) muestras / (double) juce::jmax ((juce::int64) 1, callbacks);
            resultado.desajuste = std::abs (resultado.desviacionPorCiento) > 1.0;
            listo.store (true, std::memory_order_release);
        }
        // The sums restart even when the slot was full and this window's result was dropped.
        // anteriorMs stays, so the next window begins without a gap.
        acumuladoMs = 0;
        muestras = 0;
        callbacks = 0;
    }

    bool MedidorDeFrecuencia::tomar (MedicionDeFrecuencia& out) noexcept
    {
        if (! listo.load (std::memory_order_acquire))
            return false;
        out = resultado;
        // Cleared after the copy, since the audio thread may overwrite the record as soon as it
        // sees the flag down.
        listo.store (false, std::memory_order_release);
        return true;
    }

    //==============================================================================
    juce::int64 DetectorDeSaltoDeBorde::medir (const juce::AudioBuffer<float>& b, int start, int n,
                                               juce::int64 samplesRendered, const EstadisticasDelCruce* cruce) noexcept
    {
        if (n < 2)
            return 0;
        const juce::ScopedNoDenormals noDenormals;
        const auto t0 = juce::Time::getHighResolutionTicks();
        bool cambio = false;

        // A watch tells whether the loudest click was followed by a crossfade (a jump's own
        // seam) or not (a fault in the chain).
        if (vigilancia > 0)
        {
            // The watch is handled before the search for clicks, so one recorded in this call gets
            // its full eight looks from the next call on. A start count above the noted one
            // settles it as 1; a noted -1 leaves the verdict unknown.
            const int ahora = cruce != nullptr ? cruce->iniciados.load (std::memory_order_relaxed) : -1;
            if (estado.cruceAnotado >= 0 && ahora > estado.cruceAnotado)
            {
                estado.veredicto = 1;
                vigilancia = 0;
            }
            else if (--vigilancia == 0)
                estado.veredicto = estado.cruceAnotado < 0 ? -1 : 0;
            cambio = cambio || vigilancia == 0;
        }

        const int chans = juce::jmin (maxCanales, b.getNumChannels());
        for (int ch = 0; ch < chans; ++ch)
        {
            const float* x = b.getReadPointer (ch, start);
            float inner = 0.0f;
            for (int i = 1; i < n; ++i)
                inner = juce::jmax (inner, std::abs (x[i] - x[i - 1]));
            const float edge = std::abs (anterior[ch] - x[0]);
            anterior[ch] = x[n - 1];
            // An edge of 0.28 with inner steps up to 0.05 is a click (0.2 < 0.28); with steps of
            // 0.1 it passes as loud material (0.4). The negated form also skips an edge that is
            // not a number.
            if (! hayAnterior || ! (edge > umbral && inner * 4.0f < edge))
                continue;

            const float mayorAntes = estado.mayorSalto;
            ++estado.saltos;
            estado.mayorSalto = juce::jmax (estado.mayorSalto, edge);
            cambio = true;
            // A smaller click adds to the count but leaves the record and its watch alone; an
            // equal one replaces them.
            if (edge >= mayorAntes)
            {
                estado.interior = inner;
                estado.canal = ch;
                estado.muestra = samplesRendered;
                if (cruce != nullptr)
                {
                    estado.cruce[0] = cruce->restantes.load (std::memory_order_relaxed);
                    estado.cruce[1] = cruce->largoDelUltimo.load (std::memory_order_relaxed);
                    estado.cruce[2] = (int) cruce->bloquesDesdeElUltimo.load (std::memory_order_relaxed);
                    estado.cruce[3] = cruce->iniciados.load (std::memory_order_relaxed);
                }
                else
                    estado.cruce[0] = estado.cruce[1] = estado.cruce[2] = estado.cruce[3] = -1;
                estado.veredicto = -1;
                estado.cruceAnotado = estado.cruce[3];
                vigilancia = bloquesDeVigilancia;
            }
        }
        // Set after the loop: raised inside it, the second channel's first block would be compared
        // with the initial 0.
        hayAnterior = hayAnterior || chans > 0;

        if (cambio)
            publicar();
        const auto took = microsDesde (t0);
        raiseAtomic (pMaxMicros, took);
        return took;
    }

    void DetectorDeSaltoDeBorde::publicar() noexcept
    {
        const auto s = secuencia.load (std::memory_order_relaxed);
        // An odd counter marks a write in progress, and the fence keeps the fields from showing
        // before it. Plain loads and stores suffice because there is one writer.
        secuencia.store (s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        pSaltos.store (estado.saltos, std::memory_order_relaxed);
        pMayor.store (estado.mayorSalto, std::memory_order_relaxed);
        pInterior.store (estado.interior, std::memory_order_relaxed);
        pCanal.store (estado.canal, std::memory_order_relaxed);
        pMuestra.store (estado.muestra, std::memory_order_relaxed);
        for (int i = 0; i < 4; ++i)
            pCruce[i].store (estado.cruce[i], std::memory_order_relaxed);
        pVeredicto.store (estado.veredicto, std::memory_order_relaxed);
        pCruceAnotado.store (estado.cruceAnotado, std::memory_order_relaxed);
        secuencia.store (s + 2, std::memory_order_release);
    }

    SaltoDeBorde DetectorDeSaltoDeBorde::leer() const noexcept
    {
        SaltoDeBorde r;
        for (;;)
        {
            const auto s1 = secuencia.load (std::memory_order_acquire);
            if ((s1 & 1u) == 0)
            {
                r.saltos = pSaltos.load (std::memory_order_relaxed);
                r.mayorSalto = pMayor.load (std::memory_order_relaxed);
                r.interior = pInterior.load (std::memory_order_relaxed);
                r.canal = pCanal.load (std::memory_order_relaxed);
                r.muestra = pMuestra.load (std::memory_order_relaxed);
                for (int i = 0; i < 4; ++i)
                    r.cruce[i] = pCruce[i].load (std::memory_order_relaxed);
                r.veredicto = pVeredicto.load (std::memory_order_relaxed);
                r.cruceAnotado = pCruceAnotado.load (std::memory_order_relaxed);
                std::atomic_thread_fence (std::memory_order_acquire);
                // The same even value before and after means no write overlapped the copy; a
                // counter that went from 4 to 6 sends the reader round again.
                if (secuencia.load (std::memory_order_relaxed) == s1)
                    break;
            }
            std::this_thread::yield();
        }
        // Raised apart from the sequence, so it may come from a later run than the record.
        r.maxMicros = pMaxMicros.load (std::memory_order_relaxed);
        return r;
    }
}
