/*
 * Passes audio through while noting its largest sample magnitude in an atomic peak that the
 * message thread takes and zeroes; another source filters in stereo. A tap may also append each
 * block to a capture buffer until resetCapture rewinds it. When it isn't capturing, the same
 * memory serves as scratch for adding straight into the mix, so prepareToPlay must have sized it
 * first. The filter source builds coefficients outside rendering and hands them over under a spin
 * lock that the audio thread only tries.
 */
#include "engine/output/TapSources.h"

#include "engine/output/SharedTable.h"
#include "platform/VectorClones.h"

#include <cstdint>
#include <cstring>

namespace
{
    // Written as vectors of four because the compiler left the same loop over a plain array
    // scalar; four is the width every x86-64 has, and a pair of them fills an eight-wide register.
    using Quad = float __attribute__ ((vector_size (16)));
    using QuadBits = std::uint32_t __attribute__ ((vector_size (16)));

    inline Quad magnitudeAt (const float* x) noexcept
    {
        Quad v;
        std::memcpy (&v, x, sizeof v);   // any alignment
        // Clearing the top bit of each lane drops the sign: -0.5 is 0xbf000000 and becomes
        // 0x3f000000, which is 0.5. Adding the scalar to a zero vector spreads the mask over the
        // four lanes.
        return (Quad) ((QuadBits) v & (QuadBits {} + 0x7fffffffu));
    }

    /** Running largest magnitudes: eight lanes wide, and one for the samples past the last eight. */
    struct Peaks
    {
        Quad lo {}, hi {};
        float tail = 0.0f;

        [[gnu::always_inline]] void eight (const float* x) noexcept
        {
            const Quad a = magnitudeAt (x), z = magnitudeAt (x + 4);
            lo = a > lo ? a : lo;
            hi = z > hi ? z : hi;
        }
        [[gnu::always_inline]] void one (float x) noexcept
        {
            const float a = std::abs (x);
            tail = a > tail ? a : tail;
        }
        float largest() const noexcept
        {
            const Quad m = hi > lo ? hi : lo;
            float p = tail;
            for (int j = 0; j < 4; ++j)
                p = m[j] > p ? m[j] : p;
            return p;
        }
    };

    /** The largest magnitude in a block's first two channels, both read in one pass. */
    CORVANTIX_VECTOR_CLONES float blockPeak (const juce::AudioBuffer<float>& b, int start, int n) noexcept
    {
        if (b.hasBeenCleared() || n <= 0)
            return 0.0f;
        Peaks peaks;
        for (int c = 0; c < juce::jmin (2, b.getNumChannels()); ++c)
        {
            const float* x = b.getReadPointer (c) + start;
            int i = 0;
            // With n = 20 this loop covers 16 samples and the next one takes the last four, so
            // nothing past the block is read.
            for (; i + 8 <= n; i += 8)
                peaks.eight (x + i);
            for (; i < n; ++i)
                peaks.one (x[i]);
        }
        return peaks.largest();
    }

    /** dst += src over n samples, returning the largest magnitude of src. */
    CORVANTIX_VECTOR_CLONES float addWithPeak (float* __restrict dst, const float* __restrict src, int n) noexcept
    {
        // The peak is that of src alone: adding -0.25 to 0.75 leaves 0.5 in dst and reports 0.25.
        // The two ranges must not overlap, as __restrict promises the compiler.
        Peaks peaks;
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            for (int j = 0; j < 8; ++j)
                dst[i + j] += src[i + j];
            peaks.eight (src + i);
        }
        for (; i < n; ++i)
        {
            dst[i] += src[i];
            peaks.one (src[i]);
        }
        return peaks.largest();
    }
}

void TapAudioSource::prepareToPlay (int blockSize, double sampleRate)
{
    if (source != nullptr)
        source->prepareToPlay (blockSize, sampleRate);
    // Twice the block leaves room for a callback that pulls more than one block's worth: 512 gives
    // 1024 samples. A meter-only tap keeps a capture of zero samples.
    const int len = 2 * juce::jmax (1, blockSize);
    if (captures && (capture.getNumSamples() != len || capture.getNumChannels() != 2))
        capture.setSize (2, len);
    capture.clear();
    publishedCount = writePosition = 0;
    overflowed = false;
    largestDemand = 0;
}

void TapAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    renderSource (info);

    if (! captures || ! capturing)
    {
        if (info.buffer == nullptr || info.numSamples <= 0)
            return;
        corvantix::audio::raiseAtomic (peak, blockPeak (*info.buffer, info.startSample, info.numSamples));
        return;
    }

    const int n = info.numSamples;
    if (info.buffer == nullptr || n <= 0 || capture.getNumSamples() == 0)
        return;

    // With 1024 samples of capture and 900 written, a block of 512 finds room for 124: those are
    // kept, the demand is noted as 1412 and the overflow flag stays up until the next prepare.
    const int space = capture.getNumSamples() - writePosition;
    int k = juce::jmin (space, n);
    if (space < n)
    {
        largestDemand = juce::jmax (largestDemand, writePosition + n);
        overflowed = true;
        if (k <= 0)
        {
            writePosition = 0;
            k = juce::jmin (n, capture.getNumSamples());
        }
    }

    const auto& out = *info.buffer;
    const int chans = juce::jmin (out.getNumChannels(), 2);
    for (int c = 0; c < chans; ++c)
    {
        if (out.hasBeenCleared())
        {
            // Asking for a write pointer would drop the capture's own cleared flag, so a capture
            // that is already silent is left alone.
            if (! capture.hasBeenCleared())
                juce::FloatVectorOperations::clear (capture.getWritePointer (c, writePosition), k);
        }
        else
            capture.copyFrom (c, writePosition, out, c, info.startSample, k);
    }
    // A mono block fills only the first channel; the second gets zeros over the same span so that
    // it holds no samples from an earlier callback.
    if (chans == 1 && ! capture.hasBeenCleared())
        juce::FloatVectorOperations::clear (capture.getWritePointer (1, writePosition), k);

    corvantix::audio::raiseAtomic (peak, blockPeak (out, info.startSample, k));
    writePosition += k;
    publishedCount = writePosition;
}

bool TapAudioSource::addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* outerPeak) noexcept
{
    if (gain != 1.0f)   // the meter reads the block as it leaves the tap
        return false;
    if (adder == nullptr)
        return addThroughCapture (mix, outerPeak);
    float top = 0.0f;
    if (! adder->addNextAudioBlock (mix, 1.0f, &top))
        return false;
    corvantix::audio::raiseAtomic (peak, top);
    if (outerPeak != nullptr && top > *outerPeak)
        *outerPeak = top;
    return true;
}

// Both refusals come before the source is rendered, so after false the block can still be pulled
// through getNextAudioBlock. After true it has been consumed.
bool TapAudioSource::addThroughCapture (const juce::AudioSourceChannelInfo& mix, float* outerPeak) noexcept
{
    // While capturing, this memory holds samples still to be read and cannot double as scratch.
    if (! captures || capturing || mix.buffer == nullptr)
        return false;
    const int n = mix.numSamples, chans = mix.buffer->getNumChannels();
    if (n > capture.getNumSamples() || chans < 1 || chans > capture.getNumChannels())
        return false;
    if (n <= 0)
        return true;
    // The view shares the capture's memory, so n and the channel count must fit it, as checked
    // above.
    juce::AudioBuffer<float> block (capture.getArrayOfWritePointers(), chans, n);
    renderSource (juce::AudioSourceChannelInfo (&block, 0, n));
    if (block.hasBeenCleared())   // silence adds nothing and meters nothing
        return true;
    float top = 0.0f;
    for (int c = 0; c < chans; ++c)
    {
        const float a = addWithPeak (mix.buffer->getWritePointer (c, mix.startSample), block.getReadPointer (c), n);
        if (c < 2)
            top = a > top ? a : top;
    }
    corvantix::audio::raiseAtomic (peak, top);
    if (outerPeak != nullptr && top > *outerPeak)
        *outerPeak = top;
    return true;
}

void SimpleTapAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (source != nullptr)
        source->getNextAudioBlock (info);
    if (info.buffer == nullptr)
        return;
    corvantix::audio::raiseAtomic (peak, blockPeak (*info.buffer, info.startSample, info.numSamples));
}

//==============================================================================
void FilteredAudioSource::prepareToPlay (int blockSize, double rate)
{
    if (source != nullptr)
        source->prepareToPlay (blockSize, rate);
    sampleRate = rate;
    for (auto* f : { &lowPassLeft, &lowPassRight, &highPassLeft, &highPassRight })
        f->reset();
    updateCoefficients();
}

void FilteredAudioSource::updateCoefficients()
{
    if (sampleRate <= 0)
        return;
    const float lp = lowPassHz.load(), hp = highPassHz.load();
    // The design needs a cut-off below half the sample rate: at 32000 Hz a request for 20000
    // becomes 15968.
    const auto low = juce::IIRCoefficients::makeLowPass (sampleRate, juce::jlimit (1.0, sampleRate * 0.499, (double) lp));
    const auto high = juce::IIRCoefficients::makeHighPass (sampleRate, juce::jlimit (1.0, sampleRate * 0.499, (double) hp));
    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        pendingLow = low;
        pendingHigh = high;
        // The requested values are stored, not the limited ones, because getNextAudioBlock judges
        // from them whether a filter is off: 20000 has to stay 20000 even at a low rate.
        activeLowPass.store (lp);
        activeHighPass.store (hp);
    }
    pending.store (true, std::memory_order_release);
}

void FilteredAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (source != nullptr)
        source->getNextAudioBlock (info);
    if (info.buffer == nullptr || info.buffer->getNumChannels() < 1 || info.numSamples <= 0)
        return;

    if (pending.load (std::memory_order_acquire))
    {
        // The audio thread does not wait here. If the lock is taken the flag stays set, this block
        // runs with the old coefficients and the next one tries again.
        const juce::SpinLock::ScopedTryLockType tl (pendingLock);
        if (tl.isLocked())
        {
            // Lowered while the lock is held, so an update that comes afterwards raises it again
            // and isn't lost.
            pending.store (false, std::memory_order_relaxed);
            lowPassLeft.setCoefficients (pendingLow);   // keeps the filter's state
            lowPassRight.setCoefficients (pendingLow);
            highPassLeft.setCoefficients (pendingHigh);
            highPassRight.setCoefficients (pendingHigh);
        }
    }

    // A filter counts as off within 1 Hz of its limit, 20000 or 20; with both off the block passes
    // unfiltered.
    const bool lowOn = activeLowPass.load() < 19999.0f;
    const bool highOn = activeHighPass.load() > 21.0f;
    if (! lowOn && ! highOn)
        return;

    auto& b = *info.buffer;
    for (int c = 0; c < juce::jmin (2, b.getNumChannels()); ++c)
    {
        auto* d = b.getWritePointer (c, info.startSample);
        if (lowOn)  (c == 0 ? lowPassLeft : lowPassRight).processSamples (d, info.numSamples);
        if (highOn) (c == 0 ? highPassLeft : highPassRight).processSamples (d, info.numSamples);
    }
}
