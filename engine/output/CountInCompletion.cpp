/*
 * Builds the callback that turns the end of a count-in into a playing transport, and the text of
 * its record. The callback starts the transport first, then settles the click's anchor, a count
 * that goes on over the music, the guide's announcement and the click's seam, and reports last. A
 * null context pointer skips the steps that need it.
 */
#include "engine/output/CountInCompletion.h"

std::function<void (int)> makeCountInCompletionHandler (CountInCompletionContext ctx)
{
    // The context is copied into the callback but its pointers are not owned, so what they point
    // to must outlive the callback.
    return [ctx] (int offset) noexcept
    {
        // Read before start(), so the record holds the position from before the start: 96000 at
        // 48000 Hz gives 2.0 s. Without a positive rate it is 0.
        const double positionSeconds = (ctx.transport != nullptr && ctx.sessionSampleRate != nullptr && ctx.sessionSampleRate->load() > 0)
            ? (double) ctx.transport->getNextReadPosition() / ctx.sessionSampleRate->load() : 0.0;

        if (ctx.countInRunning != nullptr) ctx.countInRunning->store (false);
        if (ctx.transport != nullptr) ctx.transport->start();
        if (ctx.transportState != nullptr) ctx.transportState->exchange (2);

        auto* f = ctx.flags;
        auto* count = ctx.count;
        auto* peers = ctx.peers;
        // Only peeked at here, because the exchange below consumes the request.
        const bool continues = f != nullptr && f->countContinuesRequest.load();
        if (peers != nullptr && peers->hasClick() && count != nullptr && count->endMark() >= 0 && ! continues)
            peers->armClickAnchor();

        if (f != nullptr && f->countContinuesRequest.exchange (false) && count != nullptr)
        {
            const juce::SpinLock::ScopedTryLockType tl (count->countLock);
            if (tl.isLocked() && count->restoreFullLength())
            {
                count->restoreTotalRequested = false;
                count->tailRinging = false;
                count->active = true;
                if (ctx.handoff != nullptr) { ctx.handoff->holdsMusic = false; ctx.handoff->offset = -1; }
                count->restartedOverMusic = true;
                if (ctx.countInRunning != nullptr) ctx.countInRunning->store (false);
                f->countOverMusic = true;
                f->musicRunning = true;
            }
        }

        if (peers != nullptr && count != nullptr)
            peers->handAnnouncementToGuide();

        if (peers != nullptr && peers->hasClick() && count != nullptr)
        {
            const juce::int64 b = peers->countLastBeatSample();
            const juce::int64 e = peers->countTotal() - peers->countMusicLead();
            if (b >= 0 && b < e)
            {
                // With b = 72000, e = 96000 and offset = 128, d is 23872, and a click at p = 24000
                // gets 128 as its reference. A click still short of d would get a negative one, so
                // it is skipped.
                const juce::int64 d = e - (b + offset);
                const juce::int64 p = peers->clickSamplePosition();
                if (d >= 0 && p >= d)
                    peers->armClickSeam (p - d, juce::jmax ((juce::int64) 0, peers->countBeatInterval()));
            }
        }

        if (ctx.report)
            ctx.report ({ corvantix::audio::DiagDelRouter::Tipo::countInComplete, "", offset, 0,
                          ctx.sessionSampleRate != nullptr ? ctx.sessionSampleRate->load() : 0.0,
                          ctx.deviceSampleRate != nullptr ? ctx.deviceSampleRate->load() : 0.0, positionSeconds });
    };
}

juce::String textoDeCuentaCompleta (const corvantix::audio::DiagDelRouter& d)
{
    return "[COUNT-IN] COMPLETE -> transporte arranco | pos(sesion)=" + juce::String (d.v3, 3)
         + "s | SR ses=" + juce::String (d.v1, 0) + " dev=" + juce::String (d.v2, 0)
         + " | completedAt=" + juce::String (d.a) + " smp del bloque";
}
