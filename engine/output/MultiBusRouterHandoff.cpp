/*
 * Decides at which sample of a sub-block the music may start, and renders the count-in voice on
 * the way to that answer. renderSubBlock calls it before pulling the music and splits the
 * sub-block at the result: 0 gives the music the whole of it, n none, and a value between lets it
 * enter there. handedOff makes the click and guide wait for that same sample. Requests come as
 * atomic flags looked at in a fixed order, and a step that settles the start returns before the
 * later ones run.
 */
#include "engine/output/MultiBusRouter.h"

namespace
{
    bool take (std::atomic<bool>* f) noexcept { return f != nullptr && f->exchange (false); }
    bool isSet (const std::atomic<bool>* f) noexcept { return f != nullptr && f->load(); }
}

int MultiBusRouter::processCountInHandoff (int n, bool& handedOff) noexcept
{
    handedOff = false;
    // While this is true renderSubBlock leaves the count voice out of the mix, so it is cleared on
    // each call and set again in step 4.
    overlayBranch = false;
    auto* count = current != nullptr ? current->countIn : nullptr;
    auto* f = flags;
    auto runMusicStart = [this] { if (musicStartHook) musicStartHook(); };
    auto runOverlapStart = [this] { if (overlapStartHook) overlapStartHook(); };

    // 1. a click on the waveform after the count's front ended stops the region voice
    if (f != nullptr && take (&f->silenceRegionVoice) && count != nullptr)
    {
        count->regionVoiceArmed = false;
        count->regionVoiceActive = false;
        count->tailRinging = false;
    }

    // 2. cut the synthetic front of a jump's count: the music goes on at once
    if (f != nullptr && take (&f->cutJumpCountFront) && f->jumpCountSounding.load() && count != nullptr)
    {
        // The cut was taken first in the condition above, so one that finds no jump count sounding
        // is dropped, not kept for a later count.
        silenceCount();
        renderCount (n);
        f->countOverMusic = false;
        runMusicStart();
        f->jumpCountCut = true;
        handedOff = true;
        return 0;
    }

    // 3. cut a count played with the music stopped
    if (f != nullptr && take (&f->cutStoppedCount) && count != nullptr && count->active.load()
        && ! f->jumpCountSounding.load() && ! f->musicRunning.load())
    {
        silenceCount();
        f->countContinuesRequest = false;
        f->loopBackCountRequest = false;
        renderCount (n);
        if (handoff != nullptr && handoff->onCountInComplete)
            handoff->onCountInComplete (0);
        sendDiag ({ corvantix::audio::DiagDelRouter::Tipo::literal,
                    "[COUNT-JUMP] cuenta con la musica detenida cortada en el hilo de audio: la musica sigue desde el clic", 0, 0, 0, 0 });
        handedOff = true;
        return 0;
    }

    // 4. the count overlay decides when song B starts
    auto* overlay = current != nullptr ? current->countOverlay : nullptr;
    if (f != nullptr && f->overlayStartsNextSong.load() && f->nextSongArmed.load() && overlay != nullptr)
    {
        overlayBranch = true;
        int j = 0;
        const bool sounding = overlay->isPlaying();
        if (sounding)
        {
            const int remaining = juce::jmax (0, overlay->getLength() - overlay->getPosition());
            if (remaining > n)
                return n;
            // The overlay ends inside this sub-block: with 200 samples left and n = 512, B enters
            // at 200; with n = 128 the return above keeps the music out and the arm stays set.
            // Exactly n left gives j = n, so B's first sample opens the next sub-block.
            j = remaining;
        }
        // The arm is B's start, taken once: the tick may claim it for itself in the same moment.
        if (! take (&f->nextSongArmed))
            return 0;
        // the arm came after the overlay's end: B is that late
        f->overlapStartedLateSamples = sounding ? 0 : juce::jmax (0, overlay->getSamplesSinceItsEnd());
        f->overlayStartsNextSong = false;
        f->overlapStartedAtMs = juce::Time::getMillisecondCounterHiRes();
        runOverlapStart();
        f->overlapStarted = true;
        handedOff = true;   // B's click and guide start with its music, from j
        return j;
    }

    // 5.
    const bool cover = isSet (f != nullptr ? &f->countOverMusic : nullptr);
    bool running = isSet (f != nullptr ? &f->musicRunning : nullptr);
    const bool notJump = ! isSet (f != nullptr ? &f->jumpCountSounding : nullptr);
    if (notJump)
        lastJumpBranch = 0;

    // 6. the count does not hold the music back
    if (handoff == nullptr || count == nullptr || ! handoff->holdsMusic.load())
    {
        if (count == nullptr)
            return 0;
        if (! cover && ! count->regionVoiceActive.load() && ! count->handoffSignalled.load())
        {
            if (count->tailRinging.load())
            {
                renderCount (n);
                // countOverMusic and the region voice are off here and the result is 0, so
                // handedOff is what lets renderSubBlock mix the tail.
                handedOff = true;
            }
            return 0;
        }
        if (! notJump)
        {
            anotarRamaDelSalto (1, "[COUNT-JUMP] router: la cuenta del salto la atiende la rama sin traspaso (la que cierra el salto)");
            // Clearing the local copy stops the test after renderCount from closing a jump's count
            // in the sub-block where it ends; a later call that finds it over starts the music
            // through the else branch.
            if (count->active.load() && ! count->handoffSignalled.load())
                running = false;
            else
            {
                if (f != nullptr) f->countOverMusic = false;
                runMusicStart();
                handedOff = true;
            }
        }
        renderCount (n);
        if (running && ! count->active.load() && f != nullptr)
        {
            f->countOverMusic = false;
            handedOff = true;
        }
        // The arm is taken last, so it is not spent while the count still sounds.
        if (f != nullptr && f->nextSongArmed.load() && ! count->active.load() && take (&f->nextSongArmed))
        {
            f->countOverMusic = false;
            runOverlapStart();
            f->overlapStarted = true;
            handedOff = true;
        }
        return 0;
    }

    // 7. the count holds the music: render it, then take the sample it published
    renderCount (n);
    if (! cover && ! running)
    {
        // The exchange empties the slot, so one published offset starts the music once; -1 means
        // the count goes on and the music stays out.
        const int j = handoff->offset.exchange (-1);
        if (j < 0)
            return n;
        handedOff = true;
        if (handoff->endJumpArmed.exchange (false))
        {
            handoff->endJumpFired = true;
            return n;
        }
        const int at = juce::jlimit (0, n, j);
        if (handoff->onCountInComplete)
            handoff->onCountInComplete (at);
        sendDiag ({ corvantix::audio::DiagDelRouter::Tipo::handoff, "", at, n, 0, 0 });
        return at;
    }
    if (! notJump)
    {
        if (running) anotarRamaDelSalto (3, "[COUNT-JUMP] router: la cuenta del salto la atiende la rama con traspaso de los mios (no cierra el salto)");
        else         anotarRamaDelSalto (2, "[COUNT-JUMP] router: la cuenta del salto la atiende la rama con traspaso (standalone)");
    }
    int result = 0;
    if (f != nullptr && f->nextSongArmed.load())
    {
        const int j = handoff->offset.exchange (-1);
        // With no offset yet and the count still active, the arm waits. If the count is over
        // without one, j is -1 and the limit below starts the next song at 0.
        if (! (j < 0 && count->active.load()) && take (&f->nextSongArmed))
        {
            f->overlapStartedAtMs = juce::Time::getMillisecondCounterHiRes();
            f->countOverMusic = false;
            runOverlapStart();
            f->overlapStarted = true;
            handedOff = true;
            result = juce::jlimit (0, n, j);
        }
    }
    if (notJump && running && ! count->active.load() && f != nullptr)
    {
        f->countOverMusic = false;
        handedOff = true;
    }
    return result;
}
