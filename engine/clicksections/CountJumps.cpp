// Count jumps: a boundary jump after which the band is counted in again. The count is built
// ahead on the message thread ("primed"), switched on by the audio thread on the jump's sample
// while the music waits at the landing, and its hand-off lands the music there.
#include "engine/clicksections/CountJumps.h"

#include "core/song/CountInSchedule.h"
#include "engine/click/CountInAudioSource.h"
#include "engine/click/LandingInBlock.h"
#include "engine/click/TransportJumps.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/CountInHandoff.h"
#include "engine/output/ZeroLatencyResamplingSource.h"

#include <utility>

CountJumps::CountJumps (Needs n) : needs (std::move (n)) {}

void CountJumps::setCountJumpTempo (const Tempo& t)
{
    tempo = t;
    tempo.continueOverRegion = t.truncateSec > 0 && t.continueOverRegion;
    tempo.sectionKey = t.sectionKey.trim();
    tempo.bars = corvantix::state::normalizarLargoDeCuenta (t.bars);
    // what the audio thread's jump reads of it
    front = tempo.truncateSec;
    continues = tempo.continueOverRegion;
}

void CountJumps::primeCountJump (double bpm, int numerator, int denominator, double truncateSec, const juce::String& sectionKey, int bars)
{
    waitsForVoices = false;
    if (! needs.hasCountVoices())
    {
        // The voices load in the background after the first song: on a busy machine the page
        // may ask for the count before they are in.
        waitsForVoices = true;
        needs.log ("[COUNT-JUMP] prime waits for the count's voices");
        return;
    }
    if (denominator <= 0 || numerator <= 0 || bpm <= 0)
    {
        needs.log ("[COUNT-JUMP] prime ABORTED: invalid musical metadata bpm=" + juce::String (bpm) + " ts=" + juce::String (numerator) + "/"
                   + juce::String (denominator));
        return;
    }
    if (needs.transportState.load() == 1)
    {
        needs.log (juce::String::fromUTF8 ("[COUNT-JUMP] prime DEFERRED: conteo activo (fallback cubrir\xc3\xa1 si el boundary llega antes)"));
        return;
    }
    if (needs.countOverAudioActive.load() && needs.count.active.load())
    {
        primed = false;
        needs.log ("[COUNT-JUMP] prime DEFERRED: los mios siguen sonando sobre la region; la vuelta rebobina esa misma cuenta (LOO-54)");
        return;
    }
    const auto key = sectionKey.trim();
    const bool given = key.isNotEmpty();
    auto voice = needs.countVoiceKeyFor (key);
    if (voice.isEmpty())
        voice = "1";
    needs.prepareCountParameters (bpm, numerator, denominator, bars);
    needs.count.clickOn = true;
    needs.count.voiceOn = true;
    needs.count.setCountInLoopRemaining (0);
    needs.count.startCountIn (voice, false, nullptr, 0.0);
    if (truncateSec > 0)
    {
        needs.count.truncateTotalToSeconds (truncateSec);
        needs.log (juce::String::fromUTF8 ("[COUNT-JUMP] C2 frente sint\xc3\xa9tico: primed truncado a ") + juce::String (truncateSec, 3)
                   + juce::String::fromUTF8 ("s (landing \xe2\x86\x92 regi\xc3\xb3n)"));
    }
    primed = true;
    needs.log ("[COUNT-JUMP] PRIMED (pre-built) | section=\"" + key + "\" (" + (given ? "del aterrizaje" : "deducida, TS viejo") + ") | bpm="
               + juce::String (bpm, 1) + " ts=" + juce::String (numerator) + "/" + juce::String (denominator)
               + (tempo.continueOverRegion ? " | los mios: la cuenta sigue sobre la region (ARR-135)" : ""));
}

void CountJumps::countVoicesArrived()
{
    if (! std::exchange (waitsForVoices, false) || primed.load() || sounding.load())
        return;
    const auto& t = tempo;
    primeCountJump (t.bpm, t.numerator, t.denominator, t.truncateSec, t.sectionKey, t.bars);
}

void CountJumps::setBoundaryCountJump (bool active)
{
    if (! active)
    {
        armed = false;
        primed = false;
        return;
    }
    if (sounding.load())
    {
        needs.log ("[COUNT-JUMP] arme ignorado: la cuenta de ese salto ya suena (la interfaz todavia no se entero del disparo)");
        return;
    }
    armed = true;
}

void CountJumps::updateCountJumpSeekTarget (double seconds)
{
    const double s = needs.songRate.load();
    if (! sounding.load() || ! (s > 0))
        return;
    const auto sample = needs.jumps.mapping().toSourceSample (seconds, s);
    landing = sample;
    landingSec = -1.0;
    needs.log ("AudioEngine: updateCountJumpSeekTarget -> " + juce::String (seconds, 3) + "s (sample=" + juce::String (sample) + ")");
}

void CountJumps::armCountEndJump (double target, bool synthetic)
{
    if (target < 0)
    {
        endJumpArmed = false;
        endJumpTarget = -1.0;
        needs.log ("[COUNT-END-JUMP] DESARMADO (cancel del usuario)");
        return;
    }
    if (! needs.handoff.holdsMusic.load() && ! sounding.load())
    {
        needs.log ("[COUNT-END-JUMP] ignorado: no hay cuenta sonando");
        return;
    }
    endJumpTarget = target;
    endJumpSynthetic = synthetic;
    endJumpArmed = true;
    needs.log ("[COUNT-END-JUMP] ARMADO | destino=" + juce::String (target, 3) + "s | "
               + (synthetic ? juce::String::fromUTF8 ("cuenta sint\xc3\xa9tica") : juce::String::fromUTF8 ("regi\xc3\xb3n (su audio es la cuenta)")));
}

void CountJumps::cortarCuentaDelSaltoPorClic (double seconds)
{
    if (seconds < 0)
        return;
    const auto nothing = juce::String::fromUTF8 ("[COUNT-JUMP] clic en la onda sin la cuenta de un salto ni la voz de la region sonando: nada que cortar");
    if (sounding.load())
    {
        // The router cuts the count on the audio thread and lands the music at once.
        updateCountJumpSeekTarget (seconds);
        fallback = false;
        tempo.continueOverRegion = false;
        continues = false;
        needs.flags.cutJumpCountFront = true;
        needs.log ("[COUNT-JUMP] corte pedido por un clic en la onda: se corta el frente de la cuenta y la musica sigue en " + juce::String (seconds, 3) + "s");
        return;
    }
    if (needs.count.regionVoiceActive.load() || needs.count.regionVoiceArmed.load())
    {
        needs.flags.silenceRegionVoice = true;
        needs.log ("[COUNT-JUMP] corte pedido por un clic en la onda: el frente ya habia terminado y se apaga la voz de la region");
        return;
    }
    if (! needs.count.active.load() || needs.countOverAudioActive.load())
    {
        needs.log (nothing);
        return;
    }
    needs.flags.cutStoppedCount = true;
    needs.log ("[COUNT-JUMP] corte pedido por un clic en la onda: se corta la cuenta con la musica detenida y la musica sigue en " + juce::String (seconds, 3) + "s");
}

void CountJumps::olvidarMarcasDelSaltoTardio()
{
    armed = false;
    primed = false;
    fallback = false;
}

void CountJumps::clear()
{
    needs.flags.jumpCountSounding = false;
    sounding = false;
    landing = -1;
    countFrom = -1;
    landingSec = -1.0;
    primed = false;
    waitsForVoices = false;
    fallback = false;
    armed = false;
    landed = false;
    landingNotice = false;
    landedInRegion = false;
    rewound = false;
    endJumpArmed = false;
    endJumpTarget = -1.0;
}

//==============================================================================
void CountJumps::atBoundary (juce::int64 p) noexcept
{
    if (needs.loopRegion.countRequested.exchange (false))
        armed = true;
    if (! armed.exchange (false))
        return;
    // The music, already at the target, waits silent while the count sounds.
    needs.musicFader.postAudioRequest (0.0f, 0.005f);
    landing = p;
    sounding = true;
    if (primed.exchange (false))
    {
        // its prelude first when one is armed; with the count busy it starts without it
        {
            const juce::SpinLock::ScopedTryLockType tl (needs.count.countLock);
            if (tl.isLocked())
                if (const int started = needs.count.beginPreludeIfArmed(); started > 0)
                    needs.count.preludeNoteCount.store (started);
        }
        needs.flags.jumpCountSounding = true;
        needs.handoff.offset = -1;
        needs.handoff.holdsMusic = true;
        needs.countingIn = true;
        countFrom = p;   // the router starts the count where the jump is heard
        needs.count.active = true;
        needs.standaloneCountActive = true;
        needs.transportState = 1;
        return;
    }
    // An own-tempo count sounding over the music starts its synthetic front again from the jump;
    // at its end the rest of the count goes on over the region's own audio.
    if (continues.load() && needs.countOverAudioActive.load() && needs.count.active.load()
        && needs.count.tryRewindFront (front.load()))
    {
        needs.flags.jumpCountSounding = true;
        rewound = true;
        needs.standaloneCountActive = true;
        needs.transportState = 1;
        return;
    }
    fallback = true;
}

int CountJumps::countStartInBlock (int n) noexcept
{
    const auto p = countFrom.exchange (-1);
    if (p < 0)
        return -1;
    // The music rendered `after` source samples from the jump on; the resampler tells where the
    // first of them is heard.
    const auto after = needs.loopRegion.getNextReadPosition() - p;
    const auto* b = needs.musicBlock;
    const double s = needs.songRate.load(), d = needs.deviceRate.load();
    const double offset = b != nullptr && b->listo ? landingOutputOffset (after, b->paso, b->inicio, b->disponibles)
                                                   : (double) n - (double) after * (s > 0 && d > 0 ? d / s : 1.0);
    const int k = firstSampleAfterLanding (offset);
    needs.count.startInBlock = k >= n ? k - n : k;
    return k < n ? k : -1;
}

bool CountJumps::land() noexcept
{
    if (! sounding.exchange (false))
        return false;
    needs.flags.jumpCountSounding = false;
    needs.countingIn = false;
    needs.standaloneCountActive = false;
    needs.transportState = 2;
    // The music goes on at the landing from the hand-off sample; a click section brings it back itself.
    // An interpolating resampler drops the source samples it still carries from before the count
    // and plays the landing's own sample, at no fraction past it, on the hand-off sample.
    // Passed through, the landing is read that much further on than the whole samples carried.
    if (const auto at = landing.load(); at >= 0)
    {
        if (needs.musicResampler != nullptr && needs.musicResampler->startNextBlockAtPhase (0.0))
            needs.loopRegion.requestImmediateSeek (at);
        else
        {
            const auto* b = needs.musicBlock;
            const auto carried = b != nullptr ? (juce::int64) std::llround ((double) b->guardar - b->faseFinal) : (juce::int64) 0;
            needs.loopRegion.requestImmediateSeek (at + std::max<juce::int64> (0, carried));
        }
    }
    if (! needs.clickSectionRunning.load())
        needs.musicFader.postAudioRequest (1.0f, 0.005f);
    landed = true;
    landingNotice = true;
    if (rewound.exchange (false))
    {
        // the count that went back to its front continues over the music from the landing
        const juce::SpinLock::ScopedTryLockType tl (needs.count.countLock);
        if (tl.isLocked() && needs.count.restoreFullLength())
        {
            needs.count.active = true;
            needs.count.restartedOverMusic = true;
            needs.handoff.holdsMusic = false;
            needs.handoff.offset = -1;
            needs.flags.countOverMusic = true;
            needs.flags.musicRunning = true;
            needs.standaloneCountActive = true;
        }
    }
    return true;
}

void CountJumps::tick()
{
    if (const int notes = needs.count.preludeNoteCount.exchange (0); notes > 0)
        needs.log (CountInAudioSource::anotarPreludio (notes, needs.count.preludeNoteGap, " del salto"));
    if (needs.flags.jumpCountCut.exchange (false))
    {
        needs.log ("[COUNT-JUMP] cuenta cortada en el hilo de audio: la musica sigue desde el clic");
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "COUNT_JUMP_CUT");
        needs.emit (juce::var (o));
    }
    if (fallback.exchange (false) && sounding.load())
    {
        waitsForVoices = false;   // the jump came first: this count is built now
        const auto& t = tempo;
        needs.log (juce::String::fromUTF8 ("[COUNT-JUMP] FALLBACK standalone (prime no alcanz\xc3\xb3) | bpm=") + juce::String (t.bpm, 1) + " ts="
                   + juce::String (t.numerator) + "/" + juce::String (t.denominator));
        if (t.bpm > 0 && t.numerator > 0 && t.denominator > 0 && needs.hasCountVoices())
        {
            auto voice = needs.countVoiceKeyFor (t.sectionKey);
            needs.prepareCountParameters (t.bpm, t.numerator, t.denominator, t.bars);
            needs.count.setCountInLoopRemaining (0);
            needs.countingIn = true;
            needs.standaloneCountActive = true;
            needs.transportState = 1;
            needs.count.startCountIn (voice.isEmpty() ? juce::String ("1") : voice, true, nullptr, 0.0);
        }
        else
            land();   // no count can be built: the music lands at once
    }
    if (! landed.exchange (false) || ! endJumpArmed)
        return;
    endJumpArmed = false;
    const double target = std::exchange (endJumpTarget, -1.0);
    // a synthetic count counts in again from the top at the jump's tempo
    needs.playFrom (target, endJumpSynthetic ? &tempo : nullptr);
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "COUNT_END_JUMP_FIRED");
    o->setProperty ("newPosition", target);
    o->setProperty ("synthetic", endJumpSynthetic);
    needs.emit (juce::var (o));
}
