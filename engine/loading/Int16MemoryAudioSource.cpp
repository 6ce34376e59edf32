#include "engine/loading/Int16MemoryAudioSource.h"
#include "platform/VectorClones.h"

#include <cmath>
#include <cstdint>
#include <cstring>

void FilledRegionBitmap::reset (juce::int64 total, juce::int64 block)
{
    blockFrames = juce::jmax ((juce::int64) 1, block);
    totalFrames = juce::jmax ((juce::int64) 0, total);
    numBlocks = (totalFrames + blockFrames - 1) / blockFrames;
    const auto numWords = (size_t) ((numBlocks + 63) / 64);
    words.reset (numWords > 0 ? new std::atomic<uint64_t>[numWords] : nullptr);
    for (size_t i = 0; i < numWords; ++i)
        words[i].store (0);
}

void FilledRegionBitmap::mark (juce::int64 b) noexcept
{
    if (words != nullptr && b >= 0 && b < numBlocks)
        words[(size_t) (b / 64)].fetch_or ((uint64_t) 1 << (b % 64), std::memory_order_release);
}

bool FilledRegionBitmap::isMarked (juce::int64 b) const noexcept
{
    if (words == nullptr || b < 0 || b >= numBlocks) return false;
    return (words[(size_t) (b / 64)].load (std::memory_order_acquire) >> (b % 64)) & 1u;
}

namespace
{
    constexpr juce::int64 kPrefetchAhead = 512;   // samples: sixteen 32-frame blocks ahead

    /** Whole runs of eight with a fixed count, so the compiler vectorises them at any level,
        in eight-wide registers where the processor has them. */
    CORVANTIX_VECTOR_CLONES void toFloat (const int16_t* __restrict src, float* __restrict dst, int n) noexcept
    {
        constexpr float scale = 1.0f / 32768.0f;
        constexpr int lanes = 8;
        int i = 0;
        for (; i + lanes <= n; i += lanes)
            for (int j = 0; j < lanes; ++j)
                dst[i + j] = (float) src[i + j] * scale;
        for (; i < n; ++i)
            dst[i] = (float) src[i] * scale;
    }
}

Int16MemoryAudioSource::Int16MemoryAudioSource (const std::vector<Int16Channel>* c)
    : channels (c),
      totalLength (c != nullptr && ! c->empty() ? (*c)[0].largo : 0)
{
    channelCount = c != nullptr ? (int) c->size() : 0;
    for (int ch = 0; ch < 2 && channelCount > 0; ++ch)
        firstTwo[ch] = (*c)[(size_t) juce::jmin (ch, channelCount - 1)].datos.get();
}

void Int16MemoryAudioSource::setNextReadPosition (juce::int64 p)
{
    position.store (juce::jlimit ((juce::int64) 0, totalLength, p));
}

namespace
{
    using Eight = float __attribute__ ((vector_size (32)));
    using EightBits = std::uint32_t __attribute__ ((vector_size (32)));
    using EightShorts = int16_t __attribute__ ((vector_size (16)));

    /** One run of eight: mix += gain * the 16-bit samples as float, the magnitudes added kept in top. */
    [[gnu::always_inline]] inline void addEight (const int16_t* src, float* mix, float gain, bool unity, Eight& top) noexcept
    {
        constexpr float scale = 1.0f / 32768.0f;
        EightShorts s;
        std::memcpy (&s, src, sizeof s);
        Eight x = __builtin_convertvector (s, Eight) * scale;
        if (! unity)
            x *= gain;
        Eight d;
        std::memcpy (&d, mix, sizeof d);
        d += x;
        std::memcpy (mix, &d, sizeof d);
        const Eight a = (Eight) ((EightBits) x & (EightBits {} + 0x7fffffffu));
        top = a > top ? a : top;
    }

    [[gnu::always_inline]] inline void addOne (const int16_t* src, float* mix, float gain, bool unity, float& p) noexcept
    {
        constexpr float scale = 1.0f / 32768.0f;
        float x = (float) *src * scale;
        if (! unity)
            x *= gain;
        *mix += x;
        const float a = std::abs (x);
        p = a > p ? a : p;
    }

    inline float largest (const Eight& top, float p) noexcept
    {
        for (int j = 0; j < 8; ++j)
            p = top[j] > p ? top[j] : p;
        return p;
    }

    /** mix += gain * the 16-bit samples as float for each of channels, returning the largest
        magnitude added: one pass where conversion, the gain stage, the mixer and the meter each
        made their own. The arithmetic is theirs in their order, so the mix is the same to the bit. */
    template <int channels>
    [[gnu::always_inline]] inline float addChannels (const int16_t* const* src, float* const* mix, int n, float gain) noexcept
    {
        const bool unity = gain == 1.0f;
        Eight top {};
        float p = 0.0f;
        int i = 0;
        for (; i + 8 <= n; i += 8)
            for (int c = 0; c < channels; ++c)
                addEight (src[c] + i, mix[c] + i, gain, unity, top);
        for (; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                addOne (src[c] + i, mix[c] + i, gain, unity, p);
        return largest (top, p);
    }

    CORVANTIX_VECTOR_CLONES float addConverted (const int16_t* src, float* mix, int n, float gain) noexcept
    {
        return addChannels<1> (&src, &mix, n, gain);
    }

    /** Both channels of a stereo block in the one loop: at small blocks a call and a loop's
        setup per channel cost about as much as its samples. */
    CORVANTIX_VECTOR_CLONES float addConvertedPair (const int16_t* left, const int16_t* right, float* mixLeft, float* mixRight,
                                                    int n, float gain) noexcept
    {
        const int16_t* src[2] = { left, right };
        float* mix[2] = { mixLeft, mixRight };
        return addChannels<2> (src, mix, n, gain);
    }
}

template <typename Data, typename Silence>
void Int16MemoryAudioSource::walkBlock (int start, int count, Data&& data, Silence&& silence) noexcept
{
    const auto* bitmap = filledRegions.load (std::memory_order_acquire);
    juce::int64 p = position.load (std::memory_order_acquire);
    int s = start, n = count;

    while (n > 0)
    {
        const int m = (int) juce::jmin ((juce::int64) n, totalLength - p);
        if (m <= 0)
        {
            if (looping.load() && totalLength >= 1) { p = 0; continue; }
            silence (s, n);
            break;
        }
        bool missing = false;
        if (bitmap != nullptr && bitmap->numBlocks > 0)
        {
            const auto first = juce::jmax ((juce::int64) 0, p / bitmap->blockFrames);
            const auto last = juce::jmin ((p + m - 1) / bitmap->blockFrames, bitmap->numBlocks - 1);
            for (auto b = first; b <= last && ! missing; ++b)
                missing = ! bitmap->isMarked (b);
        }
        if (missing)
        {
            silence (s, m);
            if (auto* c = missingDataCounter.load()) c->fetch_add (1);
        }
        else
        {
            data (p, s, m);
        }
        p += m; s += m; n -= m;
    }
    // A release store, not the default's full fence: that fence waited on every sample read
    // before it, so one track's cache misses could not overlap the next track's.
    position.store (p, std::memory_order_release);
}

inline const int16_t* Int16MemoryAudioSource::samplesAt (int outChannel, juce::int64 p, int m) const noexcept
{
    const int16_t* from = outChannel < 2 ? firstTwo[outChannel]
                                         : (*channels)[(size_t) juce::jmin (outChannel, channelCount - 1)].datos.get();
    // Small blocks touch one new cache line per channel: ask for the next blocks' now.
    if (p + m + kPrefetchAhead < totalLength)
        __builtin_prefetch (from + p + m + kPrefetchAhead);
    return from + p;
}

void Int16MemoryAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (channelCount == 0 || totalLength == 0)
    {
        info.clearActiveBufferRegion();
        return;
    }
    auto& buffer = *info.buffer;
    const int outChannels = buffer.getNumChannels();
    walkBlock (info.startSample, info.numSamples,
        [&] (juce::int64 p, int s, int m)
        {
            for (int ch = 0; ch < outChannels; ++ch)
                toFloat (samplesAt (ch, p, m), buffer.getWritePointer (ch, s), m);
        },
        [&] (int s, int m)
        {
            if (! buffer.hasBeenCleared())
                for (int ch = 0; ch < outChannels; ++ch)
                    buffer.clear (ch, s, m);
        });
}

bool Int16MemoryAudioSource::addNextAudioBlock (const juce::AudioSourceChannelInfo& mix, float gain, float* peak) noexcept
{
    // Silence adds nothing, so a track with no samples, or none decoded yet, is done at once.
    if (mix.buffer == nullptr || mix.numSamples <= 0 || channelCount == 0 || totalLength == 0)
        return true;
    auto& buffer = *mix.buffer;
    const int outChannels = buffer.getNumChannels();
    float top = 0.0f;
    walkBlock (mix.startSample, mix.numSamples,
        [&] (juce::int64 p, int s, int m)
        {
            if (outChannels == 2)
            {
                const float a = addConvertedPair (samplesAt (0, p, m), samplesAt (1, p, m),
                                                  buffer.getWritePointer (0, s), buffer.getWritePointer (1, s), m, gain);
                top = a > top ? a : top;
                return;
            }
            for (int ch = 0; ch < outChannels; ++ch)
            {
                const float a = addConverted (samplesAt (ch, p, m), buffer.getWritePointer (ch, s), m, gain);
                if (ch < 2)
                    top = a > top ? a : top;
            }
        },
        [] (int, int) {});
    if (peak != nullptr && top > *peak)
        *peak = top;
    return true;
}
