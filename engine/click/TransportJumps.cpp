/*
 * Turns loops and boundary jumps given in song seconds into source samples and arms them in the
 * loop-region source. The seconds are kept beside them, so that a new stretch delay or session
 * rate can write the same places again through rewriteArmed. Arming runs on the message thread,
 * with one lock for the loop and another for the chain. When a jump is carried out, onSeek runs on
 * the audio thread, takes neither lock, and passes the landing to the click through its
 * pending-seek fields.
 */
#include "engine/click/TransportJumps.h"
#include "platform/json/MessageNumbers.h"

TransportJumps::TransportJumps (LoopRegionSource* l, MetronomeAudioSource* c, std::function<void (const juce::String&)> d)
    : loopRegion (l), click (c), debug (std::move (d)) {}

// Changes the figures only; whatever is armed keeps its old samples until it is written again. A
// new rate stored here first makes followSessionRate see no change and return, so a change of rate
// goes through that method before this one.
void TransportJumps::setMapping (double ratio, double delay, double rate) noexcept
{
    tempoRatio = ratio;
    stretchDelay = delay;
    sessionRate = rate;
}

// The caller holds loopRegionLock. With ratio 1.25, delay 0.1 s and 48000 Hz, a loop start of 10 s
// plays at 10 / 1.25 + 0.1 = 8.1 s, which is source sample 388800.
void TransportJumps::writeLoop()
{
    const auto m = mapping();
    const double s = sessionRate.load();
    if (loopRegion != nullptr && s > 0)
        loopRegion->setPendingLoopRegion (m.toSourceSample (loopStart, s), m.toSourceSample (loopEnd, s), loopActive.load());
}

void TransportJumps::setLoopRegion (double start, double end, bool active)
{
    // Past the new loop's end the next block lands on its start at once: no turn gives the
    // streamed tracks time to make it, so they are readied first while the old place plays on,
    // and the loop is published once they are.
    if (const double s = sessionRate.load(); active && end > start && s > 0 && loopRegion != nullptr && beforeImmediateLoopJump != nullptr
                                             && loopRegion->getNextReadPosition() >= mapping().toSourceSample (end, s))
        return beforeImmediateLoopJump (start, end, [this, start, end, active] { publishLoopRegion (start, end, active); });
    publishLoopRegion (start, end, active);
}

void TransportJumps::publishLoopRegion (double start, double end, bool active)
{
    {
        const juce::ScopedLock sl (loopRegionLock);
        loopStart = start;
        loopEnd = end;
        loopActive = active;
        writeLoop();
    }
    if (debug)
        debug ("AudioEngine: setLoopRegion [" + juce::String (start, 3) + juce::String::fromUTF8 (" \xe2\x86\x92 ") + juce::String (end, 3)
               + "] active=" + (active ? "y" : "n"));
    if (click != nullptr)
        click->loopCutoffTime = active ? end : -1.0;
}

void TransportJumps::writeSingle (double trigger, double target, bool active)
{
    const double s = sessionRate.load();
    if (loopRegion == nullptr || s <= 0)
        return;
    const auto m = mapping();
    const juce::int64 t = m.toSourceSample (trigger, s), d = m.toSourceSample (target, s);
    // One false serves as both one-entry flag arrays: a single seek has no count and no click
    // landing. With armedCount at 0, onSeek finds no following entry.
    const bool no = false;
    // a single seek is a chain of one entry; inactive clears the armed jump
    armedCount = 0;
    loopRegion->setBoundarySeekChain (&t, &d, &no, &no, &trigger, active ? 1 : 0, false);
}

// Emptying storedChain makes rewriteArmed treat what is armed as a single seek. The seconds are
// kept even when writeSingle returns early for lack of a rate, so followSessionRate can arm the
// seek later.
void TransportJumps::setBoundarySeekSampleAccurate (double trigger, double target, bool active)
{
    {
        const juce::ScopedLock sl (boundaryLock);
        storedChain.clear();
        chainBase = 0;
    }
    saTrigger = trigger;
    saTarget = target;
    saActive = active;
    writeSingle (trigger, target, active);
    if (debug)
        debug ("AudioEngine: setBoundarySeekSA trigger=" + juce::String (trigger, 3) + " target=" + juce::String (target, 3)
               + " active=" + (active ? "y" : "n"));
    if (click != nullptr)
        click->jumpCutoffTime = active ? trigger : -1.0;
}

// Nothing is written to the loop-region source, where the jump is already gone; clearing saActive
// and the chain keeps rewriteArmed from bringing it back.
void TransportJumps::desarmarTrasSaltoTardio()
{
    {
        const juce::ScopedLock sl (boundaryLock);
        storedChain.clear();
        chainBase = 0;
    }
    saActive = false;
    armedCount = 0;
    if (click != nullptr)
        click->jumpCutoffTime = -1.0;
}

void TransportJumps::setBoundarySeekChainSampleAccurate (const std::vector<SaltoDeLaCadenaFuente>& chain)
{
    if (chain.empty())
    {
        setBoundarySeekSampleAccurate (0, 0, false);
        return;
    }
    std::vector<SaltoDeLaCadenaFuente> kept (chain.begin(), chain.begin() + std::min<size_t> (chain.size(), maxChain));
    {
        const juce::ScopedLock sl (boundaryLock);
        storedChain = kept;
    }
    armarCadenaDesde (0, false);
    if (debug)
        debug ("AudioEngine: setBoundarySeekChain saltos=" + juce::String ((int) kept.size()) + " primero=" + juce::String (kept[0].disparo, 3)
               + "->" + juce::String (kept[0].destino, 3));
}

// Arms the stored entries from the given index on; an index out of range changes nothing. Progress
// counts from 1 relative to chainBase: with base 2 and progress 3, the entry awaited is 2 + 3 - 1
// = 4. Entries already passed are still written, so that the kept progress goes on naming the same
// entry.
void TransportJumps::armarCadenaDesde (int from, bool keepProgress)
{
    const juce::ScopedLock sl (boundaryLock);
    if (from < 0 || from >= (int) storedChain.size())
        return;
    const int n = (int) storedChain.size() - from;
    int current = from;
    if (keepProgress && loopRegion != nullptr)
        if (const auto c = (int) (uint32_t) loopRegion->chainProgress.load(); c >= 1 && chainBase + c - 1 < (int) storedChain.size())
            current = chainBase + c - 1;
    saTrigger = storedChain[(size_t) current].disparo;
    saTarget = storedChain[(size_t) current].destino;
    saActive = true;

    const double s = sessionRate.load();
    if (loopRegion != nullptr && s > 0)
    {
        const auto m = mapping();
        // Large enough because setBoundarySeekChainSampleAccurate cuts the stored chain to
        // maxChain.
        juce::int64 triggers[maxChain], targets[maxChain];
        bool counts[maxChain], clicks[maxChain];
        double seconds[maxChain];
        for (int k = 0; k < n; ++k)
        {
            const auto& e = storedChain[(size_t) (from + k)];
            triggers[k] = m.toSourceSample (e.disparo, s);
            targets[k] = m.toSourceSample (e.destino, s);
            counts[k] = e.cuenta;
            clicks[k] = e.clic;
            seconds[k] = e.disparo;
        }
        // The seconds and then their count are stored before the chain is armed, so a jump that
        // fires at once finds its successor in onSeek.
        for (int k = 0; k < n; ++k)
            armedTriggers[(size_t) k] = seconds[k];
        armedCount = n;
        loopRegion->setBoundarySeekChain (triggers, targets, counts, clicks, seconds, n, keepProgress);
    }
    chainBase = from;
    if (click != nullptr)
        click->jumpCutoffTime = storedChain[(size_t) current].disparo;
}

// A delay going from 0 to 0.05 s moves every armed place by 2400 samples at 48 kHz, while its song
// time stays the same.
void TransportJumps::reapplyLoopAndBoundaryForStftChange()
{
    rewriteArmed ("STFT flip", juce::String::fromUTF8 (" \xe2\x80\x94 stftDelay=") + juce::String (stretchDelay.load(), 4));
}

// The negated test also turns away NaN. The exchange stores the new rate and shows whether it
// differs, so an unchanged rate rewrites nothing.
void TransportJumps::followSessionRate (double rate)
{
    if (! (rate > 0) || sessionRate.exchange (rate) == rate)
        return;
    rewriteArmed ("session rate change to " + juce::String ((int) rate) + " Hz", {});
}

void TransportJumps::rewriteArmed (const juce::String& cause, const juce::String& loopDetail)
{
    if (loopRegion == nullptr || sessionRate.load() <= 0)
        return;
    if (loopActive.load())
    {
        {
            const juce::ScopedLock sl (loopRegionLock);
            writeLoop();
        }
        if (debug)
            debug ("AudioEngine: re-armed loop region after " + cause + loopDetail);
    }
    int base;
    {
        const juce::ScopedLock sl (boundaryLock);
        base = chainBase;
    }
    // Progress alone cannot tell the two cases apart, since a single seek is also armed as a chain
    // of one; only a real chain leaves entries in storedChain.
    if ((uint32_t) loopRegion->chainProgress.load() > 0 && ! chain().empty())
    {
        armarCadenaDesde (base, true);
        if (debug) debug ("AudioEngine: re-armed boundary seek chain after " + cause);
    }
    else if (saActive.load())
    {
        writeSingle (saTrigger.load(), saTarget.load(), true);
        if (debug) debug ("AudioEngine: re-armed sample-accurate boundary seek after " + cause);
    }
}

void TransportJumps::propagateSeekToFollowers (double songSeconds, bool followersRunning, double musicLanding)
{
    if (click == nullptr)
        return;
    if (! followersRunning)
        click->pendingSeekTime = -1.0;
    // The music lands on a whole sample of its own rate, up to one before the time asked; the
    // click counts device samples and follows that sample, not the time.
    if (musicLanding >= 0)
        click->seekOntoMusicClock (musicLanding);
    else
        click->seekToTime (songSeconds, false, false);
}

std::vector<SaltoDeLaCadenaFuente> TransportJumps::parseChain (const juce::var& m)
{
    std::vector<SaltoDeLaCadenaFuente> out;
    // A missing or non-array "saltos" gives an empty list, which disarms when passed to
    // setBoundarySeekChainSampleAccurate. The pointer stays good because the message still owns
    // the array.
    if (const auto* a = m.getProperty ("saltos", {}).getArray())
        for (const auto& e : *a)
            out.push_back ({ corvantix::json::number (e, "disparo"), corvantix::json::number (e, "destino"),
                             corvantix::json::flag (e, "cuenta"), corvantix::json::flag (e, "clic") });
    return out;
}

void TransportJumps::onSeek (juce::int64 p, double rate, LoopRegionSource::SeekKind kind) noexcept
{
    if (rate <= 0 || click == nullptr)
        return;
    const double x = mapping().songTimeOf (p, rate);
    click->jumpCutoffTime = -1.0;
    bool boundary = true, keepTails = false, noSnapBack = false;
    // When the first of three entries fires the cursor is 1, and armedTriggers[1] is the second
    // entry's trigger. When the third fires the cursor is 3, which is not below the count, so the
    // cutoff stays at -1.
    if (kind == LoopRegionSource::SeekKind::BoundaryJump)
    {
        // the next entry of the chain becomes the click's next boundary
        const auto cursor = (int) (uint32_t) loopRegion->chainProgress.load();
        // the cursor still names the entry after the one that just fired
        if (cursor >= 1 && cursor < armedCount.load())
            if (const double next = armedTriggers[(size_t) cursor].load(); next >= 0)
                click->jumpCutoffTime = next;
    }
    else if (kind == LoopRegionSource::SeekKind::RequestedSeek)
    {
        // The exchanges clear both flags, so they shape one requested seek; a loop or boundary
        // jump that comes first leaves them waiting.
        boundary = false;
        keepTails = exitKeepTails.exchange (false);
        noSnapBack = exitNoSnapBack.exchange (false);
    }
    click->pendingSeekAtBoundary = boundary;
    click->pendingSeekKeepTails = keepTails;
    click->pendingSeekNoSnapBack = noSnapBack;
    click->pendingSeekSourceSample = p;
    click->pendingSeekTime = x;   // last: the click takes the time, then the flags beside it
}
