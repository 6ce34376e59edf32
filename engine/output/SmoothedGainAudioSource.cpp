/*
 * Scales a wrapped source's audio by a gain that moves in linear ramps, once with scheduled
 * changes and a count window and once in a plain form. Gain and ramp travel as one atomic 64-bit
 * word, which the next block compares with the last word it consumed. A block takes the pending
 * request, then any scheduled change, renders the input and applies the gain in place. The
 * smoother is not atomic, so its values are copied into atomics for other threads. Until
 * prepareToPlay has given a positive rate, a gain is taken at once, without a ramp.
 */
#include "engine/output/SmoothedGainAudioSource.h"

#include <cmath>

namespace corvantix::audio
{
    void applySmoothedGain (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& g,
                            juce::AudioBuffer<float>& b, int start, int count) noexcept
    {
        if (count <= 0)
            return;
        const int chans = b.getNumChannels();
        // Both values must be near zero: a fade-in from 0 to 1 also starts silent, yet its ramp
        // has to run.
        if (g.getCurrentValue() < 0.0001f && g.getTargetValue() < 0.0001f)
        {
            if (start == 0 && count == b.getNumSamples())
                b.clear();
            else
                b.clear (start, count);
            return;
        }
        if (g.isSmoothing())
        {
            // Samples form the outer loop because getNextValue moves the ramp one step per call.
            // With the loops swapped, the second channel would get later ramp values than the
            // first.
            for (int i = 0; i < count; ++i)
            {
                const float v = g.getNextValue();
                for (int c = 0; c < chans; ++c)
                    b.getWritePointer (c)[start + i] *= v;
            }
            return;
        }
        const float t = g.getTargetValue();
        if (t == 1.0f)
            return;
        if (t == 0.0f)
            b.clear (start, count);
        else
            b.applyGain (start, count, t);
    }
}

namespace
{
    /** Starts a linear ramp from where the smoother stands now. */
    void startLinearRamp (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& s, double rate, float g, float r) noexcept
    {
        const float current = s.getCurrentValue();
        // The reset below snaps the smoother to its target. Moving the target to the current value
        // first keeps a ramp cut short at 0.4 on its way to 1 from jumping to 1.
        s.setCurrentAndTargetValue (current);
        if (r <= 0 || rate <= 0)
        {
            s.setCurrentAndTargetValue (g);
            return;
        }
        // For example 0.02f lies just under 0.02, so at 48000 Hz the product is about 959.99998;
        // the added 1.0e-4 lets floor give 960, not 959.
        const int len = (int) std::floor (rate * (double) r + 1.0e-4);   // float seconds: keep whole milliseconds whole
        if (len < 1)
        {
            s.setCurrentAndTargetValue (g);
            return;
        }
        // A change within float rounding needs no ramp; the smoother stays at rest on its current
        // value.
        if (std::abs (g - current) <= std::numeric_limits<float>::epsilon() * juce::jmax (1.0f, std::abs (g)))
            return;
        s.reset (len);
        s.setTargetValue (g);
    }
}

//==============================================================================
void SmoothedGainAudioSource::prepareToPlay (int blockSize, double rate)
{
    if (source != nullptr)
        source->prepareToPlay (blockSize, rate);
    sampleRate = rate;
    // Read before reset, which would jump to the target. A ramp under way stops at the gain it had
    // reached.
    const float current = smoothedGain.getCurrentValue();
    smoothedGain.reset ((int) std::floor (0.05 * rate));
    smoothedGain.setCurrentAndTargetValue (current);
    lastConsumedRequest = ~(uint64_t) 0;   // the latest request is taken again
    lastRequestedGain = current;
    // No ramp of zero or more matches -1 in takeRequest, so the request taken again after this
    // call is not dropped as a repeat.
    lastRequestedRamp = -1.0f;
    pendingSplitOffset = -1;
    prepared.store (rate > 0);
    publish();
}

void SmoothedGainAudioSource::setGain (float gain, float rampSeconds) noexcept
{
    // The smoother is written from here only while unprepared; after that just the atomic word is.
    // The word is stored in both cases, so the first block finds the same gain again and nothing
    // jumps.
    if (! prepared.load())
    {
        smoothedGain.setCurrentAndTargetValue (gain);
        lastRequestedGain = gain;
        lastRequestedRamp = -1.0f;
        publish();
    }
    gainRequest.store (corvantix::audio::packGainRequest (gain, rampSeconds), std::memory_order_release);
}

void SmoothedGainAudioSource::setGainFromAudioThread (float gain, float rampSeconds) noexcept
{
    // Shares the word with setGain, so the later store wins, but it is taken now instead of at the
    // next block.
    gainRequest.store (corvantix::audio::packGainRequest (gain, rampSeconds), std::memory_order_release);
    applyPendingGainRequest();
}

void SmoothedGainAudioSource::applyPendingGainRequest() noexcept
{
    const uint64_t w = gainRequest.load (std::memory_order_acquire);
    if (w == lastConsumedRequest)
        return;
    lastConsumedRequest = w;
    // All bits set is the starting value and means no request. As floats both halves would be NaN,
    // so no finite gain and ramp pack to it.
    if (w == ~(uint64_t) 0)
        return;
    float g, r;
    corvantix::audio::unpackGainRequest (w, g, r);
    takeRequest (g, r);
}

// Requests and scheduled changes meet here. A repeat is dropped because taking it again halfway
// through a 0.2 s ramp would start a fresh 0.2 s from the present gain and reach the target late.
void SmoothedGainAudioSource::takeRequest (float g, float r) noexcept
{
    if (std::abs (g - lastRequestedGain) < 0.0001f && std::abs (r - lastRequestedRamp) < 0.001f)
        return;
    lastRequestedGain = g;
    lastRequestedRamp = r;
    startLinearRamp (smoothedGain, prepared.load() ? sampleRate : 0.0, g, r);
}

// Writer side of a sequence lock: a reader that sees an odd counter, or a different one after
// copying, knows its copy may mix two schedules. Calls must not overlap, or the odd and even
// states lose their meaning.
void SmoothedGainAudioSource::publicarCronograma (const corvantix::audio::GainChange* changes, int count) noexcept
{
    const int k = changes == nullptr ? 0 : juce::jlimit (0, maxScheduled, count);
    scheduleSequence.fetch_add (1, std::memory_order_acq_rel);   // odd: being written
    for (int i = 0; i < k; ++i)
    {
        schedulePositions[i].store (changes[i].position, std::memory_order_relaxed);
        scheduleGains[i].store (changes[i].gain, std::memory_order_relaxed);
        scheduleRamps[i].store (changes[i].rampSeconds, std::memory_order_relaxed);
    }
    scheduleCount.store (k, std::memory_order_relaxed);
    scheduleSequence.fetch_add (1, std::memory_order_release);   // even again
}

// Finds the change due within the next n samples and either takes it or leaves a split point for
// getNextAudioBlock. Positions must ascend, since the search stops at the first one not yet
// passed.
void SmoothedGainAudioSource::consumirCronogramaDelBloque (int n) noexcept
{
    if (n <= 0 || source == nullptr)
        return;
    const uint32_t seq = scheduleSequence.load (std::memory_order_acquire);
    // The audio thread does not wait for the writer; a half-written schedule is left alone for
    // this block.
    if ((seq & 1u) != 0)
        return;
    const int k = juce::jmin (scheduleCount.load (std::memory_order_relaxed), maxScheduled);
    if (k <= 0)
        return;
    int64_t pos[maxScheduled];
    float gains[maxScheduled], ramps[maxScheduled];
    for (int i = 0; i < k; ++i)
    {
        pos[i] = schedulePositions[i].load (std::memory_order_relaxed);
        gains[i] = scheduleGains[i].load (std::memory_order_relaxed);
        ramps[i] = scheduleRamps[i].load (std::memory_order_relaxed);
    }
    // Keeps the copies above from being read after the counter is checked again, which would
    // defeat the check.
    std::atomic_thread_fence (std::memory_order_acquire);
    if (scheduleSequence.load (std::memory_order_relaxed) != seq)
        return;

    const juce::int64 p = source->getNextReadPosition();
    int first = -1;
    for (int i = 0; i < k; ++i)
        if (pos[i] >= p) { first = i; break; }
    if (first < 0 || pos[first] >= p + n)
        return;
    // The last change in a block wins. With p = 1000, n = 512 and positions 900, 1100, 1400 and
    // 2000, first lands on 1100, last on 1400, and the offset is 400.
    int last = first;
    while (last + 1 < k && pos[last + 1] >= p && pos[last + 1] < p + n)
        ++last;

    const int offset = (int) juce::jmax ((juce::int64) 0, pos[last] - p);
    appliedChanges.fetch_add (1);
    if (offset > 0)
    {
        pendingSplitOffset = offset;
        pendingSplitGain = gains[last];
        pendingSplitRamp = ramps[last];
    }
    else
    {
        takeRequest (gains[last], ramps[last]);
    }
}

void SmoothedGainAudioSource::aplicarGananciaEnRango (juce::AudioBuffer<float>& b, int start, int count) noexcept
{
    corvantix::audio::applySmoothedGain (smoothedGain, b, start, count);
}

// True means the gain was applied here and the smoother must not be applied on top; false leaves
// it to the caller. Indices 3 and 4 only read the inside flag, which the other indices work out
// below.
bool SmoothedGainAudioSource::aplicarVentanaDeCuenta (VentanaDeFuentesDeCuenta& v, int index,
                                                      const juce::AudioSourceChannelInfo& info, juce::int64 p) noexcept
{
    const int n = info.numSamples;
    const bool clickPair = index == 1 || index == 3;
    auto& flag = clickPair ? v.clicActivo : v.guiaActiva;
    auto& inside = clickPair ? v.clicDentro : v.guiaDentro;

    if (index == 3 || index == 4)
    {
        if (! (flag.load() && inside.load()))
            return false;
        // The window's own gain replaces the smoothed one, but the ramp has to keep time, so it
        // moves on unheard.
        smoothedGain.skip (n);
        const float g = (index == 3 ? v.gananciaDelClic : v.gananciaDeLaGuia).load();
        if (g < 0.0001f)
            info.clearActiveBufferRegion();
        else if (g != 1.0f)
            info.buffer->applyGain (info.startSample, n, g);
        return true;
    }

    const juce::int64 a = v.inicio.load(), e = v.fin.load();
    if (! flag.load() || a < 0 || e <= a || p < 0 || n <= 0 || sampleRate <= 0)
    {
        inside.store (false);
        return false;
    }
    // At 48000 Hz F is 960, or half the window if that is less, and L is 2400. For a window from
    // 48000 to 96000, inside holds for blocks ending after 45600 and up to 93600, ahead of the
    // fades that begin at 47040 and 95040.
    const juce::int64 F = juce::jmin ((e - a) / 2, (juce::int64) (0.02 * sampleRate));
    const juce::int64 L = (juce::int64) (0.05 * sampleRate);
    inside.store (p + n > a - L && p + n <= e - L);

    if (p + n <= a - F || p >= e)
        return false;
    if (p >= a && p + n <= e - F)
    {
        info.clearActiveBufferRegion();
        return false;
    }
    auto& b = *info.buffer;
    for (int i = 0; i < n; ++i)
    {
        const juce::int64 q = p + i;
        float m = 1.0f;
        // With F = 960, q = a - 480 gives 0.5 and q = e - 240 gives 0.75; at e the level is full
        // again.
        if (q >= a - F && q < a)       m = F > 0 ? (float) (a - q) / (float) F : 0.0f;
        else if (q >= a && q < e - F)  m = 0.0f;
        else if (q >= e - F && q < e)  m = F > 0 ? 1.0f - (float) (e - q) / (float) F : 1.0f;
        if (m != 1.0f)
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.getWritePointer (c)[info.startSample + i] *= m;
    }
    return false;
}

void SmoothedGainAudioSource::publish() noexcept
{
    publishedCurrent.store (smoothedGain.getCurrentValue(), std::memory_order_relaxed);
    publishedTarget.store (smoothedGain.getTargetValue(), std::memory_order_relaxed);
}

void SmoothedGainAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    // The request goes first, so a scheduled change on the block's first sample has the last word.
    applyPendingGainRequest();
    consumirCronogramaDelBloque (n);
    const int split = pendingSplitOffset;
    const float splitGain = pendingSplitGain, splitRamp = pendingSplitRamp;
    pendingSplitOffset = -1;

    auto* v = ventana.load (std::memory_order_acquire);
    const int vIndex = ventanaIndex.load (std::memory_order_relaxed);
    // Read before renderSource moves the position on, because the window is measured from the
    // block's first sample.
    const juce::int64 p = (v != nullptr && source != nullptr) ? source->getNextReadPosition() : -1;

    if (auto* ring = traceRing.load (std::memory_order_acquire); ring != nullptr && ring->isArmed())
    {
        const auto* clock = traceClock.load();
        const juce::int64 now = clock != nullptr ? clock->load (std::memory_order_relaxed) : 0;
        const juce::int64 pos = source != nullptr ? source->getNextReadPosition() : -1;
        ring->record (now, pos, traceId.load(), smoothedGain.getCurrentValue(), smoothedGain.getTargetValue());
        if (split > 0)
            ring->record (now, pos + split, traceId.load(), smoothedGain.getCurrentValue(), splitGain);
    }

    renderSource (info);
    if (info.buffer == nullptr || n <= 0)
        return;

    // The input has rendered by now, so its position keeps moving while silenced. The smoother is
    // not advanced, so a ramp holds its value until the flag clears.
    if ((silenceFlag != nullptr && silenceFlag->load()) || (forcedSilenceFlag != nullptr && forcedSilenceFlag->load() == 1))
    {
        info.clearActiveBufferRegion();
        publish();
        return;
    }

    if (v != nullptr && vIndex != 0 && aplicarVentanaDeCuenta (*v, vIndex, info, p))
    {
        publish();
        return;
    }

    // With n = 512 and split = 400, the first 400 samples follow the old ramp and the other 112
    // the new one.
    if (split > 0 && split < n)
    {
        aplicarGananciaEnRango (*info.buffer, info.startSample, split);
        takeRequest (splitGain, splitRamp);
        aplicarGananciaEnRango (*info.buffer, info.startSample + split, n - split);
    }
    else
    {
        aplicarGananciaEnRango (*info.buffer, info.startSample, n);
    }
    publish();
}

// These checks change nothing, and the request word is compared but not consumed, so after a false
// the normal render still finds it.
bool SmoothedGainAudioSource::addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept
{
    if (adder == nullptr || pendingSplitOffset >= 0 || smoothedGain.isSmoothing())
        return false;
    if (gainRequest.load (std::memory_order_acquire) != lastConsumedRequest || scheduleCount.load (std::memory_order_relaxed) != 0)
        return false;
    if (auto* ring = traceRing.load (std::memory_order_acquire); ring != nullptr && ring->isArmed())
        return false;
    if (ventana.load (std::memory_order_acquire) != nullptr && ventanaIndex.load (std::memory_order_relaxed) != 0)
        return false;
    if ((silenceFlag != nullptr && silenceFlag->load()) || (forcedSilenceFlag != nullptr && forcedSilenceFlag->load() == 1))
        return false;
    const float g = smoothedGain.getTargetValue();
    if (g < 0.0001f)   // silent: the usual path skips the samples
        return false;
    if (! adder->addNextAudioBlock (mix, g == 1.0f ? gain : g * gain, peak))
        return false;
    publish();
    return true;
}

//==============================================================================
void SimpleSmoothedGainAudioSource::prepareToPlay (int blockSize, double rate)
{
    if (source != nullptr)
        source->prepareToPlay (blockSize, rate);
    sampleRate = rate;
    // The target is kept here, not the current gain: this class does not take the last request
    // again, so a ramp cut halfway would stay there.
    const float target = smoothedGain.getTargetValue();
    smoothedGain.reset ((int) std::floor (0.05 * rate));
    smoothedGain.setCurrentAndTargetValue (target);
    lastRampSeconds = -1.0f;
    prepared.store (rate > 0);
    publishedCurrent.store (target);
}

void SimpleSmoothedGainAudioSource::setGain (float gain, float rampSeconds) noexcept
{
    if (! prepared.load())
    {
        smoothedGain.setCurrentAndTargetValue (gain);
        lastGain = gain;
        lastRampSeconds = -1.0f;
        publishedCurrent.store (gain);
    }
    gainRequest.store (corvantix::audio::packGainRequest (gain, rampSeconds), std::memory_order_release);
}

void SimpleSmoothedGainAudioSource::takeRequest (float g, float r) noexcept
{
    if (std::abs (g - smoothedGain.getTargetValue()) < 0.0001f && std::abs (r - lastRampSeconds) < 0.001f)
        return;
    lastGain = g;
    lastRampSeconds = r;
    startLinearRamp (smoothedGain, prepared.load() ? sampleRate : 0.0, g, r);
}

void SimpleSmoothedGainAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // Both words start with all bits set and prepareToPlay leaves them alone, so that starting
    // value is never unpacked as a gain.
    if (const uint64_t w = gainRequest.load (std::memory_order_acquire); w != lastConsumedRequest)
    {
        lastConsumedRequest = w;
        float g, r;
        corvantix::audio::unpackGainRequest (w, g, r);
        takeRequest (g, r);
    }
    if (auto* ring = traceRing.load (std::memory_order_acquire); ring != nullptr && ring->isArmed())
    {
        const auto* clock = traceClock.load();
        ring->record (clock != nullptr ? clock->load (std::memory_order_relaxed) : 0, -1, traceId.load(),
                      smoothedGain.getCurrentValue(), smoothedGain.getTargetValue());
    }
    if (source != nullptr)
        source->getNextAudioBlock (info);
    else
        info.clearActiveBufferRegion();
    if (info.buffer != nullptr)
        corvantix::audio::applySmoothedGain (smoothedGain, *info.buffer, info.startSample, info.numSamples);
    publishedCurrent.store (smoothedGain.getCurrentValue(), std::memory_order_relaxed);
}
