// A stop or a pause cuts the song on a stage PA: the song's sources go to silence over a few
// milliseconds in the blocks the device asks for, then stay unread until the stop has taken
// effect, so the music, the click and the guide stop where the fade ended.
#include "engine/output/MultiBusRouter.h"

#include <thread>

bool MultiBusRouter::fadeSongBeforeStop (int samples, int maxWaitMs)
{
    stopFadeSamples.store (juce::jmax (1, samples), std::memory_order_relaxed);
    stopFade.store (fadeAsked, std::memory_order_release);
    const double start = highResolutionMs();
    // A fade once taken runs to its end within a few blocks; a device that stops calling back
    // in the middle of one is given up on as well.
    const double askedLimit = start + maxWaitMs, runningLimit = start + 2.0 * maxWaitMs + 100.0;
    for (;;)
    {
        const int state = stopFade.load (std::memory_order_acquire);
        if (state == fadeDone)
        {
            stopFade.store (fadeIdle, std::memory_order_release);
            return true;
        }
        const double now = highResolutionMs();
        int expected = state;
        if ((state == fadeAsked && now > askedLimit) || (state == fadeRunning && now > runningLimit))
            if (stopFade.compare_exchange_strong (expected, state == fadeAsked ? fadeIdle : fadeAbandoned, std::memory_order_acq_rel))
                return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}

void MultiBusRouter::takeStopFade() noexcept
{
    if (fadeLeft > 0 && stopFade.load (std::memory_order_acquire) != fadeRunning)
        fadeLeft = 0;   // given up on by the message thread: the song goes on as it is
    if (fadeLeft > 0 || stopFade.load (std::memory_order_acquire) != fadeAsked)
        return;
    int expected = fadeAsked;
    if (stopFade.compare_exchange_strong (expected, fadeRunning, std::memory_order_acq_rel))
        fadeTotal = fadeLeft = juce::jmax (1, stopFadeSamples.load (std::memory_order_relaxed));
}

void MultiBusRouter::advanceStopFade (int k) noexcept
{
    if (fadeLeft <= 0)
        return;
    fadeLeft -= k;
    if (fadeLeft > 0)
        return;
    fadeLeft = 0;
    // Held before the message thread hears of it: the next block already reads nothing of the song.
    songHeld.store (true, std::memory_order_release);
    int expected = fadeRunning;
    if (! stopFade.compare_exchange_strong (expected, fadeDone, std::memory_order_acq_rel))
        songHeld.store (false, std::memory_order_release);   // abandoned meanwhile: nothing is held
}

void MultiBusRouter::applySongRamp (juce::AudioBuffer<float>& b, int start, int len, int channels, const SongRamp* ramp, int offset, int n) noexcept
{
    if (ramp == nullptr || len <= 0 || n <= 0)
        return;
    // The gain at sample j of the sub-block is from + (to - from) x j / n, whatever part is ramped.
    const float step = (ramp->to - ramp->from) / (float) n;
    const float first = ramp->from + step * (float) offset, last = ramp->from + step * (float) (offset + len);
    for (int ch = 0; ch < juce::jmin (channels, b.getNumChannels()); ++ch)
        b.applyGainRamp (ch, start, len, first, last);
}
