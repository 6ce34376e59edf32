/*
 * Plays its input while moving the read position inside a block, so that loop wraps and chained
 * jumps land on the exact frame. The setters publish requests through atomics guarded by sequence
 * counters, and getNextAudioBlock adopts them at the start of a block without taking the setters'
 * lock. Within a block an immediate seek comes first, then an armed jump, then the loop end, then
 * plain playback. Results go back through flags stored after the values they announce, and the
 * samples around each split are measured for clicks.
 */
#include "engine/loading/LoopRegionSource.h"

namespace
{
    // Raises the stored maximum without a lock. A failed exchange reloads cur, so the loop ends as
    // soon as another writer has stored something at least as large.
    void subirFloat (std::atomic<float>& a, float v) noexcept
    {
        float cur = a.load();
        while (v > cur && ! a.compare_exchange_weak (cur, v)) {}
    }

    struct Medida { float step = 0, neighbourhood = 0; bool click = false; };

    // Compares the step into sample k with the largest other step within 128 samples. A step of
    // 0.3 is a click beside 0.05 (limit 0.2) but not beside 0.1 (limit 0.4). It needs 0 < k < n,
    // as it reads x[k - 1]. The click flag may come from a different channel than the step
    // returned, which is the largest of the channels measured.
    Medida medirEn (const juce::AudioBuffer<float>& b, int start, int n, int k) noexcept
    {
        Medida best;
        for (int ch = 0; ch < juce::jmin (8, b.getNumChannels()); ++ch)
        {
            const float* x = b.getReadPointer (ch, start);
            const float step = std::abs (x[k] - x[k - 1]);
            float hood = 0;
            for (int j = juce::jmax (1, k - 128); j <= juce::jmin (k + 128, n - 1); ++j)
                if (j != k) hood = juce::jmax (hood, std::abs (x[j] - x[j - 1]));
            if (step > 0.05f && step > 4.0f * hood) best.click = true;
            if (step >= best.step) { best.step = step; best.neighbourhood = hood; }
        }
        return best;
    }
}

void LoopRegionSource::prepareToPlay (int blockSize, double rate)
{
    if (input != nullptr) input->prepareToPlay (blockSize, rate);
    sampleRate = rate;
}

void LoopRegionSource::render (const juce::AudioSourceChannelInfo& info, int offset, int count)
{
    // An empty piece is skipped, so callers can pass whatever is left of a block, even nothing.
    if (count <= 0) return;
    juce::AudioSourceChannelInfo sub (info.buffer, info.startSample + offset, count);
    input->getNextAudioBlock (sub);
}

void LoopRegionSource::setPendingLoopRegion (juce::int64 start, juce::int64 end, bool active)
{
    const juce::SpinLock::ScopedLockType sl (armLock);
    // The counter is odd while the fields are being written and even again afterwards. The reader
    // accepts a copy only if it saw the same even value before and after, so start and end cannot
    // come from two different calls.
    loopSeq.fetch_add (1);
    pendingLoopStart.store (start);
    pendingLoopEnd.store (end);
    pendingLoopActive.store (active);
    loopSeq.fetch_add (1);
    if (! active) loopWrapped.store (false);
}

void LoopRegionSource::requestImmediateSeek (juce::int64 target) noexcept
{
    // The target goes in before the flag, so whoever sees the flag finds a target at least as new.
    // Of two requests made before a block, the later one wins.
    immediateSeekTarget.store (target);
    immediateSeekRequested.store (true);
}

// Packs the chain's version above its progress: version 6 with low 2 becomes 0x0000000600000002.
// Low is the current step plus one, or 0 when no step is armed. A word with a newer version is
// left alone, so a late report about an old chain cannot hide a new one.
void LoopRegionSource::publicarProgreso (uint32_t version, uint32_t low) noexcept
{
    const uint64_t word = ((uint64_t) version << 32) | low;
    uint64_t cur = chainProgress.load();
    while ((uint32_t) (cur >> 32) <= version && ! chainProgress.compare_exchange_weak (cur, word)) {}
}

// Triggers and targets must hold at least as many entries as are copied, at most maxChain; the
// other three arrays may be null. The first entry is also stored on its own, for an arming that
// starts from the beginning. With keepStep the running step is kept and its entry read from the
// new arrays.
void LoopRegionSource::setBoundarySeekChain (const juce::int64* triggers, const juce::int64* targets, const bool* countBefore,
                                             const bool* isClick, const double* seconds, int count, bool keepStep)
{
    const juce::SpinLock::ScopedLockType sl (armLock);
    const auto v = chainSeq.fetch_add (1) + 1;
    const int L = juce::jlimit (0, maxChain, count);
    for (int i = 0; i < L; ++i)
    {
        chainTriggers[i].store (triggers[i]);
        chainTargets[i].store (targets[i]);
        chainCountBefore[i].store (countBefore != nullptr && countBefore[i]);
        chainIsClick[i].store (isClick != nullptr && isClick[i]);
        chainSeconds[i].store (seconds != nullptr ? seconds[i] : 0.0);
    }
    pendingChainLength.store (L);
    pendingTrigger.store (L > 0 ? triggers[0] : 0);
    pendingTarget.store (L > 0 ? targets[0] : 0);
    pendingCountBefore.store (L > 0 && countBefore != nullptr && countBefore[0]);
    pendingIsClick.store (L > 0 && isClick != nullptr && isClick[0]);
    pendingArmed.store (count > 0);
    pendingKeepStep.store (count > 0 && keepStep);
    if (! keepStep) countRequested.store (false);
    const auto done = chainSeq.fetch_add (1) + 1;
    juce::ignoreUnused (v);
    const uint32_t low = keepStep ? (uint32_t) chainProgress.load() : (count > 0 ? 1u : 0u);
    publicarProgreso (done, low);
    if (count <= 0) jumpFired.store (false);
    staleJumpDropped.store (false);
}

void LoopRegionSource::aplicarArmadoPedido() noexcept
{
    const uint32_t v = chainSeq.load (std::memory_order_acquire);
    // An odd counter means a setter is midway; the request is picked up in a later block rather
    // than waited for.
    if (v == appliedChainSeq || (v & 1u) != 0) return;
    const auto trig = pendingTrigger.load(), targ = pendingTarget.load();
    const bool armed = pendingArmed.load(), cb = pendingCountBefore.load(), ic = pendingIsClick.load(), keep = pendingKeepStep.load();
    const int L = pendingChainLength.load();
    if (! keep)
    {
        // The copies count only if no setter has run since. Leaving here keeps the live jump and
        // appliedChainSeq as they were, so the next block tries again.
        if (chainSeq.load() != v) return;
        jumpTrigger = trig; jumpTarget = targ; jumpCountBefore = cb; jumpIsClick = ic; jumpArmed = armed;
        chainLength = L;
        chainStep = (armed && L > 0) ? 0 : -1;
    }
    else
    {
        // The step must still exist in the new chain: at step 1, a new length of 3 continues with
        // entry 1, while a length of 1 disarms the jump.
        if (jumpArmed && chainStep >= 0 && chainStep < L)
        {
            const auto t = chainTriggers[chainStep].load(), d = chainTargets[chainStep].load();
            const bool c = chainCountBefore[chainStep].load(), k = chainIsClick[chainStep].load();
            if (chainSeq.load() != v) return;
            jumpTrigger = t; jumpTarget = d; jumpCountBefore = c; jumpIsClick = k; jumpArmed = true;
        }
        else
        {
            if (chainSeq.load() != v) return;
            chainStep = -1; jumpTrigger = 0; jumpTarget = 0; jumpArmed = false; jumpCountBefore = false; jumpIsClick = false;
        }
        chainLength = L;
    }
    appliedChainSeq = v;
    publicarProgreso (v, (uint32_t) (chainStep + 1));
}

// Leaves jumpArmed alone: the jump that has just been taken cleared it before coming here.
void LoopRegionSource::terminarCadena() noexcept
{
    jumpCountBefore = false; jumpIsClick = false; chainStep = -1; chainLength = 0;
    publicarProgreso (appliedChainSeq, 0);
}

void LoopRegionSource::armarSiguienteDeLaCadena() noexcept
{
    const uint32_t v = chainSeq.load (std::memory_order_acquire);
    // A changed counter means the arrays may belong to another chain, so the old one ends instead
    // of mixing the two. In a chain of 3, steps 0 and 1 each arm the next, and step 2 ends it.
    if (v != appliedChainSeq || chainStep < 0 || chainStep + 1 >= chainLength)
    {
        terminarCadena();
        return;
    }
    const int next = chainStep + 1;
    const auto t = chainTriggers[next].load(), d = chainTargets[next].load();
    const bool c = chainCountBefore[next].load(), k = chainIsClick[next].load();
    if (chainSeq.load() != v) { terminarCadena(); return; }
    jumpTrigger = t; jumpTarget = d; jumpCountBefore = c; jumpIsClick = k; jumpArmed = true;
    chainStep = next;
    publicarProgreso (v, (uint32_t) (chainStep + 1));
}

void LoopRegionSource::medirCosturaDelBloque (const juce::AudioSourceChannelInfo& info, int k, int kind) noexcept
{
    const int n = info.numSamples;
    // k is the first sample after the seam, and both sides must lie in this block. A late jump or
    // wrap falls on the block's first sample, so it is counted elsewhere but not measured.
    if (info.buffer == nullptr || k <= 0 || k >= n) return;
    const auto seam = medirEn (*info.buffer, info.startSample, n, k);
    seamStats.seamsMeasured.fetch_add (1);
    if (seam.click) seamStats.seamClicks.fetch_add (1);
    if (seam.step >= seamStats.worstSeamStep.load())
    {
        subirFloat (seamStats.worstSeamStep, seam.step);
        seamStats.worstSeamNeighbourhood.store (seam.neighbourhood);
        seamStats.worstSeamKind.store (kind);
    }
    // The control point is the middle of the longer side, measured the same way to show what the
    // music does by itself. It must be 129 samples away to keep the seam out of its window: with n
    // = 512 and k = 100 it is 306, but with n = 256 and k = 128 it would be 64 and is skipped.
    const int c = k >= n - k ? k / 2 : k + (n - k) / 2;
    if (std::abs (c - k) >= 129 && c > 0 && c < n)
    {
        const auto ctl = medirEn (*info.buffer, info.startSample, n, c);
        seamStats.controlsMeasured.fetch_add (1);
        if (ctl.click) seamStats.controlClicks.fetch_add (1);
        if (ctl.step >= seamStats.worstControlStep.load())
        {
            subirFloat (seamStats.worstControlStep, ctl.step);
            seamStats.worstControlNeighbourhood.store (ctl.neighbourhood);
        }
    }
}

void LoopRegionSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (input == nullptr) { info.clearActiveBufferRegion(); return; }
    const int n = info.numSamples;
    aplicarArmadoPedido();

    const int ls = loopSeq.load (std::memory_order_acquire);
    if ((ls & 1) == 0 && ls != appliedLoopSeq)
    {
        const auto s = pendingLoopStart.load(), e = pendingLoopEnd.load();
        const bool a = pendingLoopActive.load();
        if (loopSeq.load() == ls) { loopStart = s; loopEnd = e; loopActive = a; appliedLoopSeq = ls; }
    }

    // The flag is cleared before the target is read, so a request arriving in between is not lost:
    // it raises the flag again for the next block.
    if (immediateSeekRequested.exchange (false))
    {
        const auto old = input->getNextReadPosition();
        const auto target = immediateSeekTarget.load();
        seekInput (target);
        seekHook (target, SeekKind::RequestedSeek);
        render (info, 0, n);
        positionBeforeImmediateSeek.store (old);
        immediateSeekPosition.store (target);
        immediateSeekDone.store (true);
        return;
    }

    const auto p = input->getNextReadPosition();
    const auto e = p + n;

    // a single jump, or a chain's jump into a click section, fades the music out ahead of it
    if (jumpArmed && jumpTrigger > 0 && (jumpIsClick || chainLength <= 1))
        if (const auto lead = preJumpFadeLead.load(); lead > 0 && p < jumpTrigger && jumpTrigger - p <= lead
                                                    && ! preJumpFadeStarted.exchange (true) && onPreJumpFade)
            onPreJumpFade ((double) (jumpTrigger - p) / sampleRate);

    if (jumpArmed && jumpTrigger > 0)
    {
        // Only a trigger strictly inside the block splits it. With p = 1000 and n = 512, a trigger
        // at 1200 splits after 200 frames, while one at 1512 is taken at the start of the next
        // block by the branch below.
        if (p < jumpTrigger && jumpTrigger < e)
        {
            int done = 0, seams[9], numSeams = 0;
            // A jump can land just before the chain's next trigger, so one block may hold several.
            // With 512 frames, a trigger 200 in, a target of 5000 and a next trigger of 5100, the
            // pieces are 200, 100 and 212. The bound matches the size of seams.
            for (int i = 0; i < 9 && jumpArmed && jumpTrigger > 0; ++i)
            {
                const auto q = input->getNextReadPosition();
                const int left = n - done;
                if (left <= 0 || q >= jumpTrigger || q + left <= jumpTrigger) break;
                trace ("JUMP-split");
                const int k = (int) (jumpTrigger - q);
                render (info, done, k);
                done += k;
                seams[numSeams++] = done;
                seekInput (jumpTarget);
                if (jumpCountBefore) countRequested.store (true);
                seekHook (jumpTarget, SeekKind::BoundaryJump);
                if (! jumpIsClick && afterJump) afterJump();
                // Disarm and record before arming the next step, which overwrites jumpTrigger and
                // jumpTarget and may set jumpArmed again.
                jumpArmed = false;
                lastJumpPosition.store (jumpTrigger);
                lastJumpTarget.store (jumpTarget);
                jumpFired.store (true);
                armarSiguienteDeLaCadena();
            }
            render (info, done, n - done);
            for (int i = 0; i < numSeams; ++i)
                medirCosturaDelBloque (info, seams[i], 1);
            return;
        }
        if (p >= jumpTrigger)
        {
            // More than two seconds past the trigger, 96000 frames at 48 kHz, the jump is dropped
            // with its chain and the block plays on through the loop test. Up to that point it is
            // still taken, from the block's first frame.
            if ((double) (p - jumpTrigger) > 2.0 * sampleRate)
            {
                jumpArmed = false; jumpCountBefore = false; jumpIsClick = false; chainStep = -1; chainLength = 0;
                publicarProgreso (appliedChainSeq, 0);
                stalePosition.store (p);
                staleTrigger.store (jumpTrigger);
                staleJumpDropped.store (true);
            }
            else
            {
                trace ("JUMP-late");
                seamStats.lateBoundaries.fetch_add (1);
                seekInput (jumpTarget);
                if (jumpCountBefore) countRequested.store (true);
                seekHook (jumpTarget, SeekKind::BoundaryJump);
                if (! jumpIsClick && afterJump) afterJump();
                render (info, 0, n);
                jumpArmed = false;
                lastJumpPosition.store (p);
                lastJumpTarget.store (jumpTarget);
                jumpFired.store (true);
                armarSiguienteDeLaCadena();
                return;
            }
        }
    }

    // A block ending exactly on loopEnd plays whole; the next one then starts there and wraps
    // before rendering anything.
    if (loopActive && loopEnd > 0 && e > loopEnd)
    {
        if (p < loopEnd)
        {
            trace ("LOOP-split");
            const int k = (int) (loopEnd - p);
            render (info, 0, k);
            seekInput (loopStart);
            seekHook (loopStart, SeekKind::LoopWrap);
            if (afterJump) afterJump();
            render (info, k, n - k);
            medirCosturaDelBloque (info, k, 0);
            loopWrapPosition.store (loopEnd);
        }
        else
        {
            trace ("LOOP-late");
            seamStats.lateBoundaries.fetch_add (1);
            seekInput (loopStart);
            seekHook (loopStart, SeekKind::LoopWrap);
            if (afterJump) afterJump();
            render (info, 0, n);
            loopWrapPosition.store (p);
        }
        loopWrapTarget.store (loopStart);
        loopWrapped.store (true);
        return;
    }
    render (info, 0, n);
}
