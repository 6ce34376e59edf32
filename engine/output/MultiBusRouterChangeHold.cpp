// A change of song in the same graph: once a hold is asked, each block renders the outgoing song
// a little further than it plays (its own block and at most a few more) into a ring, and plays
// the song from there; when the ring holds the part asked for, the song's sources are left unread
// and the message thread may take the song down and build the next one while the blocks play
// what is in the ring. No block renders more than that share ahead, so the callback keeps its
// time. The first block after the release reads the new song's sources from their first sample.
// A hold the message thread gives up on while the ring fills is played out first, and the song
// then goes on live from where the ring ended.
#include "engine/output/MultiBusRouter.h"

#include <cmath>
#include <limits>
#include <thread>

bool MultiBusRouter::holdSongForChange (int aheadSamples, int maxWaitMs)
{
    const int capacity = getChangeAheadCapacity();
    if (capacity <= 0 || aheadSamples <= 0)
        return false;
    changeAheadAsked.store (juce::jmin (aheadSamples, capacity), std::memory_order_relaxed);
    endHoldPlace.store (-1, std::memory_order_release);
    endHoldReached.store (false, std::memory_order_release);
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

void MultiBusRouter::releaseSongAfterChange() noexcept
{
    // To the song's end: the rest of the part ahead plays out, then the next song's sources.
    const bool toTheEnd = endHoldPlace.exchange (-1, std::memory_order_acq_rel) >= 0;
    endHoldReached.store (false, std::memory_order_release);
    changeHold.store (toTheEnd ? changeDraining : changeIdle, std::memory_order_release);
}

bool MultiBusRouter::holdSongToItsEnd (juce::int64 endPlace) noexcept
{
    const int capacity = getChangeAheadCapacity();
    if (capacity <= 0 || endPlace < 0 || changeHold.load (std::memory_order_acquire) != changeIdle)
        return false;
    changeAheadAsked.store (capacity, std::memory_order_relaxed);
    endHoldReached.store (false, std::memory_order_release);
    heardPlaceAhead.store (-1, std::memory_order_release);
    endHoldPlace.store (endPlace, std::memory_order_release);
    int expected = changeIdle;
    if (changeHold.compare_exchange_strong (expected, changeAsked, std::memory_order_acq_rel))
        return true;
    endHoldPlace.store (-1, std::memory_order_release);
    return false;
}

juce::int64 MultiBusRouter::giveUpHoldToItsEnd() noexcept
{
    if (endHoldPlace.load (std::memory_order_acquire) < 0)
        return -1;
    for (int state = changeHold.load (std::memory_order_acquire); state == changeAsked || state == changeFilling || state == changeHolding;)
        if (changeHold.compare_exchange_weak (state, changeIdle, std::memory_order_acq_rel))
            break;
    endHoldPlace.store (-1, std::memory_order_release);
    endHoldReached.store (false, std::memory_order_release);
    return heardPlaceAhead.exchange (-1, std::memory_order_acq_rel);
}

double MultiBusRouter::stepAhead() const noexcept
{
    if (aheadStep > 0)
        return aheadStep;
    if (const double exact = blockClock.exactStep.load (std::memory_order_relaxed); exact > 0)
        return exact;
    const double song = songSampleRate.load(), device = deviceSampleRate.load();
    return song > 0 && device > 0 ? song / device : 1.0;
}

double MultiBusRouter::heardSongPlace() const noexcept
{
    if (musicResampler != nullptr)
        return musicResampler->getHeardPosition();
    return transport != nullptr ? (double) transport->getNextReadPosition() : 0.0;
}

bool MultiBusRouter::cutAheadAtTheSongsEnd (int chunkStart, int chunkLength, double heardBefore, bool sizedToTheEnd) noexcept
{
    auto end = endHoldPlace.load (std::memory_order_acquire);
    if (end < 0 || transport == nullptr)
        return false;
    // A plan's end past the audio's is the audio's.
    if (const auto length = transport->getProbeLength(); length > 0)
        end = juce::jmin (end, length);
    // The read position runs a sample or two ahead of what is heard: the heard place tells
    // which of the song's samples each output sample plays.
    const double heardAfter = heardSongPlace();
    // The song's pace over the part ahead: a whole chunk's advance while the song ran on, else the
    // resampler's step, else the two rates (a chunk that reached the end may stand short of it).
    if (heardAfter < (double) end - 2.0 && heardAfter > heardBefore && chunkLength > 0)
        aheadStep = (heardAfter - heardBefore) / (double) chunkLength;
    if (! sizedToTheEnd && heardAfter < (double) end && ! transport->hasStreamFinished())
        return false;
    const double step = stepAhead();
    // The output samples of this chunk that still play the song: those before its end (all of
    // a chunk sized to end there).
    const double x = ((double) end - heardBefore) / step;
    const int kept = sizedToTheEnd ? chunkLength : juce::jlimit (0, chunkLength, (int) std::ceil (x - 1.0e-6));
    changeAheadFill = chunkStart + kept;
    aheadEndPlace = end;
    endHoldReached.store (true, std::memory_order_release);
    return true;
}

int MultiBusRouter::chunkToTheSongsEnd() const noexcept
{
    // The chunk that reaches the song's end stops on it: what sounds with the song there (a count
    // that goes on past it) is rendered no further than is heard, and the rest of it plays live.
    auto end = endHoldPlace.load (std::memory_order_acquire);
    if (end < 0 || transport == nullptr)
        return std::numeric_limits<int>::max();
    if (const auto length = transport->getProbeLength(); length > 0)
        end = juce::jmin (end, length);
    const double x = ((double) end - heardSongPlace()) / stepAhead();
    return x > 0 ? juce::jmax (1, (int) std::ceil (x - 1.0e-6)) : std::numeric_limits<int>::max();
}

void MultiBusRouter::noteHeardPlaceAhead() noexcept
{
    if (! holdingForChange || endHoldPlace.load (std::memory_order_acquire) < 0 || transport == nullptr)
        return;
    // Where the part ahead stands on the song, less what of it is still to be heard.
    const auto filledTo = endHoldReached.load (std::memory_order_acquire) ? aheadEndPlace : (juce::int64) std::llround (heardSongPlace());
    const double step = stepAhead();
    heardPlaceAhead.store (juce::jmax<juce::int64> (0, filledTo - (juce::int64) std::llround (songAheadLeft() * step)), std::memory_order_release);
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
    aheadStep = 0.0;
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
        while (todo > 0 && ! endHoldReached.load (std::memory_order_relaxed))
        {
            const int at = changeAheadFill % capacity;
            const int toTheEnd = chunkToTheSongsEnd();
            const int k = juce::jmin (chunk, todo, capacity - at, toTheEnd);
            juce::AudioBuffer<float> view (changeAhead.getArrayOfWritePointers(), channels, at + k);
            view.clear (at, k);
            const int chunkStart = changeAheadFill;
            const double heardBefore = heardSongPlace();
            renderSubBlock (juce::AudioSourceChannelInfo (&view, at, k), snap, nullptr);
            changeAheadFill += k;
            todo -= k;
            cutAheadAtTheSongsEnd (chunkStart, k, heardBefore, k == toTheEnd);
        }
        renderingAhead = false;
        holdingForChange = wasHolding;
    }
    // After this block's last read of the song: from here the message thread may change it. A
    // hold to the song's end waits for the end, however many blocks the part ahead takes.
    int expected = changeFilling;
    const bool toTheEnd = endHoldPlace.load (std::memory_order_acquire) >= 0;
    if (toTheEnd ? endHoldReached.load (std::memory_order_acquire) || channels <= 0
                 : changeAheadFill - changeAheadRead - blockLength >= want || capacity - (changeAheadFill - changeAheadRead) <= 0 || channels <= 0)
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
