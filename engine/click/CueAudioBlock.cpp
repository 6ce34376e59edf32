// Audio thread: the guide's block (the lock only tried, or waited for by an offline render; no
// allocation, no log), its voices and a jump's landing.
#include "engine/click/CueAudioSource.h"

#include <algorithm>
#include <cmath>

namespace
{
/** The lock taken without waiting, or waited for when asked (an export renders every block). */
class TryOrWait
{
public:
    TryOrWait (juce::SpinLock& l, bool wait) noexcept : lock (l)
    {
        // Tried first in both modes; only an offline render goes on to spin, so a live block never
        // blocks behind the message thread.
        held = lock.tryEnter();
        if (! held && wait)
        {
            lock.enter();
            held = true;
        }
    }
    ~TryOrWait() { if (held) lock.exit(); }
    bool isLocked() const noexcept { return held; }

private:
    juce::SpinLock& lock;
    bool held = false;
};
}

// With the lock held the order is fixed: pending requests first, then the debt of skipped samples,
// then triggers, due cues, voices and indications. A request may move the position, which decides
// whether the debt still applies.
void CueAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // Cleared before anything else, because each early return must leave silence and the voices
    // are mixed in by adding.
    info.clearActiveBufferRegion();
    // The position stands still here and nothing is counted as skipped; requests stay pending for
    // the first block that gets past this test.
    if ((audioActiveView != nullptr && ! audioActiveView->load()) || (countingInView != nullptr && countingInView->load()))
        return;

    const bool offline = offlineRenderView != nullptr && offlineRenderView->load();
    const auto began = juce::Time::getHighResolutionTicks();
    TryOrWait held (lock, offline);
    const juce::int64 n = info.numSamples;

    if (! held.isLocked())
    {
        // counted under the current generations, repaid by the next locked block
        const int pg = positionGeneration.load();
        // Two counts are kept, since a seek can arrive between missed blocks. Three missed blocks
        // of 512 with a seek after the first leave 1536 since the last reposition but 1024 since
        // the seek, and only the 1024 apply to the new position.
        if (skippedRepositionGen != pg) { skippedSinceReposition = 0; skippedRepositionGen = pg; }
        skippedSinceReposition += n;
        const int sg = seekGeneration.load();
        if (skippedSeekGen != sg) { skippedSinceSeek = 0; skippedSeekGen = sg; }
        skippedSinceSeek += n;
        skippedBlocks.fetch_add (1);
        return;
    }

    const auto waited = (juce::int64) (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - began) * 1000000.0);
    // Raises the maximum only. A failed exchange reloads m, so the loop ends once this value is
    // stored or a larger one is found.
    for (auto m = maxLockWaitMicros.load(); waited > m && ! maxLockWaitMicros.compare_exchange_weak (m, waited);) {}

    // The exchange with -1 takes a request once; song time 0 is a valid target, so only negatives
    // mean none.
    if (const double r = pendingReposition.exchange (-1.0); r >= 0 && sampleRate > 0)
    {
        posicionarBajoCandado (positionOfSongTime (r));
        // Equal generations mean no seek came after the last skipped block. Otherwise the seek is
        // newer than the whole debt and both counts are dropped.
        if (seekGeneration.load() == skippedSeekGen)
        {
            // blocks skipped after the seek still count from the new position
            skippedSinceReposition = skippedSinceSeek;
            // Read again because the reposition has just advanced it; with the old value the
            // catch-up test below would reject the debt.
            skippedRepositionGen = positionGeneration.load();
            if (skippedSinceSeek > 0)
            {
                catchUpEvents.fetch_add (1);
                for (auto m = largestCatchUp.load(); skippedSinceSeek > m && ! largestCatchUp.compare_exchange_weak (m, skippedSinceSeek);) {}
            }
            skippedSinceSeek = 0;
        }
        else
        {
            skippedSinceReposition = skippedSinceSeek = 0;
            skippedRepositionGen = positionGeneration.load();
            skippedSeekGen = seekGeneration.load();
        }
    }
    if (const double landing = jumpLanding.exchange (-1.0); landing >= 0)
        takeJumpSchedule (landing);
    // The request carries the exit point's generation plus one, so 0 can mean none. One made at
    // generation 4 holds 5; if the generation has since become 5, the test wants 6 and the newer
    // exit point survives.
    if (const int c = cancelRequest.exchange (0); c != 0 && c == exitPointGeneration.load() + 1)
    {
        exitPoint = 0.0;
        exitPointFired = false;
    }

    juce::int64 catchUp = 0;
    // A debt counted under an older position generation is void, as the position was set afresh
    // meanwhile. A factor that is zero, negative or not finite counts as 1.
    if (skippedSinceReposition > 0 && skippedRepositionGen == positionGeneration.load())
        catchUp = std::llround ((catchUpFactor > 0 && std::isfinite (catchUpFactor) ? catchUpFactor : 1.0) * (double) skippedSinceReposition);
    skippedSinceReposition = skippedSinceSeek = 0;
    catchUpFactor = 1.0;

    auto pos = position.load (std::memory_order_relaxed);
    const juce::int64 start = pos;
    // Written as negations so that NaN also ends here. The position still advances, but no trigger
    // or voice runs.
    if (! (sampleRate > 0) || ! (playbackBpm > 0))
    {
        position.store (pos + catchUp + n, std::memory_order_relaxed);
        return;
    }

    // Called while the position is still at the old start, with a span covering the skipped
    // samples as well as this block.
    checkTriggers (catchUp + n);
    pos += catchUp;
    position.store (pos, std::memory_order_relaxed);

    // With start 1000, a catch-up of 512 and n 512, the window ends at 2024: a cue at 1200 starts
    // now, one at 900 is dropped, one at 2024 waits. The loop stops at the first cue not yet due,
    // so the queue must be in start order. If several are due, the last replaces the others.
    while (queueSize > 0 && queue[(size_t) queueHead].startSample < pos + n)
    {
        const auto& front = queue[(size_t) queueHead];
        if (front.startSample >= start)
            cueVoice.start (front.buffer);   // a due cue starts at the block's start
        queueHead = (queueHead + 1) % maxScheduledCues;
        --queueSize;
    }

    // Voices advance by n without the catch-up, so a word already sounding resumes where it
    // stopped instead of losing its middle.
    mixVoice (announcement, info, (int) n);
    mixVoice (cueVoice, info, (int) n);

    const double l = songTimeOf (start), h = songTimeOf (pos + n);
    fireIndications (l, h);
    mixIndication (info, (int) n, l, h);

    position.store (pos + n, std::memory_order_relaxed);
}

// A mono voice feeds each output channel, its last channel being repeated. A 700-sample voice in
// blocks of 512 gives 512, then 188, and stops.
void CueAudioSource::mixVoice (Voz& v, const juce::AudioSourceChannelInfo& info, int n) noexcept
{
    if (! v.playing || v.buffer == nullptr)
        return;
    const int k = juce::jmin (n, v.buffer->getNumSamples() - v.offset);
    const int channels = v.buffer->getNumChannels();
    if (k > 0 && channels > 0)
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            info.buffer->addFrom (c, info.startSample, *v.buffer, juce::jmin (c, channels - 1), v.offset, k);
    v.offset += juce::jmax (k, 0);
    if (v.offset >= v.buffer->getNumSamples())
        v.stop();   // the table still owns the buffer: nothing is freed here
}

// Needs the lock. The new generation voids samples skipped before it, and both cursors are
// recomputed from the new song time.
void CueAudioSource::posicionarBajoCandado (juce::int64 p) noexcept
{
    position.store (p, std::memory_order_relaxed);
    positionGeneration.fetch_add (1);
    const double t = songTimeOf (p);
    nextSection = firstPendingSection (t);
    exitPointFired = false;
    // Pending markers become active for this one reposition and are then emptied, so a later
    // reposition starts with none.
    activeMarkers = pendingMarkers;
    pendingMarkers.count = 0;
    stopVoicesAndQueue();
    nextIndication = firstIndicationFrom (t);
}

void CueAudioSource::stopVoicesAndQueue() noexcept
{
    announcement.stop();
    cueVoice.stop();
    indication.stop();
    queueHead = queueSize = 0;
}

bool CueAudioSource::pushCue (const juce::AudioBuffer<float>* b, juce::int64 startSample) noexcept
{
    if (b == nullptr || queueSize >= maxScheduledCues)
        return false;
    // Ring index: head 62 with 3 queued writes slot 65 % 64 = 1.
    queue[(size_t) ((queueHead + queueSize) % maxScheduledCues)] = { b, startSample };
    ++queueSize;
    return true;
}

// Takes no lock: it leaves its requests in atomics for the next block that gets the lock. A seek
// that is not a jump also erases a landing not yet taken.
void CueAudioSource::alSaltarEnElAudio (double songSeconds, bool isJump) noexcept
{
    pendingReposition.store (songSeconds);
    jumpLanding.store (isJump ? songSeconds : -1.0);
    if (songSeconds >= 0)
    {
        int expected = 0;
        cancelRequest.compare_exchange_strong (expected, exitPointGeneration.load() + 1);
    }
    // Advanced last, so a block that sees the new generation also finds the new position stored.
    seekGeneration.fetch_add (1);
}

// When the lock is busy this returns false and changes nothing, so the caller has to act on the
// result.
bool CueAudioSource::trySuppressMarkers (const MarcadoresASuprimir& m) noexcept
{
    const juce::SpinLock::ScopedTryLockType tl (lock);
    if (! tl.isLocked())
        return false;
    activeMarkers = m;
    pendingMarkers = m;   // the start's reposition, taken in a later block, keeps them too
    return true;
}

void CueAudioSource::suppressMarkers (const MarcadoresASuprimir& m) noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    activeMarkers = m;
    pendingMarkers = m;
}
