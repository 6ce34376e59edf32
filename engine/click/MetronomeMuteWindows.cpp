// The click's mute windows: the song-time window and the box windows, published through sequence
// counters so the audio thread reads them without a lock.
#include "engine/click/MetronomeAudioSource.h"

#include <algorithm>
#include <cmath>

//==== message thread ====
void MetronomeAudioSource::publishMuteWindow (double start, double end) noexcept
{
    // The counter is odd while a write is under way and even once the values are settled. From 4
    // it goes to 5, the values change, then it goes to 6; a reader that meets 5, or starts at 4
    // and ends at 6, throws its values away. The plain load and store rely on one writer at a
    // time.
    const int k = muteWindowSeq.load (std::memory_order_relaxed);
    muteWindowSeq.store (k + 1, std::memory_order_relaxed);
    // Keeps the odd count ahead of the values: a reader that picks up a new start or end also
    // finds the counter moved when it checks again.
    std::atomic_thread_fence (std::memory_order_release);
    muteWindowStart.store (start, std::memory_order_relaxed);
    muteWindowEnd.store (end, std::memory_order_relaxed);
    muteWindowSeq.store (k + 2, std::memory_order_release);
}

int MetronomeAudioSource::armBoxWindows (juce::int64 periodSamples, const std::vector<std::pair<juce::int64, juce::int64>>& spans) noexcept
{
    // Spans after the eighth are dropped; the return value tells the caller how many were armed.
    const int n = (int) std::min<size_t> (spans.size(), 8);
    boxMutedClicks = 0;
    const int k = boxWindowSeq.load (std::memory_order_relaxed);
    boxWindowSeq.store (k + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    boxPeriodSamples.store (periodSamples, std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
    {
        boxWindowStart[(size_t) i].store (spans[(size_t) i].first, std::memory_order_relaxed);
        boxWindowEnd[(size_t) i].store (spans[(size_t) i].second, std::memory_order_relaxed);
    }
    boxWindowCount.store (n, std::memory_order_relaxed);
    boxWindowSeq.store (k + 2, std::memory_order_release);
    return n;
}

void MetronomeAudioSource::disarmBoxWindows() noexcept
{
    // With nothing armed the counter stays put, so no reader is made to discard a good read.
    // Otherwise only the count is cleared: old spans and period remain stored but are no longer
    // looped over.
    if (boxWindowCount.load() == 0)
        return;
    const int k = boxWindowSeq.load (std::memory_order_relaxed);
    boxWindowSeq.store (k + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    boxWindowCount.store (0, std::memory_order_relaxed);
    boxWindowSeq.store (k + 2, std::memory_order_release);
}

//==== audio thread only: no allocation, no log, no lock but the click's own ====
bool MetronomeAudioSource::songWindowMutes (double c) const noexcept
{
    const int before = muteWindowSeq.load (std::memory_order_acquire);
    // A read that meets a write answers "not muted" instead of retrying, so the audio thread never
    // waits here.
    if ((before & 1) != 0)
        return false;
    const double start = muteWindowStart.load (std::memory_order_relaxed);
    const double end = muteWindowEnd.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (muteWindowSeq.load (std::memory_order_relaxed) != before || start < 0)
        return false;
    // Both edges sit 1 ms early, so a beat computed a hair before the end still sounds: a window
    // of 2.0 to 4.0 s mutes from 1.999 up to, not including, 3.999. A negative end leaves the
    // window open.
    return c >= start - 0.001 && (end < 0 || c < end - 0.001);
}

bool MetronomeAudioSource::boxWindowEndsIn (juce::int64 from, juce::int64 to, juce::int64 margin) const noexcept
{
    const int before = boxWindowSeq.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const int count = std::min (boxWindowCount.load (std::memory_order_relaxed), 8);
    bool ends = false;
    for (int i = 0; i < count && ! ends; ++i)
    {
        const auto e = boxWindowEnd[(size_t) i].load (std::memory_order_relaxed) - margin;
        // Open at the start and closed at the end, so ranges that follow one another report an end
        // once: an end of 1000 with a margin of 48 falls in 900 to 952, not in 952 to 1000.
        ends = from < e && e <= to;
    }
    std::atomic_thread_fence (std::memory_order_acquire);
    return ends && boxWindowSeq.load (std::memory_order_relaxed) == before;
}

bool MetronomeAudioSource::muteWindowEndedInLastBlock() const noexcept
{
    if (! blockWindowValid || muteWindowDisabled.load())
        return false;
    const int before = muteWindowSeq.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const double start = muteWindowStart.load (std::memory_order_relaxed), end = muteWindowEnd.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (muteWindowSeq.load (std::memory_order_relaxed) != before || start < 0 || end < 0)
        return false;
    // The same 1 ms as in songWindowMutes, so this names the span in which muting really stops.
    // The span times are those renderSpan last stored.
    const double x = end - 0.001;
    return blockStartTime < x && x <= blockEndTime;
}

bool MetronomeAudioSource::boxWindowMutes (juce::int64 gridSample) const noexcept
{
    if (boxWindowCount.load (std::memory_order_relaxed) == 0)
        return false;
    juce::int64 rel = gridSample - boxOriginSamples.load (std::memory_order_relaxed);
    if (rel < 0)
        return false;
    const int before = boxWindowSeq.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;
    const int count = std::min (boxWindowCount.load (std::memory_order_relaxed), 8);
    const auto period = boxPeriodSamples.load (std::memory_order_relaxed);
    // Spans are copied first and judged only after the counter has been checked again, so a
    // half-written set never decides a click.
    std::array<juce::int64, 8> starts {}, ends {};
    for (int i = 0; i < count; ++i)
    {
        starts[(size_t) i] = boxWindowStart[(size_t) i].load (std::memory_order_relaxed);
        ends[(size_t) i] = boxWindowEnd[(size_t) i].load (std::memory_order_relaxed);
    }
    std::atomic_thread_fence (std::memory_order_acquire);
    if (boxWindowSeq.load (std::memory_order_relaxed) != before || count <= 0 || period <= 0)
        return false;
    // Folds the sample into one period, after the check above has ruled out a division by zero:
    // with a period of 96000, 100000 becomes 4000.
    rel %= period;
    const auto tolerance = (juce::int64) (sampleRate * 0.001);
    for (int i = 0; i < count; ++i)
        if (starts[(size_t) i] - tolerance <= rel && rel < ends[(size_t) i] - tolerance)
            return true;
    return false;
}
