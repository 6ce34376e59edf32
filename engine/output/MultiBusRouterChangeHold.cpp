// A change of song in the same graph: the outgoing song is rendered a little ahead in the block
// that takes the hold, and the blocks that follow play that part while the message thread takes
// the song down and builds the next one; the first block after the release reads the new song's
// sources from their first sample. The device never hears a silent block between the two songs
// and the callback never waits for the message thread.
#include "engine/output/MultiBusRouter.h"

#include <thread>

bool MultiBusRouter::holdSongForChange (int aheadSamples, int maxWaitMs)
{
    const int capacity = getChangeAheadCapacity();
    if (capacity <= 0 || aheadSamples <= 0)
        return false;
    changeAheadAsked.store (juce::jmin (aheadSamples, capacity), std::memory_order_relaxed);
    changeHold.store (changeAsked, std::memory_order_release);
    const double limit = highResolutionMs() + maxWaitMs;
    for (;;)
    {
        const int state = changeHold.load (std::memory_order_acquire);
        if (state == changeHolding)
            return true;
        int expected = changeAsked;
        // Once a block has taken it, the hold is in place by that block's end.
        if (state == changeAsked && highResolutionMs() > limit
            && changeHold.compare_exchange_strong (expected, changeIdle, std::memory_order_acq_rel))
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

bool MultiBusRouter::takeChangeHold() noexcept
{
    holdingForChange = changeHold.load (std::memory_order_acquire) == changeHolding;
    if (holdingForChange || fadeLeft > 0 || songHeld.load (std::memory_order_acquire))
        return false;
    int expected = changeAsked;
    return changeHold.compare_exchange_strong (expected, changeTaking, std::memory_order_acq_rel);
}

void MultiBusRouter::renderSongAhead (int numChannels, int blockLength, const Snapshot& snap) noexcept
{
    const int want = juce::jmin (changeAheadAsked.load (std::memory_order_relaxed), changeAhead.getNumSamples());
    const int channels = juce::jmin (numChannels, changeAhead.getNumChannels());
    // In pieces of the device's own block: the routed buses' resampling is sized for those.
    const int chunk = juce::jlimit (1, juce::jmax (1, musicScratch.getNumSamples()), blockLength);
    changeAheadFill = changeAheadRead = 0;
    if (want > 0 && channels > 0)
    {
        changeAhead.clear();
        renderingAhead = true;
        for (int done = 0; done < want;)
        {
            const int k = juce::jmin (chunk, want - done);
            juce::AudioBuffer<float> view (changeAhead.getArrayOfWritePointers(), channels, done + k);
            renderSubBlock (juce::AudioSourceChannelInfo (&view, done, k), snap, nullptr);
            done += k;
        }
        renderingAhead = false;
        changeAheadFill = want;
    }
    // After this block's last read of the song: from here the message thread may change it.
    changeHold.store (changeHolding, std::memory_order_release);
}

void MultiBusRouter::playSongAhead (juce::AudioBuffer<float>& out, int start, int n) noexcept
{
    const int m = juce::jmin (n, changeAheadFill - changeAheadRead);
    if (m <= 0)
        return;
    for (int ch = 0; ch < juce::jmin (out.getNumChannels(), changeAhead.getNumChannels()); ++ch)
        out.addFrom (ch, start, changeAhead, ch, changeAheadRead, m);
    changeAheadRead += m;
}
