#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>

/** Where the song's transport stood over the sub-block the router renders now: its read
    position (in the song's own samples) before and after the music was pulled, and the output
    sample of the sub-block the music began on. Written by the router before and after it pulls
    the music, read by the sources it pulls after, so a source can land on an exact place of the
    song's clock. Audio thread (and the export's thread while the device is held); relaxed,
    since one thread writes and reads it within one pass. */
struct BlockClock
{
    std::atomic<juce::int64> before { 0 }, after { 0 };
    std::atomic<int> musicFrom { 0 }, musicSamples { 0 };   // output samples: first of the music, how many
    std::atomic<bool> running { false };                    // the transport played in this sub-block
    std::atomic<double> exactStep { 0.0 };                  // the song's samples per output sample, when the resampler told

    /** The sub-block starts: the transport at position, its music (if pulled) from output sample `from`. */
    void begin (juce::int64 position, int from) noexcept
    {
        before.store (position, std::memory_order_relaxed);
        after.store (position, std::memory_order_relaxed);
        musicFrom.store (from, std::memory_order_relaxed);
        musicSamples.store (0, std::memory_order_relaxed);
        running.store (false, std::memory_order_relaxed);
        exactStep.store (0.0, std::memory_order_relaxed);
    }
    /** Where the song's sample `place` falls in this sub-block of n output samples: the output
        sample it is heard on, or n when the song stands or has not reached it in this block. A
        place already passed gives the music's first sample, with `passed` the output samples
        since the place (0 otherwise). */
    int outputSampleOf (juce::int64 place, int n, double& passed) const noexcept
    {
        passed = 0;
        const int m = musicSamples.load (std::memory_order_relaxed);
        if (! running.load (std::memory_order_relaxed) || m <= 0)
            return n;
        const auto b = before.load (std::memory_order_relaxed), a = after.load (std::memory_order_relaxed);
        const int first = juce::jlimit (0, n, musicFrom.load (std::memory_order_relaxed));
        // The song's samples per output sample over this block (the device's rate against the
        // song's, and any stretch), and the output sample after `first` the place falls on.
        const double step = (double) (a - b) / (double) m;
        const double x = (double) (place - b) / step;
        if (x < 0)
        {
            // Far behind, one block's whole-sample advance is too coarse a step: the resampler's
            // own, when the block's advance bears it out (nothing below it stretched the song).
            const double exact = exactStep.load (std::memory_order_relaxed);
            const bool bears = exact > 0 && std::abs ((double) (a - b) - exact * (double) m) <= 3.0;
            passed = bears ? (double) (b - place) / exact : -x;
            return first;
        }
        const double at = std::ceil (x - 1.0e-6);
        return at >= (double) m ? n : first + (int) at;
    }

    /** The playing transport was pulled for `samples` output samples and stands at position;
        `step` the resampler's song samples per output sample (0: not known). */
    void pulled (juce::int64 position, int samples, double step = 0.0) noexcept
    {
        exactStep.store (step, std::memory_order_relaxed);
        after.store (position, std::memory_order_relaxed);
        musicSamples.store (samples, std::memory_order_relaxed);
        running.store (samples > 0 && position > before.load (std::memory_order_relaxed), std::memory_order_relaxed);
    }
};
