/*
 * Holds two output stages. The router renders its input, rebuilds click and guide from the taps'
 * captures, gives them the recorded crossfades and gain, then puts the mono mix minus that signal
 * on the left and the signal alone on the right. Taps and gain records are read after the input
 * has rendered. The overlay plays a buffer once: load builds it on the calling thread and swaps it
 * in under a spin lock, which the audio callback only tries, leaving a silent block if it is
 * taken.
 */
#include "engine/output/SplitRouterSource.h"

#include "engine/output/SharedTable.h"

#include <cmath>
#include <limits>

void SplitRouterSource::prepareToPlay (int blockSize, double rate)
{
    const double forced = frecuenciaForzada.load();
    if (forced > 0)
        rate = forced;
    if (source != nullptr)
        source->prepareToPlay (blockSize, rate);
    // Two blocks plus 16 samples, so 1040 for a block size of 512, reserved now because the
    // callback must not allocate. The buffer is never shrunk.
    const int len = 2 * juce::jmax (1, blockSize) + 16;
    if (monitor.getNumSamples() < len)
        monitor.setSize (1, len, false, true, true);
    excesoAvisado.store (false);
    cruce.reservar ((int) (rate * 0.05));
}

void SplitRouterSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (registroDelCruce != nullptr)
        registroDelCruce->empezarCallback();
    renderSource (info);

    // Checked after rendering, so an inactive or suspended router passes its input through
    // unchanged.
    if (! activa.load (std::memory_order_acquire) || (suspendida != nullptr && suspendida->load())
        || info.buffer == nullptr || info.buffer->getNumChannels() < 2)
        return;

    int m = info.numSamples;
    if (m > monitor.getNumSamples())
    {
        excesoAvisado.store (true);   // reported by the engine from the flag, never logged here
        m = monitor.getNumSamples();
    }
    if (m <= 0)
        return;

    float* mon = monitor.getWritePointer (0);
    juce::FloatVectorOperations::clear (mon, m);
    for (auto* t : taps)
    {
        if (t == nullptr)
            continue;
        // A tap is used whole or not at all; a count above m would run past the cleared part of
        // the monitor.
        const int c = t->getPublishedCount();
        if (c < 1 || c > m)
            continue;
        const auto& cap = t->getCapture();
        if (cap.getNumChannels() >= 2)
        {
            // Halves make a mono sum, so 0.4 and 0.2 give 0.3; a one-channel capture goes in at
            // full level.
            juce::FloatVectorOperations::addWithMultiply (mon, cap.getReadPointer (0), 0.5f, c);
            juce::FloatVectorOperations::addWithMultiply (mon, cap.getReadPointer (1), 0.5f, c);
        }
        else
            juce::FloatVectorOperations::add (mon, cap.getReadPointer (0), c);
    }

    cruce.cruzarConLaMusica (mon, m, registroDelCruce);

    if (auto* g = registroDeGanancia; g != nullptr && g->validCount >= 1)
    {
        if (g->constant)
        {
            if (g->gain == 0.0f) juce::FloatVectorOperations::clear (mon, m);
            else if (g->gain != 1.0f) juce::FloatVectorOperations::multiply (mon, g->gain, m);
        }
        else
        {
            // The curve covers the first k samples and the rest take the single gain value.
            const int k = juce::jmin (m, g->validCount, (int) g->curve.size());
            juce::FloatVectorOperations::multiply (mon, g->curve.data(), k);
            if (m > k)
                juce::FloatVectorOperations::multiply (mon + k, g->gain, m - k);
        }
    }

    float* l = info.buffer->getWritePointer (0, info.startSample);
    float* r = info.buffer->getWritePointer (1, info.startSample);
    for (int i = 0; i < m; ++i)
    {
        // The mix still contains click and guide, so they cancel only if mon had the same gains.
        // With 0.5, 0.3 and mon at 0.1, left becomes 0.4 - 0.1 = 0.3 and right 0.1. Left goes
        // first because it needs the old right sample.
        l[i] = (l[i] + r[i]) * 0.5f - mon[i];
        r[i] = mon[i];
    }
}

//==============================================================================
void OverlaySampleSource::start (const juce::AudioBuffer<float>& sample, double sampleRate, double outputRate, double leadSeconds)
{
    load (sample, sampleRate, outputRate, (int) std::llround (juce::jmax (leadSeconds, 0.0) * juce::jmax (outputRate, 1.0)), -1);
}

void OverlaySampleSource::startAt (const juce::AudioBuffer<float>& sample, double sampleRate, double outputRate, juce::int64 place)
{
    // Clamped to zero because load takes a negative place to mean no waiting.
    load (sample, sampleRate, outputRate, 0, juce::jmax ((juce::int64) 0, place));
}

void OverlaySampleSource::load (const juce::AudioBuffer<float>& sample, double sampleRate, double outputRate, int lead, juce::int64 place)
{
    if (sample.getNumChannels() == 0 || sample.getNumSamples() == 0)
    {
        sonando.store (false);
        return;
    }
    const int len = sample.getNumSamples();
    // Rates less than 1 Hz apart count as equal. From 24000 to 48000 Hz the ratio is 0.5, so 24000
    // samples become 48000 and every second one is interpolated midway between two inputs.
    const bool convert = sampleRate > 0 && outputRate > 0 && std::abs (sampleRate - outputRate) >= 1.0;
    const double ratio = convert ? sampleRate / outputRate : 1.0;
    const int body = convert ? (int) std::ceil (len / ratio) : len;

    juce::AudioBuffer<float> next (sample.getNumChannels(), lead + body);
    next.clear();
    if (! sample.hasBeenCleared())
        for (int c = 0; c < sample.getNumChannels(); ++c)
        {
            const float* s = sample.getReadPointer (c);
            float* d = next.getWritePointer (c, lead);
            if (! convert)
                std::copy (s, s + len, d);
            else
            {
                double p = 0;
                for (int l = 0; l < body; ++l, p += ratio)
                {
                    // Both indices stop at the last sample, so the end of the body holds that
                    // value instead of reading past the input.
                    const int i = juce::jmin ((int) p, len - 1);
                    const int j = juce::jmin (i + 1, len - 1);
                    d[l] = s[i] + (s[j] - s[i]) * (float) (p - (int) p);
                }
            }
        }
    // 5 ms is 240 samples at 48000 Hz. The limit of half the body keeps the fade-in and fade-out
    // from overlapping in a short sample.
    const int fade = juce::jlimit (0, juce::jmax (0, body / 2), (int) std::round (juce::jmax (outputRate, 1.0) * 0.005));

    // Playback is off during the swap and returns only once length, position and place all belong
    // to the new buffer.
    sonando.store (false);
    trasElFin.store (-1);
    {
        const juce::SpinLock::ScopedLockType sl (bufferLock);
        muestra = std::move (next);   // the old buffer is freed with `next`, off the audio thread
        largoDelFundido = fade;
        inicioAudible = lead;
        lugar = place;
        esperando.store (place >= 0);
        largo.store (lead + body);
        posicion.store (0);
    }
    sonando.store (true, std::memory_order_release);
}

void OverlaySampleSource::placeNow (int from) noexcept
{
    const juce::SpinLock::ScopedLockType sl (bufferLock);
    // The exchange acts only on a buffer still waiting; one already sounding keeps its position.
    if (esperando.exchange (false))
        posicion.store (juce::jlimit (0, largo.load(), from));
}

// Needs bufferLock held, since lugar changes with the buffer. The value in from may lie beyond the
// buffer's end; the caller then finds nothing left to play and ends it.
int OverlaySampleSource::placeInBlock (int n, int& from) const noexcept
{
    from = 0;
    const auto* c = clock.load (std::memory_order_acquire);
    if (c == nullptr)
        return 0;   // no clock to wait on: at once
    double passed = 0;
    const int at = c->outputSampleOf (lugar, n, passed);
    // Passed already (the request came late): the buffer from as far in as the song went.
    from = (int) juce::jmin ((double) std::numeric_limits<int>::max(), std::round (passed));
    return at;
}

void OverlaySampleSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // Cleared first, so each early return below leaves silence.
    info.clearActiveBufferRegion();
    if (! sonando.load (std::memory_order_acquire) || info.buffer == nullptr)
    {
        // Counts only once the end has been reached, and stops at the int limit instead of
        // wrapping.
        if (const int since = trasElFin.load (std::memory_order_relaxed); since >= 0)
            trasElFin.store ((int) juce::jmin<juce::int64> (std::numeric_limits<int>::max(), (juce::int64) since + info.numSamples), std::memory_order_relaxed);
        return;
    }
    const juce::SpinLock::ScopedTryLockType tl (bufferLock);
    if (! tl.isLocked())
        return;

    const int length = largo.load();
    int pos = posicion.load(), at = 0;
    if (esperando.load (std::memory_order_relaxed))
    {
        int from = 0;
        at = placeInBlock (info.numSamples, from);
        if (at >= info.numSamples)
            return;
        esperando.store (false);
        pos = from;
    }
    // With length 300, pos 0, at 100 and a block of 512, k is 300; playback ends here and
    // trasElFin starts at 512 - 400 = 112.
    const int k = juce::jmin (length - pos, info.numSamples - at);
    if (k <= 0)
    {
        posicion.store (juce::jmin (pos, length));
        trasElFin.store (juce::jmax (0, info.numSamples - at), std::memory_order_relaxed);
        sonando.store (false);
        return;
    }
    float peak = 0.0f;
    for (int c = 0; c < info.buffer->getNumChannels(); ++c)
    {
        // Outputs beyond the sample's channels repeat its last one, so a mono sample feeds them
        // all.
        const int sc = juce::jmin (c, muestra.getNumChannels() - 1);
        float* d = info.buffer->getWritePointer (c, info.startSample + at);
        const float* s = muestra.getReadPointer (sc, pos);
        for (int i = 0; i < k; ++i)
        {
            const int q = pos + i;
            float g = 1.0f;
            if (largoDelFundido > 0)
            {
                // Fades follow the buffer position, so block size does not alter them. With a fade
                // of 240 the gain is 0 on the first audible sample, 0.5 after 120 more and 1/240
                // on the last.
                if (q >= inicioAudible && q < inicioAudible + largoDelFundido)
                    g = (float) (q - inicioAudible) / (float) largoDelFundido;
                if (q >= length - largoDelFundido)
                    g = juce::jmin (g, (float) (length - q) / (float) largoDelFundido);
            }
            d[i] = s[i] * g;
            peak = juce::jmax (peak, std::abs (d[i]));
        }
    }
    corvantix::audio::raiseAtomic (pico, peak);
    posicion.store (pos + k);
    if (pos + k >= length)
    {
        // Stored before sonando goes false, so a thread that sees playback ended here also sees
        // the count.
        trasElFin.store (info.numSamples - (at + k), std::memory_order_relaxed);
        sonando.store (false);
    }
}
