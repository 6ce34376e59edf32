// A change of song in the same graph: once a hold is asked, each block renders the outgoing song
// a little further than it plays (its own block and at most a few more) into a ring, and plays
// the song from there; when the ring holds the part asked for, the song's sources are left unread
// and the message thread may take the song down and build the next one while the blocks play
// what is in the ring. No block renders more than that share ahead, so the callback keeps its
// time. The first block after the release reads the new song's sources from their first sample.
// A hold the message thread gives up on while the ring fills is played out first, and the song
// then goes on live from where the ring ended.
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
        if (highResolutionMs() > limit)
        {
            // Not taken yet: withdrawn. Filling: the blocks play out what they rendered ahead.
            int expected = state;
            if ((state == changeAsked && changeHold.compare_exchange_strong (expected, changeIdle, std::memory_order_acq_rel))
                || (state == changeFilling && changeHold.compare_exchange_strong (expected, changeDraining, std::memory_order_acq_rel)))
                return false;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

int MultiBusRouter::changeAheadStepFor (int blockLength) noexcept
{
    // A few blocks' worth at most: 0.5 s fills in a few dozen callbacks of any size.
    return juce::jmax (1024, 3 * juce::jmax (1, blockLength));
}

void MultiBusRouter::takeChangeHold() noexcept
{
    const int state = changeHold.load (std::memory_order_acquire);
    holdingForChange = state == changeHolding || state == changeFilling || state == changeDraining;
    fillingAhead = state == changeFilling;
    drainingAhead = state == changeDraining;
    if (state != changeAsked || fadeLeft > 0 || songHeld.load (std::memory_order_acquire))
        return;
    int expected = changeAsked;
    if (! changeHold.compare_exchange_strong (expected, changeFilling, std::memory_order_acq_rel))
        return;
    changeAheadFill = changeAheadRead = 0;
    holdingForChange = fillingAhead = true;
}

void MultiBusRouter::renderSongAhead (int numChannels, int blockLength, const Snapshot& snap) noexcept
{
    const int capacity = changeAhead.getNumSamples();
    const int want = juce::jmin (changeAheadAsked.load (std::memory_order_relaxed), capacity);
    const int channels = juce::jmin (numChannels, changeAhead.getNumChannels());
    // In pieces of the device's own block: the routed buses' resampling is sized for those.
    const int chunk = juce::jlimit (1, juce::jmax (1, musicScratch.getNumSamples()), blockLength);
    // This block's own samples and a few blocks more.
    int todo = juce::jmin (capacity - songAheadLeft(), blockLength + changeAheadStepFor (blockLength));
    if (channels > 0 && capacity > 0)
    {
        const bool wasHolding = holdingForChange;
        holdingForChange = false;
        renderingAhead = true;
        while (todo > 0)
        {
            const int at = changeAheadFill % capacity;
            const int k = juce::jmin (chunk, todo, capacity - at);
            juce::AudioBuffer<float> view (changeAhead.getArrayOfWritePointers(), channels, at + k);
            view.clear (at, k);
            renderSubBlock (juce::AudioSourceChannelInfo (&view, at, k), snap, nullptr);
            changeAheadFill += k;
            todo -= k;
        }
        renderingAhead = false;
        holdingForChange = wasHolding;
    }
    // After this block's last read of the song: from here the message thread may change it.
    int expected = changeFilling;
    if (changeAheadFill - changeAheadRead - blockLength >= want || capacity - (changeAheadFill - changeAheadRead) <= 0 || channels <= 0)
        changeHold.compare_exchange_strong (expected, changeHolding, std::memory_order_acq_rel);
}

int MultiBusRouter::songAheadLeft() const noexcept
{
    return changeAheadFill - changeAheadRead;
}

void MultiBusRouter::playSongAhead (juce::AudioBuffer<float>& out, int start, int n) noexcept
{
    const int capacity = changeAhead.getNumSamples();
    const int chans = juce::jmin (out.getNumChannels(), changeAhead.getNumChannels());
    for (int left = juce::jmin (n, songAheadLeft()); left > 0 && capacity > 0;)
    {
        const int at = changeAheadRead % capacity;
        const int m = juce::jmin (left, capacity - at);
        for (int ch = 0; ch < chans; ++ch)
            out.addFrom (ch, start, changeAhead, ch, at, m);
        changeAheadRead += m;
        start += m;
        left -= m;
    }
}

void MultiBusRouter::endDrainedHold() noexcept
{
    if (! holdingForChange || songAheadLeft() > 0)
        return;
    int expected = changeDraining;
    if (changeHold.compare_exchange_strong (expected, changeIdle, std::memory_order_acq_rel))
        holdingForChange = false;
}
