/*
 * Scales a source's audio by the product of two cosine fades, principal for the engine and
 * desvanecido for the user, and records the gain applied. Requests wait in atomics: the value is
 * stored first, then a flag bit is raised, where 1 is a ramp, 2 a change at once and 4 a new
 * sample rate. getNextAudioBlock takes the pending requests, renders the source, and then applies
 * the gain in stretches no longer than the scratch buffer.
 */
#include "engine/output/CosineSmoothedGainAudioSource.h"

#include "engine/output/SharedTable.h"
#include "engine/output/SmoothedGainAudioSource.h"

#include <cmath>

namespace corvantix::audio
{
    // The record stays one value and a count while the gain holds, and becomes a curve of samples
    // once it varies. Three samples at 0.5 followed by two at 1.0 put 0.5 into the first three
    // places here, and appendConstant then writes 1.0 into the next two.
    void RegistroDeGanancia::materialise() noexcept
    {
        if (! constant)
            return;
        const int k = juce::jmin (validCount, (int) curve.size());
        std::fill (curve.begin(), curve.begin() + k, gain);
        validCount = k;
        constant = false;
    }

    void RegistroDeGanancia::appendConstant (float v, int count) noexcept
    {
        if (count <= 0)
            return;
        if (validCount == 0 || (constant && v == gain))
        {
            constant = true;
            gain = v;
            validCount += count;
            return;
        }
        materialise();
        const int k = juce::jmin (count, (int) curve.size() - validCount);
        if (k > 0)
        {
            std::fill (curve.begin() + validCount, curve.begin() + validCount + k, v);
            validCount += k;
        }
        // Set after materialise, which still needs the old gain, and even when the curve is full,
        // since at() answers with it for places past the stored ones.
        gain = v;
    }

    void RegistroDeGanancia::appendSamples (const float* v, int count) noexcept
    {
        if (count <= 0)
            return;
        materialise();
        if (validCount == 0)
            constant = false;
        const int k = juce::jmin (count, (int) curve.size() - validCount);
        if (k > 0)
        {
            std::copy (v, v + k, curve.begin() + validCount);
            validCount += k;
        }
        gain = v[count - 1];
    }

    float RegistroDeGanancia::at (int i) const noexcept
    {
        if (constant || i >= validCount || i >= (int) curve.size())
            return gain;
        return curve[(size_t) i];
    }

    float RampaCoseno::valor() const noexcept
    {
        return desde + (hasta - desde) * (float) ((1.0 - std::cos (juce::MathConstants<double>::pi * progreso)) * 0.5);
    }

    float RampaCoseno::siguiente() noexcept
    {
        if (restantes <= 0)
            return hasta;
        // Advances before reading, so four steps from 0 to 1 give about 0.146, 0.5, 0.854 and 1.
        // The last step sets progreso outright, because the summed paso could miss 1.0 by
        // rounding.
        if (--restantes == 0)
            progreso = 1.0;
        else
            progreso += paso;
        return valor();
    }

    void RampaCoseno::arrancar (float g, float seconds, double rate) noexcept
    {
        // Starting from the present value lets a new target arrive in mid-fade without a jump.
        const float c = valor();
        desde = c;
        hasta = g;
        // The time asked for, not the scaled one below, because rampaPrincipal compares it with
        // the next request.
        ultimaRampa = seconds;
        double eff = seconds;
        // Longer fades take time in proportion to the distance: 2 s asked from 1.0 to 0.5 lasts 1
        // s. Times up to 0.05 s are used as asked.
        if (seconds > 0.05f && std::abs (g - c) > 0.0001f)
            eff = (double) seconds * std::abs (g - c);
        if (eff > 0)
        {
            // seconds arrive as float: 0.04f is a hair under 0.04, which must still give 40 ms
            const int steps = (int) std::floor (rate * eff + 1.0e-4);
            if (steps >= 1)
            {
                progreso = 0.0;
                paso = 1.0 / steps;
                restantes = steps;
                return;
            }
        }
        fijar (g);
    }

    void DesvanecidoDeLaPersona::programarRampa (float target, float seconds) noexcept
    {
        if (frecuencia <= 0 || std::abs (target - rampa.valor()) < 0.0001f)
        {
            rampa.fijar (target);
            rampa.ultimaRampa = seconds;
            return;
        }
        rampa.arrancar (target, seconds, frecuencia);
    }
}

using corvantix::audio::packGainRequest;
using corvantix::audio::unpackGainRequest;

CosineSmoothedGainAudioSource::CosineSmoothedGainAudioSource (juce::PositionableAudioSource* input)
    : ForwardingPositionableSource (input)
{
    pedidoDelMotor.store (packGainRequest (1.0f, 0.02f));
    flagsDelMotor.store (1);
}

void CosineSmoothedGainAudioSource::prepareToPlay (int blockSize, double rate)
{
    if (source != nullptr)
        source->prepareToPlay (blockSize, rate);
    const int len = juce::jmax (1, blockSize);
    // The buffers only grow here and hold at least one sample, whatever block size is announced.
    if ((int) gainScratch.size() < len)
        gainScratch.assign ((size_t) len, 1.0f);
    if ((int) registro.curve.size() < len)
        registro.curve.assign ((size_t) len, 1.0f);
    registro.reset();

    frecuenciaDelMotor.store (rate);
    // A pending ramp becomes an immediate request for its target: the stage starts settled.
    int seen = flagsDelMotor.load();
    // If another thread changes the flags in between, compare_exchange_weak reloads seen and the
    // pass is repeated, so a ramp posted meanwhile is converted too.
    for (;;)
    {
        int next = seen | 4;
        if ((seen & 1) != 0)
        {
            float g, r;
            unpackGainRequest (pedidoDelMotor.load(), g, r);
            gananciaInmediata.store (g);
            next = (next & ~1) | 2;
        }
        if (flagsDelMotor.compare_exchange_weak (seen, next))
            break;
    }
    frecuenciaDeLaPersona.store (rate);
    flagsDeLaPersona.fetch_or (4);
}

void CosineSmoothedGainAudioSource::postEngineRequest (float target, float seconds) noexcept
{
    if (seconds > 0)
    {
        pedidoDelMotor.store (packGainRequest (target, seconds));
        // Bit 2 may still be set from before: that gain is taken first and the ramp leaves from
        // it.
        flagsDelMotor.fetch_or (1);
        return;
    }
    gananciaInmediata.store (target);
    int seen = flagsDelMotor.load();
    // Clears bit 1 as well, since an older pending ramp would be taken after this gain and
    // override it. Bit 4 is kept.
    while (! flagsDelMotor.compare_exchange_weak (seen, (seen & ~3) | 2)) {}
}

void CosineSmoothedGainAudioSource::postUserRequest (float target, float seconds) noexcept
{
    pedidoDeLaPersona.store (packGainRequest (target, seconds));
    flagsDeLaPersona.fetch_or (1);
}

void CosineSmoothedGainAudioSource::postAudioRequest (float target, float seconds) noexcept
{
    audioRequestGain.store (target, std::memory_order_relaxed);
    audioRequestRamp.store (seconds, std::memory_order_relaxed);
    // The release store publishes the two relaxed ones above to the exchange in getNextAudioBlock.
    // A second request posted before that exchange replaces the first.
    audioRequestPending.store (true, std::memory_order_release);
}

void CosineSmoothedGainAudioSource::rampaPrincipal (float g, float seconds) noexcept
{
    // Repeating the same target and time must not restart a running fade, which would begin a new
    // curve from the value reached so far.
    if (std::abs (g - principal.hasta) < 0.0001f && std::abs (seconds - principal.ultimaRampa) < 0.001f)
        return;
    if (sampleRate <= 0)
    {
        principal.fijar (g);
        principal.ultimaRampa = seconds;
        return;
    }
    principal.arrancar (g, seconds, sampleRate);
}

void CosineSmoothedGainAudioSource::tomarLosPedidosDelMotor() noexcept
{
    if (flagsDelMotor.load (std::memory_order_acquire) == 0)
        return;
    const int f = flagsDelMotor.exchange (0, std::memory_order_acq_rel);
    // The order matters: the rate sets the length of ramps, and a change at once comes before the
    // ramp that leaves from it. A ramp under way was counted in samples of the old rate, so it is
    // ended at its target. The time of -1 keeps the next request from being taken for a repeat.
    if ((f & 4) != 0)
    {
        sampleRate = frecuenciaDelMotor.load();
        principal.fijar (principal.hasta);
        principal.ultimaRampa = -1.0f;
    }
    if ((f & 2) != 0)
    {
        const float g = gananciaInmediata.load();
        if (sampleRate <= 0 || ! (std::abs (g - principal.hasta) < 0.0001f && principal.ultimaRampa == 0.0f))
            principal.fijar (g);
        principal.ultimaRampa = 0.0f;
    }
    if ((f & 1) != 0)
    {
        float g, r;
        unpackGainRequest (pedidoDelMotor.load(), g, r);
        rampaPrincipal (g, r);
    }
}

void CosineSmoothedGainAudioSource::tomarLosPedidosDeLaPersona() noexcept
{
    if (flagsDeLaPersona.load (std::memory_order_acquire) != 0)
    {
        const int f = flagsDeLaPersona.exchange (0, std::memory_order_acq_rel);
        if ((f & 4) != 0)
        {
            desvanecido.frecuencia = frecuenciaDeLaPersona.load();
            desvanecido.rampa.fijar (desvanecido.rampa.hasta);
            desvanecido.rampa.ultimaRampa = -1.0f;
        }
        if ((f & 1) != 0)
        {
            float g, r;
            unpackGainRequest (pedidoDeLaPersona.load(), g, r);
            desvanecido.programarRampa (g, r);
        }
        // Ends at once a fade heading for unity; one heading elsewhere runs on.
        if ((f & 2) != 0 && std::abs (desvanecido.rampa.hasta - 1.0f) < 0.0001f)
            desvanecido.rampa.fijar (desvanecido.rampa.hasta);
    }
    gananciaDeLaPersona.store (desvanecido.rampa.valor(), std::memory_order_relaxed);
}

// A user fade settled at unity changes nothing, so the product can be skipped. While the user's
// fade is ignored its ramp also stands still, since aplicarTramo does not advance it.
bool CosineSmoothedGainAudioSource::userFadeCounts() const noexcept
{
    if (ignorarLaPersona.load (std::memory_order_relaxed))
        return false;
    return desvanecido.rampa.enRampa() || std::abs (desvanecido.rampa.hasta - 1.0f) > 0.0001f;
}

void CosineSmoothedGainAudioSource::aplicarTramo (juce::AudioBuffer<float>& b, int start, int n) noexcept
{
    const int chans = b.getNumChannels();
    float blockMax = 0.0f;
    auto scale = [&] (int s0, const float* g, int k)
    {
        for (int c = 0; c < chans; ++c)
            juce::FloatVectorOperations::multiply (b.getWritePointer (c, s0), g, k);
    };
    auto constantGain = [&] (float g)
    {
        if (g <= 0.0001f)
        {
            b.clear (start, n);
            registro.appendConstant (0.0f, n);
            return;
        }
        if (std::abs (g - 1.0f) > 0.0001f)
            b.applyGain (start, n, g);
        registro.appendConstant (g, n);
        blockMax = juce::jmax (blockMax, g);
    };

    if (userFadeCounts())
    {
        if (! principal.enRampa() && ! desvanecido.rampa.enRampa())
            constantGain (principal.hasta * desvanecido.rampa.hasta);
        else
        {
            // Both ramps advance once per sample before the channels are scaled, so the channels
            // share one curve. A finished ramp goes on giving its target, so either may end first.
            for (int i = 0; i < n; ++i)
            {
                gainScratch[(size_t) i] = principal.siguiente() * desvanecido.rampa.siguiente();
                blockMax = juce::jmax (blockMax, gainScratch[(size_t) i]);
            }
            scale (start, gainScratch.data(), n);
            registro.appendSamples (gainScratch.data(), n);
        }
    }
    else if (principal.enRampa())
    {
        for (int i = 0; i < n; ++i)
        {
            gainScratch[(size_t) i] = principal.siguiente();
            blockMax = juce::jmax (blockMax, gainScratch[(size_t) i]);
        }
        scale (start, gainScratch.data(), n);
        registro.appendSamples (gainScratch.data(), n);
    }
    else
    {
        const float g = principal.hasta;
        if (g <= 0.0001f) { b.clear (start, n); registro.appendConstant (g, n); }
        else
        {
            if (std::abs (g - 1.0f) > 0.0001f)
                b.applyGain (start, n, g);
            registro.appendConstant (g, n);
            blockMax = juce::jmax (blockMax, g);
        }
    }
    corvantix::audio::raiseAtomic (maxAppliedGain, blockMax);
}

void CosineSmoothedGainAudioSource::setRetenido (bool held) noexcept
{
    // Stored before retenido, whose release store ensures that an audio thread seeing the hold
    // also sees the order to go to unity.
    if (held)
        unidadAlRetener.store (true, std::memory_order_release);
    ignorarLaPersona.store (held);
    retenido.store (held, std::memory_order_release);
}

void CosineSmoothedGainAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const bool held = retenido.load (std::memory_order_acquire);
    // Held: the new rate of a prepare is taken, the fades themselves stay pending.
    if (held && (flagsDelMotor.load (std::memory_order_acquire) & 4) != 0)
    {
        // Cleared before the rate is read, so a prepare arriving in between raises the bit again
        // and is not lost.
        flagsDelMotor.fetch_and (~4, std::memory_order_acq_rel);
        sampleRate = frecuenciaDelMotor.load();
    }
    if (held && unidadAlRetener.exchange (false, std::memory_order_acq_rel))
    {
        principal.fijar (1.0f);
        principal.ultimaRampa = -1.0f;
    }
    if (! ignorarLaPersona.load (std::memory_order_relaxed))
        tomarLosPedidosDeLaPersona();
    if (! held)
        tomarLosPedidosDelMotor();
    // Taken after the engine's requests, so it has the last word on principal, and taken during a
    // hold too.
    if (audioRequestPending.exchange (false, std::memory_order_acq_rel))
        rampaPrincipal (audioRequestGain.load(), audioRequestRamp.load());

    renderSource (info);

    // A request posted while the source was rendering applies to the block just rendered instead
    // of waiting for the next.
    if (audioRequestPending.exchange (false, std::memory_order_acq_rel))
        rampaPrincipal (audioRequestGain.load(), audioRequestRamp.load());

    // An empty scratch would make the stretch 0 and the loop below endless.
    if (info.buffer != nullptr && info.numSamples > 0 && ! gainScratch.empty())
    {
        const int chunk = (int) gainScratch.size();
        // A block longer than the scratch is split: 1200 samples with a scratch of 512 go as 512,
        // 512 and 176.
        for (int done = 0; done < info.numSamples; done += chunk)
            aplicarTramo (*info.buffer, info.startSample + done, juce::jmin (chunk, info.numSamples - done));
    }
    // Publishes the principal fade alone; the user's goes out through gananciaDeLaPersona.
    currentGain.store (principal.valor(), std::memory_order_relaxed);
    publishedTarget.store (principal.hasta, std::memory_order_relaxed);
}
