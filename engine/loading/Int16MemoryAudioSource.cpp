#include "engine/loading/Int16MemoryAudioSource.h"
#include "platform/VectorClones.h"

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
    constexpr juce::int64 kPrefetchAhead = 256;   // samples: eight 32-frame blocks ahead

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
}

void Int16MemoryAudioSource::setNextReadPosition (juce::int64 p)
{
    position.store (juce::jlimit ((juce::int64) 0, totalLength, p));
}

void Int16MemoryAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (channels == nullptr || channels->empty() || totalLength == 0)
    {
        info.clearActiveBufferRegion();
        return;
    }
    auto& buffer = *info.buffer;
    const int outChannels = buffer.getNumChannels();
    const int numTrack = (int) channels->size();
    const auto* bitmap = filledRegions.load();
    juce::int64 p = position.load();
    int s = info.startSample, n = info.numSamples;

    while (n > 0)
    {
        const int m = (int) juce::jmin ((juce::int64) n, totalLength - p);
        if (m <= 0)
        {
            if (looping.load() && totalLength >= 1) { p = 0; continue; }
            if (! buffer.hasBeenCleared())
                for (int ch = 0; ch < outChannels; ++ch)
                    buffer.clear (ch, s, n);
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
            if (! buffer.hasBeenCleared())
                for (int ch = 0; ch < outChannels; ++ch)
                    buffer.clear (ch, s, m);
            if (auto* c = missingDataCounter.load()) c->fetch_add (1);
        }
        else
        {
            for (int ch = 0; ch < outChannels; ++ch)
            {
                const auto& from = (*channels)[(size_t) juce::jmin (ch, numTrack - 1)];
                // Small blocks touch one new cache line per channel: ask for the next blocks' now.
                if (p + m + kPrefetchAhead < from.largo)
                    __builtin_prefetch (from.datos.get() + p + m + kPrefetchAhead);
                toFloat (from.datos.get() + p, buffer.getWritePointer (ch, s), m);
            }
        }
        p += m; s += m; n -= m;
    }
    position.store (p);
}
