// Count jumps: a boundary jump after which the band is counted in again. The count is built
// ahead on the message thread ("primed"), switched on by the audio thread on the jump's sample
// while the music waits at the landing, and its hand-off lands the music there.
#include "engine/AudioEngine.h"

#include "core/song/CountInSchedule.h"

// Plays a count between a boundary jump and the music's return at the landing. The tempo is stored
// first, as the rewind and the fallback read it; primeCountJump builds the count and
// setBoundaryCountJump arms the jump. At the boundary countJumpAtBoundary silences the music and
// starts the primed count, rewinds one already sounding over the music, or leaves a fallback to
// countJumpTick. landCountJump seeks to the landing and marks it, and the tick may then fire a
// count-end jump. Flags taken with exchange pass each step between the threads once, and
// countJumpSounding spans jump to landing.
void AudioEngine::setCountJumpTempo (const CountJumpTempo& t)
{
    countJumpTempo = t;
    countJumpTempo.continueOverRegion = t.truncateSec > 0 && t.continueOverRegion;
    countJumpTempo.sectionKey = t.sectionKey.trim();
    countJumpTempo.bars = corvantix::state::normalizarLargoDeCuenta (t.bars);
    // what the audio thread's jump reads of it
    countJumpFront = countJumpTempo.truncateSec;
    countJumpContinues = countJumpTempo.continueOverRegion;
}

// Builds the count in the one shared count source without making it sound. Each early return
// leaves the jump possible: at the boundary countJumpAtBoundary finds nothing primed and takes the
// rewind or the fallback.
void AudioEngine::primeCountJump (double bpm, int numerator, int denominator, double truncateSec, const juce::String& sectionKey, int bars)
{
    if (! counts->hasCountVoices())
        return;
    if (denominator <= 0 || numerator <= 0 || bpm <= 0)
    {
        sendDebugMessage ("[COUNT-JUMP] prime ABORTED: invalid musical metadata bpm=" + juce::String (bpm) + " ts=" + juce::String (numerator) + "/"
                          + juce::String (denominator));
        return;
    }
    // State 1 is a count in progress. It uses the same source, so preparing a new count now would
    // change the one being heard.
    if (transportState.load() == 1)
    {
        sendDebugMessage (juce::String::fromUTF8 ("[COUNT-JUMP] prime DEFERRED: conteo activo (fallback cubrir\xc3\xa1 si el boundary llega antes)"));
        return;
    }
    if (counts->overAudioActiveFlag().load() && counts->source().active.load())
    {
        // Drops an older prime as well, because countJumpAtBoundary tests the primed flag first
        // and would never reach the rewind.
        countJumpPrimed = false;
        sendDebugMessage ("[COUNT-JUMP] prime DEFERRED: los mios siguen sonando sobre la region; la vuelta rebobina esa misma cuenta (LOO-54)");
        return;
    }
    const auto key = sectionKey.trim();
    const bool given = key.isNotEmpty();
    auto voice = counts->countVoiceKeyFor (key);
    // A section without a voice of its own is counted with voice "1", as in the fallback.
    if (voice.isEmpty())
        voice = "1";
    counts->prepareCountParameters (bpm, numerator, denominator, bars);
    counts->source().clickOn = true;
    counts->source().voiceOn = true;
    counts->source().setCountInLoopRemaining (0);
    counts->source().startCountIn (voice, false, nullptr, 0.0);
    // Shortens the count just built: a truncateSec of 1.5 leaves 1.5 seconds of it, and zero or
    // less keeps the full length.
    if (truncateSec > 0)
    {
        counts->source().truncateTotalToSeconds (truncateSec);
        sendDebugMessage (juce::String::fromUTF8 ("[COUNT-JUMP] C2 frente sint\xc3\xa9tico: primed truncado a ") + juce::String (truncateSec, 3)
                          + juce::String::fromUTF8 ("s (landing \xe2\x86\x92 regi\xc3\xb3n)"));
    }
    // Raised only after the count is complete, since the audio thread takes this flag as leave to
    // start it.
    countJumpPrimed = true;
    sendDebugMessage ("[COUNT-JUMP] PRIMED (pre-built) | section=\"" + key + "\" (" + (given ? "del aterrizaje" : "deducida, TS viejo") + ") | bpm="
                      + juce::String (bpm, 1) + " ts=" + juce::String (numerator) + "/" + juce::String (denominator)
                      + (countJumpTempo.continueOverRegion ? " | los mios: la cuenta sigue sobre la region (ARR-135)" : ""));
}

void AudioEngine::setBoundaryCountJump (bool active)
{
    if (! active)
    {
        // Disarming also gives up the primed count. Arming below doesn't touch it, so prime and
        // arm may come in either order.
        countJumpArmed = false;
        countJumpPrimed = false;
        return;
    }
    // The jump has already fired and used up its arming. Arming again now would make the next
    // boundary start a second count.
    if (countJumpSounding.load())
    {
        sendDebugMessage ("[COUNT-JUMP] arme ignorado: la cuenta de ese salto ya suena (la interfaz todavia no se entero del disparo)");
        return;
    }
    countJumpArmed = true;
}

void AudioEngine::updateCountJumpSeekTarget (double seconds)
{
    const double s = sessionSampleRate.load();
    // Moves the landing of a count that is already sounding; before the jump there is none to
    // move. The test is written as a negation so that a rate that is not a number is refused along
    // with zero.
    if (! countJumpSounding.load() || ! (s > 0))
        return;
    const auto sample = transportJumps->mapping().toSourceSample (seconds, s);
    // landCountJump reads this when the count ends, so the last target set before then wins.
    countJumpLanding = sample;
    countJumpLandingSec = -1.0;
    sendDebugMessage ("AudioEngine: updateCountJumpSeekTarget -> " + juce::String (seconds, 3) + "s (sample=" + juce::String (sample) + ")");
}

void AudioEngine::armCountEndJump (double target, bool synthetic)
{
    // A negative target is the cancel command and works whether or not a count is sounding.
    if (target < 0)
    {
        countEndJumpArmed = false;
        countEndJumpTarget = -1.0;
        sendDebugMessage ("[COUNT-END-JUMP] DESARMADO (cancel del usuario)");
        return;
    }
    if (! countInHandoff.holdsMusic.load() && ! countJumpSounding.load())
    {
        sendDebugMessage ("[COUNT-END-JUMP] ignorado: no hay cuenta sonando");
        return;
    }
    countEndJumpTarget = target;
    countEndJumpSynthetic = synthetic;
    // Set after the target and the synthetic flag, which countJumpTick reads once it finds the
    // jump armed.
    countEndJumpArmed = true;
    sendDebugMessage ("[COUNT-END-JUMP] ARMADO | destino=" + juce::String (target, 3) + "s | "
                      + (synthetic ? juce::String::fromUTF8 ("cuenta sint\xc3\xa9tica") : juce::String::fromUTF8 ("regi\xc3\xb3n (su audio es la cuenta)")));
}

// Picks the cut by what is sounding: a jump's count, the region's voice, or a count with the music
// stopped. Each case leaves a request in routerFlags and returns, so at most one is made per call;
// with nothing to cut it only logs.
void AudioEngine::cortarCuentaDelSaltoPorClic (double seconds)
{
    if (seconds < 0)
        return;
    const auto nothing = juce::String::fromUTF8 ("[COUNT-JUMP] clic en la onda sin la cuenta de un salto ni la voz de la region sonando: nada que cortar");
    if (countJumpSounding.load())
    {
        // The router cuts the count on the audio thread and lands the music at once.
        updateCountJumpSeekTarget (seconds);
        // A fallback still waiting is dropped, otherwise the next countJumpTick could build a
        // count for the jump being cut. The continuation is switched off in both copies, the
        // stored tempo and the value the audio thread reads.
        countJumpFallback = false;
        countJumpTempo.continueOverRegion = false;
        countJumpContinues = false;
        routerFlags.cutJumpCountFront = true;
        sendDebugMessage ("[COUNT-JUMP] corte pedido por un clic en la onda: se corta el frente de la cuenta y la musica sigue en " + juce::String (seconds, 3) + "s");
        return;
    }
    if (counts->source().regionVoiceActive.load() || counts->source().regionVoiceArmed.load())
    {
        routerFlags.silenceRegionVoice = true;
        sendDebugMessage ("[COUNT-JUMP] corte pedido por un clic en la onda: el frente ya habia terminado y se apaga la voz de la region");
        return;
    }
    // A count over the music is not cut here: this last case is for an active count that sounds
    // alone.
    if (! counts->source().active.load() || counts->overAudioActiveFlag().load())
    {
        sendDebugMessage (nothing);
        return;
    }
    routerFlags.cutStoppedCount = true;
    sendDebugMessage ("[COUNT-JUMP] corte pedido por un clic en la onda: se corta la cuenta con la musica detenida y la musica sigue en " + juce::String (seconds, 3) + "s");
}

// Forgets the jump and the count-end jump in every stage. The stored tempo stays for the next
// jump, and transportState, countInHandoff and the counting flags are not changed here.
void AudioEngine::clearCountJumpState()
{
    routerFlags.jumpCountSounding = false;
    countJumpSounding = false;
    countJumpLanding = -1;
    countJumpLandingSec = -1.0;
    countJumpPrimed = false;
    countJumpFallback = false;
    countJumpArmed = false;
    countJumpLanded = false;
    countJumpRewound = false;
    countEndJumpArmed = false;
    countEndJumpTarget = -1.0;
}

//==============================================================================
void AudioEngine::countJumpAtBoundary (juce::int64 p) noexcept
{
    // The loop region can ask for a count by itself; its request is turned into the same arming
    // that setBoundaryCountJump makes.
    if (loopRegion->countRequested.exchange (false))
        countJumpArmed = true;
    // Taking the flag makes the arming good for one jump; the next boundary needs a new one.
    if (! countJumpArmed.exchange (false))
        return;
    // The music, already at the target, waits silent while the count sounds.
    musicFader->postAudioRequest (0.0f, 0.005f);
    // The landing is stored before the sounding flag goes up, so whoever sees the flag also finds
    // where to land.
    countJumpLanding = p;
    countJumpSounding = true;
    if (countJumpPrimed.exchange (false))
    {
        // its prelude first when one is armed; with the count busy it starts without it
        {
            const juce::SpinLock::ScopedTryLockType tl (counts->source().countLock);
            // The number of notes is left for countJumpTick to report, which keeps the building of
            // log text off the audio thread.
            if (tl.isLocked())
                if (const int started = counts->source().beginPreludeIfArmed(); started > 0)
                    counts->source().preludeNoteCount.store (started);
        }
        routerFlags.jumpCountSounding = true;
        countInHandoff.offset = -1;
        // The music is held for the whole primed count; transportState 1 below marks the count and
        // landCountJump sets it to 2.
        countInHandoff.holdsMusic = true;
        transport->countingInFlag() = true;
        counts->source().active = true;
        counts->standaloneActiveFlag() = true;
        transportState = 1;
        return;
    }
    // An own-tempo count sounding over the music starts its synthetic front again from the jump;
    // at its end the rest of the count goes on over the region's own audio.
    if (countJumpContinues.load() && counts->overAudioActiveFlag().load() && counts->source().active.load()
        && counts->source().tryRewindFront (countJumpFront.load()))
    {
        routerFlags.jumpCountSounding = true;
        // Tells landCountJump that this count was cut to its front and has to get its full length
        // back. Unlike the primed start, this path leaves countInHandoff and the counting-in flag
        // alone.
        countJumpRewound = true;
        counts->standaloneActiveFlag() = true;
        transportState = 1;
        return;
    }
    // No count is built on the audio thread. The music stays silent with countJumpSounding up
    // until countJumpTick builds one or lands the jump.
    countJumpFallback = true;
}

bool AudioEngine::landCountJump() noexcept
{
    // Only the call that takes the flag does the landing; a second one returns false and changes
    // nothing.
    if (! countJumpSounding.exchange (false))
        return false;
    routerFlags.jumpCountSounding = false;
    transport->countingInFlag() = false;
    counts->standaloneActiveFlag() = false;
    transportState = 2;
    // The music goes on at the landing from the hand-off sample; a click section brings it back itself.
    if (const auto landing = countJumpLanding.load(); landing >= 0)
        loopRegion->requestImmediateSeek (landing);
    if (! clickSections->isRunning())
        musicFader->postAudioRequest (1.0f, 0.005f);
    // The play request and the event of a count-end jump are left to countJumpTick, which picks
    // this flag up.
    countJumpLanded = true;
    if (countJumpRewound.exchange (false))
    {
        // the count that went back to its front continues over the music from the landing
        const juce::SpinLock::ScopedTryLockType tl (counts->source().countLock);
        // If the lock is busy or the length can't be restored, the rest of the count is given up
        // and the music lands alone.
        if (tl.isLocked() && counts->source().restoreFullLength())
        {
            counts->source().active = true;
            counts->source().restartedOverMusic = true;
            // Releases the music, which now runs under the remaining count instead of waiting for
            // it. standaloneActiveFlag goes back up below because the landing above has just
            // lowered it.
            countInHandoff.holdsMusic = false;
            countInHandoff.offset = -1;
            routerFlags.countOverMusic = true;
            routerFlags.musicRunning = true;
            counts->standaloneActiveFlag() = true;
        }
    }
    return true;
}

void AudioEngine::countJumpTick()
{
    if (const int notes = counts->source().preludeNoteCount.exchange (0); notes > 0)
        sendDebugMessage (CountInAudioSource::anotarPreludio (notes, counts->source().preludeNoteGap, " del salto"));
    if (routerFlags.jumpCountCut.exchange (false))
    {
        sendDebugMessage ("[COUNT-JUMP] cuenta cortada en el hilo de audio: la musica sigue desde el clic");
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "COUNT_JUMP_CUT");
        emit (juce::var (o));
    }
    // The request is used up either way, but acted on only while the jump is still waiting; one
    // that was landed or cleared meanwhile gets no late count.
    if (countJumpFallback.exchange (false) && countJumpSounding.load())
    {
        const auto& t = countJumpTempo;
        sendDebugMessage (juce::String::fromUTF8 ("[COUNT-JUMP] FALLBACK standalone (prime no alcanz\xc3\xb3) | bpm=") + juce::String (t.bpm, 1) + " ts="
                          + juce::String (t.numerator) + "/" + juce::String (t.denominator));
        // The same conditions primeCountJump asks for, tested again because the fallback may
        // follow a prime that was refused for them.
        if (t.bpm > 0 && t.numerator > 0 && t.denominator > 0 && counts->hasCountVoices())
        {
            auto voice = counts->countVoiceKeyFor (t.sectionKey);
            counts->prepareCountParameters (t.bpm, t.numerator, t.denominator, t.bars);
            counts->source().setCountInLoopRemaining (0);
            transport->countingInFlag() = true;
            counts->standaloneActiveFlag() = true;
            transportState = 1;
            counts->source().startCountIn (voice.isEmpty() ? juce::String ("1") : voice, true, nullptr, 0.0);
        }
        else
            landCountJump();   // no count can be built: the music lands at once
    }
    // The landing is taken first, even when no count-end jump is armed. With the tests swapped, an
    // old landing would stay set and fire a jump armed later, before its own count had ended.
    if (! countJumpLanded.exchange (false) || ! countEndJumpArmed)
        return;
    // Disarmed and emptied before play is called, so one arming gives one jump.
    countEndJumpArmed = false;
    const double target = std::exchange (countEndJumpTarget, -1.0);
    corvantix::transport::PlayRequest r;
    r.startPosition = target;
    // A synthetic count has no audio of its own at the target, so play is told to count in with
    // the stored tempo of the jump. Otherwise the region's own audio is the count and the position
    // is enough.
    if (countEndJumpSynthetic)
    {
        r.fromStart = true;
        r.forceCountIn = true;
        r.countInBpm = countJumpTempo.bpm;
        r.countInNumerator = countJumpTempo.numerator;
        r.countInDenominator = countJumpTempo.denominator;
        r.countInBars = countJumpTempo.bars;
        r.sectionKey = countJumpTempo.sectionKey;
    }
    transport->play (r);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "COUNT_END_JUMP_FIRED");
    o->setProperty ("newPosition", target);
    o->setProperty ("synthetic", countEndJumpSynthetic);
    emit (juce::var (o));
}
