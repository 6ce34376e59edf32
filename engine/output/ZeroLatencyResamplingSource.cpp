/*
 * Reads input at one rate and produces blocks at another by interpolating linearly between
 * neighbouring input samples. Each block works out how much input it spans, puts the samples
 * carried from the last block at the front of a window, has the source fill the rest, and keeps
 * the tail and fractional phase for the next. Seeks and armed phases are left in atomics and take
 * effect when the next block starts. prepareToPlay must size the window first.
 */
#include "engine/output/ZeroLatencyResamplingSource.h"

#include <cmath>

ZeroLatencyResamplingSource::ZeroLatencyResamplingSource (juce::PositionableAudioSource* input, int channels, double r)
    : source (input), numChannels (juce::jlimit (1, 2, channels)), ratio (r)
{
}

// Allows for 2.25 even when r is lower, so the ratio can later rise that far without outgrowing
// the window. A block of 512 at ratio 1 gives 1152 + 16 = 1168.
int ZeroLatencyResamplingSource::inputBlockFor (int outputBlock, double r) noexcept
{
    return (int) std::ceil (juce::jmax (2.25, r) * juce::jmax (1, outputBlock)) + 16;
}

void ZeroLatencyResamplingSource::prepareToPlay (int blockSize, double rate)
{
    outputRate = rate;
    const double r = ratio.load();
    windowLength = inputBlockFor (blockSize, r);
    if (entrada.getNumSamples() < windowLength || entrada.getNumChannels() < numChannels)
        entrada.setSize (numChannels, windowLength, false, true, true);
    entrada.clear();
    if (source != nullptr)
        source->prepareToPlay (windowLength, rate * (r > 0 ? r : 1.0));
    excesoAvisado.store (false);
}

// The fraction of the target is dropped: at ratio 1.5, output sample 3 maps to 4.5 and lands on 4.
// The pending flag makes the next block start with phase 0 and nothing carried, and heardPosition
// shows the target before that block runs.
void ZeroLatencyResamplingSource::setNextReadPosition (juce::int64 p)
{
    busquedas.fetch_add (1);
    seekPending.store (true, std::memory_order_release);
    const auto target = sourcePositionOf (p);
    heardPosition.store ((double) target, std::memory_order_release);
    if (source != nullptr)
        source->setNextReadPosition (target);
}

bool ZeroLatencyResamplingSource::interpolates() const noexcept
{
    const double r = ratio.load();
    return source != nullptr && r > 0 && std::abs (r - 1.0) >= 0.0001;
}

bool ZeroLatencyResamplingSource::startNextBlockAtPhase (double phase) noexcept
{
    if (! interpolates())
        return false;
    startPhase.store (juce::jlimit (0.0, std::nextafter (1.0, 0.0), phase));
    return true;
}

juce::int64 ZeroLatencyResamplingSource::getTotalLength() const
{
    const auto len = source != nullptr ? source->getTotalLength() : 0;
    const double r = ratio.load();
    return r > 0 ? (juce::int64) ((double) len / r) : len;
}

void ZeroLatencyResamplingSource::renderWindow (int from, int count) noexcept
{
    // The source renders into the window in pieces no longer than what was prepared.
    for (int done = 0; done < count;)
    {
        // After an earlier, larger prepare, entrada can be longer than windowLength, but the
        // source was last prepared for windowLength.
        const int k = juce::jmin (count - done, windowLength);
        juce::AudioBuffer<float> view (entrada.getArrayOfWritePointers(), numChannels, from + done + k);
        source->getNextAudioBlock (juce::AudioSourceChannelInfo (&view, from + done, k));
        done += k;
    }
}

void ZeroLatencyResamplingSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    if (n <= 0 || info.buffer == nullptr)
        return;
    // Taken out even when a seek overrides it, so an old phase can't come back in a later block.
    const double armedPhase = startPhase.exchange (-1.0);
    if (seekPending.exchange (false, std::memory_order_acq_rel))
    {
        fase = 0;
        arrastradas = 0;
    }
    else if (armedPhase >= 0)
    {
        fase = armedPhase;
        arrastradas = 0;
    }
    const double r = ratio.load (std::memory_order_relaxed);

    if (r <= 0 || std::abs (r - 1.0) < 0.0001 || source == nullptr)
    {
        if (source != nullptr) source->getNextAudioBlock (info);
        else info.clearActiveBufferRegion();
        arrastradas = 0;
        if (diagnostico != nullptr)
            *diagnostico = { 1.0, 0.0, 0, n, n, n, n, 0, 0.0, true };
        if (source != nullptr)
            heardPosition.store ((double) source->getNextReadPosition(), std::memory_order_release);
        muestrasLeidas.fetch_add (n); muestrasConsumidas.fetch_add (n); muestrasProducidas.fetch_add (n);
        bloques.fetch_add (1);
        return;
    }

    // With n = 512, r = 0.9 and p = 0, the last output sits at 459.9 (k0 = 459) and the next block
    // starts at 460.8 (e = 460). So g = 461 samples are needed, and one is carried over with phase
    // 0.8.
    const int c = arrastradas;
    const double p = fase;
    const juce::int64 k0 = (juce::int64) std::floor ((double) (n - 1) * r + p);
    const int e = (int) std::floor ((double) n * r + p);
    // Past twice the rate the next block may begin beyond the last sample this one interpolates:
    // the samples between are read too, or the next block would take the following ones for them.
    const int g = juce::jmax ((int) (k0 + 2), e);

    // The window holds what prepareToPlay sized. A longer block is produced in pieces of output
    // that fit it, with the phase carried between pieces exactly as between blocks.
    const int capacity = entrada.getNumSamples();
    if (g > capacity)
    {
        excesoAvisado.store (true);
        // The 4 spare samples and the one output less leave room for the phase and the right-hand
        // neighbour.
        const int piece = juce::jmax (1, (int) std::floor ((double) (capacity - 4) / juce::jmax (r, 1e-9)) - 1);
        corvantix::audio::BloqueDelRemuestreo total { r, p, c, n, c, 0, 0, 0, 0.0, true };
        auto* outer = diagnostico;
        corvantix::audio::BloqueDelRemuestreo one;
        // Each piece reports into a local, so the caller gets one total and its pointer has to be
        // restored before returning.
        diagnostico = &one;
        for (int done = 0; done < n;)
        {
            const int k = juce::jmin (piece, n - done);
            getNextAudioBlock (juce::AudioSourceChannelInfo (info.buffer, info.startSample + done, k));
            total.entradas += one.entradas;
            total.guardarDesde += one.guardarDesde;
            total.guardar = one.guardar;
            total.faseFinal = one.faseFinal;
            done += k;
        }
        total.disponibles = c + total.entradas;
        diagnostico = outer;
        if (diagnostico != nullptr)
            *diagnostico = total;
        return;
    }

    entrada.clear (0, g);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < c; ++i)
            entrada.setSample (ch, i, arrastre[i][ch]);
    // At low ratios the carry can cover a whole block: r = 0.1, n = 4, p = 0.4 with 2 carried
    // gives g = 2, so nothing is read.
    if (g - c >= 1)
        renderWindow (c, g - c);

    const int outCh = juce::jmin (info.buffer->getNumChannels(), numChannels);
    for (int ch = 0; ch < outCh; ++ch)
    {
        const float* w = entrada.getReadPointer (ch);
        float* out = info.buffer->getWritePointer (ch, info.startSample);
        double x = p;
        for (int j = 0; j < n; ++j)
        {
            const int i = (int) x;
            if (i + 1 < g)      out[j] = w[i] + (w[i + 1] - w[i]) * (float) (x - i);
            else if (i < g)     out[j] = w[i];
            else                out[j] = 0.0f;
            x += r;
        }
    }

    // e is never below k0, so when g is k0 + 2 at most two samples remain, which is what arrastre
    // can hold.
    const int carried = juce::jmax (0, g - e);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < 2; ++i)
            arrastre[i][ch] = (i < carried && e + i < g) ? entrada.getSample (ch, e + i) : 0.0f;
    arrastradas = juce::jmin (2, carried);
    fase = (double) n * r + p - e;
    // The source has been read up to g, and taking off the carried samples gives e, where the next
    // block begins.
    heardPosition.store ((double) (source->getNextReadPosition() - carried) + fase, std::memory_order_release);

    if (diagnostico != nullptr)
        *diagnostico = { r, p, c, n, g, g - c, e, arrastradas, fase, true };
    muestrasLeidas.fetch_add (g - c); muestrasConsumidas.fetch_add (e); muestrasProducidas.fetch_add (n);
    bloques.fetch_add (1);
    if (c == 0) bloquesSinArrastre.fetch_add (1);
}
