// The change from the song that plays (A) to the parked next song (B) without a gap: the plan the
// page schedules, B's count region laid over A's end, A held to its end rendered ahead while B is
// activated (0.4 s before the change when it cannot be held), and B's start on the sample where
// the count hands over, then the clean-up on the next tick.
#include "engine/nextsong/Overlap.h"
#include "platform/json/JsonWriter.h"

#include "engine/click/CountInAudioSource.h"
#include "engine/click/CueAudioSource.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/loading/Preloader.h"
#include "engine/loading/SongLoader.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/CountInHandoff.h"
#include "engine/output/GroupBus.h"
#include "engine/output/MusicTransport.h"

#include "platform/json/MessageNumbers.h"

#include "engine/loading/CountOverlayBuffer.h"

#include <cmath>

namespace
{
juce::String id8 (const juce::String& id) { return id.substring (0, 8); }
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
constexpr double kFiringMarginSec = 0.4;
// A's end under a count that ends with it is asked for this far ahead, and given up when the
// part rendered ahead has not reached it this long after.
constexpr double kEndHoldLeadSec = 0.3, kEndHoldGiveUpMs = 1500.0;
constexpr juce::int64 kArmAheadLimitBytes = 67108864;   // 64 MiB; exactly that is allowed
// A count on A's clock starts this far ahead of its place (a few ticks), with the rest as its
// lead of silence; A moving more than kCountJumpSec off its course under it is a seek.
constexpr double kCountLeadSec = 0.25, kCountJumpSec = 0.1;
}

Overlap::Overlap (Needs n) : needs (std::move (n)) {}

//==============================================================================
void Overlap::scheduleOverlapTransition (const juce::String& songId, double startPosition, double songEndTime, bool fadeIn,
                                             double fadeDuration, bool startImmediately)
{
    JUCE_ASSERT_MESSAGE_THREAD
    transitionSongId = songId;
    transitionStartPosition = startPosition;
    transitionEndTime = songEndTime;
    transitionFadeIn = fadeIn;
    transitionFadeDuration = fadeDuration;
    transitionStartImmediately = startImmediately;
    outgoingPlayed = false;
    pendingCount.armed = false;   // a count that follows this request arms it again
    juce::MessageManager::callAsync ([alive = needs.enginePresent, weak = juce::WeakReference<Overlap> (this), songId]
    {
        auto* self = weak.get();
        if (! alive->load() || self == nullptr || self->transitionSongId != songId)
            return;
        self->armarLaSiguienteAntes (songId);
    });
    needs.flags.overlayStartsNextSong.exchange (false);
    juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: Overlap scheduled \xe2\x86\x92 ") + songId + " endTime=" + juce::String (songEndTime)
                              + " pos=" + juce::String (startPosition) + (startImmediately ? " [F4 region-as-count: start NOW]" : ""));
}

void Overlap::startCountOverlay (double start, double end, bool drives, double delay, bool suppressClick, bool suppressVoice, double atSec)
{
    JUCE_ASSERT_MESSAGE_THREAD
    needs.flags.overlayStartsNextSong.exchange (drives);
    // The scheduled change's count belongs to A's clock: it sounds where A will be then, not a
    // fixed time after this request, so a seek or a pause and resume of A moves it with A.
    const bool aPlays = needs.transport.isPlaying();
    if (transitionSongId.isNotEmpty() && (aPlays || atSec >= 0))
    {
        pendingCount = { true, false, atSec >= 0 ? atSec : transportSeconds() + juce::jmax (0.0, delay), start, end, drives, suppressClick, suppressVoice, 0.0, 0.0 };
        needs.log ("[COUNT-OVERLAY] en el reloj de A: la cuenta empieza a " + juce::String (pendingCount.atSec, 3) + "s de A");
        return;
    }
    playCountOverlayNow (start, end, drives, delay, suppressClick, suppressVoice, -1.0);
}

double Overlap::transportSeconds() const
{
    const double session = needs.songRate.load();
    return session > 0 ? (double) needs.transport.getNextReadPosition() / session : 0.0;
}

void Overlap::tickPendingCount()
{
    auto& c = pendingCount;
    if (! c.armed)
        return;
    if (transitionSongId.isEmpty())
    {
        c.armed = false;
        return;
    }
    const double position = transportSeconds(), now = nowMs();
    if (! needs.transport.isPlaying())
    {
        if (std::exchange (c.started, false))
            stopOverlays();
        return;
    }
    if (c.started && endHoldAsked)
    {
        // A's end rendered ahead runs its transport on faster than it is heard: no seek.
        c.lastPosition = position;
        c.lastMs = now;
        return;
    }
    if (c.started)
    {
        // A moved under the count (a seek): the count goes back to its place on A's clock.
        const double expected = c.lastPosition + (now - c.lastMs) / 1000.0;
        if (std::abs (position - expected) > kCountJumpSec)
        {
            stopOverlays();
            c.started = false;
            needs.log ("[COUNT-OVERLAY] A salto a " + juce::String (position, 3) + "s: la cuenta vuelve a esperar su sitio en el reloj de A");
        }
        else
        {
            c.lastPosition = position;
            c.lastMs = now;
            return;
        }
    }
    if (c.atSec - position > kCountLeadSec)
        return;
    playCountOverlayNow (c.start, c.end, c.drives, juce::jmax (0.0, c.atSec - position), c.suppressClick, c.suppressVoice, c.atSec);
    c.started = true;
    c.lastPosition = transportSeconds();
    c.lastMs = nowMs();
}

void Overlap::stopOverlays()
{
    countOverlay.stop();
    countOverlayClick.stop();
    countOverlayGuide.stop();
}

void Overlap::playCountOverlayNow (double start, double end, bool drives, double delay, bool suppressClick, bool suppressVoice, double atSec)
{
    using corvantix::loading::CountOverlayPart;
    const auto session = needs.preloadedSession();
    if (session == nullptr)
    {
        needs.log (juce::String::fromUTF8 ("[COUNT-OVERLAY] startCountOverlay \xe2\x80\x94 sin preloaded session")
                   + (drives ? juce::String::fromUTF8 ("; B arrancar\xc3\xa1 en Phase 1 (sin cuenta)") : juce::String()));
        return;
    }
    if (transitionSongId.isNotEmpty() && transitionSongId != session->songId)
    {
        needs.log ("[COUNT-OVERLAY] GUARD SKIP -- preloadedSession de otra cancion (session=" + id8 (session->songId) + " esperada="
                   + id8 (transitionSongId) + ")" + (drives ? "; B arrancara en Phase 1 (sin overlay)" : "; sigue la cuenta sintetica sola"));
        return;
    }
    const double srcRate = session->sampleRate;
    const double outRate = needs.deviceRate.load();
    auto log = [this] (const juce::String& t) { juce::Logger::writeToLog (t); };

    // Music: the mix made while the song was read, unless it runs well past the region asked for.
    std::unique_ptr<juce::AudioBuffer<float>> built;
    const juce::AudioBuffer<float>* music = session->countOverlayBuffer.get();
    bool preMixed = music != nullptr;
    if (music != nullptr && start < end)
    {
        const auto needed = (juce::int64) ((end - start) * srcRate / corvantix::loading::preloadStretchRatio (*session));
        if (needed + (juce::int64) (0.25 * srcRate) < music->getNumSamples())
            if ((built = corvantix::loading::buildCountOverlayBuffer (*session, start, end, CountOverlayPart::Music, log)) != nullptr)
            {
                needs.log ("[COUNT-OVERLAY] pre-mixed excede el lead (" + juce::String (music->getNumSamples() / juce::jmax (srcRate, 1.0), 2) + "s > "
                           + juce::String ((double) needed / juce::jmax (srcRate, 1.0), 2) + "s pedidos) -> re-fabricado on-demand con bordes recortados");
                music = built.get();
                preMixed = false;
            }
    }
    else if (music == nullptr)
    {
        built = corvantix::loading::buildCountOverlayBuffer (*session, start, end, CountOverlayPart::Music, log);
        music = built.get();
    }
    const int musicLength = music != nullptr ? music->getNumSamples() : 0;
    if (music == nullptr)
        needs.log (juce::String::fromUTF8 ("[COUNT-OVERLAY] startCountOverlay \xe2\x80\x94 sin buffer de m\xc3\xbasica (region=[") + juce::String (start, 2) + ".."
                   + juce::String (end, 2) + "]s, tracks=" + juce::String ((int) session->tracks.size()) + ")"
                   + (drives ? juce::String::fromUTF8 (" \xe2\x80\x94 SEQ: B arrancar\xc3\xa1 en Phase 1") : juce::String::fromUTF8 (" \xe2\x80\x94 INT: la sint\xc3\xa9tica arranca B")));

    auto layer = [&] (bool suppressed, CountOverlayPart part)
    { return suppressed ? std::unique_ptr<juce::AudioBuffer<float>>() : corvantix::loading::buildCountOverlayBuffer (*session, start, end, part, log); };
    const auto clickBuffer = layer (suppressClick, CountOverlayPart::Click);
    const auto guideBuffer = layer (suppressVoice, CountOverlayPart::Cues);

    // All three start together. Kept on A's clock they are handed their place on A's
    // transport and the audio thread starts them on the output sample where A reaches it,
    // however late this thread is; otherwise after the delay from now.
    if (atSec >= 0)
    {
        countPlaceSec = atSec;
        const auto place = (juce::int64) std::llround (atSec * needs.songRate.load());
        if (music != nullptr) countOverlay.startAt (*music, srcRate, outRate, place);
        if (clickBuffer != nullptr) countOverlayClick.startAt (*clickBuffer, srcRate, outRate, place);
        if (guideBuffer != nullptr) countOverlayGuide.startAt (*guideBuffer, srcRate, outRate, place);
        delay = atSec - transportSeconds();
    }
    else
    {
        if (music != nullptr) countOverlay.start (*music, srcRate, outRate, delay);
        if (clickBuffer != nullptr) countOverlayClick.start (*clickBuffer, srcRate, outRate, delay);
        if (guideBuffer != nullptr) countOverlayGuide.start (*guideBuffer, srcRate, outRate, delay);
    }
    const bool click = clickBuffer != nullptr, guide = guideBuffer != nullptr;

    needs.log (juce::String ("[COUNT-OVERLAY] playback started ") + (preMixed && music != nullptr ? "(pre-mixed music)" : "(on-demand music)")
               + juce::String::fromUTF8 (drives ? " [SEQ: overlay arranca B]" : " [INT/mixto: sint\xc3\xa9tica arranca B]")
               + " | music=" + (musicLength >= 1 ? "Y" : "N")
               + " clickSEQ=" + (click ? "Y" : suppressClick ? "N (silenciado: click interno toda la cuenta)" : "N")
               + " guideSEQ=" + (guide ? "Y" : suppressVoice ? "N (silenciado: voz interna toda la cuenta)" : "N")
               + " | srcRate=" + juce::String ((juce::int64) srcRate) + " devRate=" + juce::String ((juce::int64) outRate)
               + " dur=" + juce::String (musicLength / juce::jmax (srcRate, 1.0), 2) + "s delay=" + juce::String (std::llround (delay * 1000.0)) + "ms");
}

void Overlap::cancelOverlapTransition()
{
    JUCE_ASSERT_MESSAGE_THREAD
    giveUpEndHold (true, "cancelada");
    transitionSongId.clear();
    transitionFired = false;
    pendingCount.armed = false;
    applyDeferredCueSetup();   // B, when it was activated already, keeps its own click and guide
    if (transitionInProgress && ! needs.count.active.load())
        needs.countSounding = false;
    transitionInProgress = false;
    needs.flags.nextSongArmed.exchange (false);
    needs.flags.overlayStartsNextSong.exchange (false);
    needs.flags.overlapStarted.exchange (false);
    countOverlay.stop();
    countOverlayClick.stop();
    countOverlayGuide.stop();
    soltarLoArmadoAntes ("transicion cancelada");
    juce::Logger::writeToLog ("AudioEngine: Overlap transition cancelled");
}

//==============================================================================
void Overlap::armarLaSiguienteAntes (const juce::String& songId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto refuse = [&] (const juce::String& why)
    { needs.log ("[TRANSITION] TRN-15 no se arma antes | song=" + id8 (songId) + " | motivo=" + why); };
    if (needs.songLoader().getUltimaAdmision().disco)
        return refuse ("disco");
    if (transitionStartImmediately)
        return refuse ("F4 (la region entra ya)");
    const auto session = needs.preloadedSession();
    if (session == nullptr || session->cacheOnly || session->songId != songId)
        return refuse ("sin la precarga de la que entra");

    const double t0 = nowMs();
    const bool disk = needs.songLoader().getUltimaAdmision().disco;
    auto eligible = [] (const corvantix::loading::PreloadedTrack& t)
    {
        const auto path = t.headSourcePath.toLowerCase();
        return t.promotedSource == nullptr && t.preservedSource == nullptr && t.headValid && t.int16Audio != nullptr && ! t.headFromStretchCache
            && ! path.startsWith ("http") && path.endsWith (".flac");
    };
    int counted = 0, alreadyArmed = 0;
    juce::int64 total = 0;
    for (auto& t : session->tracks)
    {
        if (t.promotedSource != nullptr) { ++alreadyArmed; continue; }
        if (! eligible (t)) continue;
        juce::int64 estimate = 0;
        needs.songLoader().fuenteComprimidaDesdeCabecita (*session, t, &estimate, disk);
        if (estimate > 0) { ++counted; total += estimate; }
    }
    if (counted == 0)
        return refuse (alreadyArmed > 0 ? "ya estaba armada (" + juce::String (alreadyArmed) + " pistas)" : juce::String ("ninguna pista se promueve desde su cabecita"));
    if (total > kArmAheadLimitBytes)
        return refuse ("tope | MB=" + juce::String ((double) total / 1048576.0, 1) + " > " + juce::String (64.0, 1) + " | pistas=" + juce::String (counted));

    int built = 0;
    juce::int64 held = 0;
    for (auto& t : session->tracks)
    {
        if (! eligible (t)) continue;
        auto source = needs.songLoader().fuenteComprimidaDesdeCabecita (*session, t, nullptr, disk);
        if (source == nullptr) continue;
        ++built;
        held += source->bytesDeAnillos();
        for (const auto& region : source->getRegiones())
            held += (juce::int64) region.muestras.size() * 2;
        t.promotedSource = std::move (source);
    }
    needs.log ("[TRANSITION] TRN-15 siguiente armada al empezar la cuenta | song=" + id8 (songId) + " | pistas=" + juce::String (built) + "/"
               + juce::String ((int) session->tracks.size()) + " | MB=" + juce::String ((double) held / 1048576.0, 1) + " (previstos "
               + juce::String ((double) total / 1048576.0, 1) + ") | ms=" + juce::String (nowMs() - t0, 1));
}

void Overlap::soltarLoArmadoAntes (const char* reason)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto session = needs.preloadedSession();
    if (session == nullptr)
        return;
    int released = 0;
    for (auto& t : session->tracks)
        if (t.promotedSource != nullptr)
        {
            t.promotedSource.reset();
            ++released;
        }
    if (released > 0)
        needs.log ("[TRANSITION] TRN-15 se suelta lo armado antes | song=" + id8 (session->songId) + " | pistas=" + juce::String (released)
                   + " | motivo=" + reason);
}

//==============================================================================
void Overlap::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The plan's end is a time on A's transport: its read position over the session rate.
    const double session = needs.songRate.load();
    const double position = session > 0 ? (double) needs.transport.getNextReadPosition() / session : 0.0;
    outgoingPlayed = outgoingPlayed || (transitionSongId.isNotEmpty() && needs.transport.isPlaying());
    tickPendingCount();
    if (transitionSongId.isNotEmpty() && ! transitionInProgress && playOutUnderTheCount (position))
        return;
    if (transitionSongId.isNotEmpty() && ! transitionInProgress && isTransitionDue (position))
    {
        fireOverlapTransition (position);
        return;
    }
    startArmedSongIfItsCountEnded();
    if (needs.flags.overlapStarted.exchange (false))
    {
        needs.flags.musicRunning = false;
        transitionInProgress = false;
        transitionFired = false;
        const double flagSet = overlapFlagSetMs, ciEnd = needs.flags.overlapStartedAtMs.load();
        needs.log ("[TRANSITION] overlap auto-start DONE -> Song B transport running"
                   + (flagSet > 0 && ciEnd > 0 ? " | flag->countEnd=" + juce::String (ciEnd - flagSet, 1) + "ms" : juce::String()));
        // An overlay that ended before B was armed held B until the arm came: that long late.
        const double rate = needs.deviceRate.load();
        const double overlayLateMs = armedForOverlay && rate > 0 ? needs.flags.overlapStartedLateSamples.load() * 1000.0 / rate : 0.0;
        armedForOverlay = false;
        if (overlayLateMs >= 1.0)
            avisarTransicionTarde (armedSongId, overlayLateMs);
        dumpOverlapAudioState ("at-start(Phase3)");
        postStartDumpAtMs = nowMs() + 1000.0;
        needs.countSounding = false;
        needs.standaloneCountActive = false;
        needs.count.cancelCountIn();
        applyDeferredCueSetup();
        if (overlapFadeCopy)
            needs.musicFader.postEngineRequest (1.0f, overlapFadeSecCopy > 0 ? (float) overlapFadeSecCopy : 0.0f);
        juce::Logger::writeToLog ("AudioEngine: Overlap cleanup complete (sample-accurate start)");
        const double cbEnter = overlapCbEnterMs.load(), transStart = overlapTransStartMs.load();
        if (flagSet > 0 && ciEnd > 0 && cbEnter > 0 && transStart > 0)
            needs.log ("[TRANSITION] overlap-diag flagSet->ciEnd=" + juce::String (ciEnd - flagSet, 1) + "ms | ciEnd->cbEnter="
                       + juce::String (cbEnter - ciEnd, 1) + "ms | cbEnter->transStart=" + juce::String (transStart - cbEnter, 1)
                       + "ms | total(flagSet->transStart)=" + juce::String (transStart - flagSet, 1) + "ms");
    }
    else if (postStartDumpAtMs > 0 && nowMs() >= postStartDumpAtMs)
    {
        postStartDumpAtMs = 0;
        dumpOverlapAudioState ("t+1s");
    }
}

void Overlap::startArmedSongIfItsCountEnded()
{
    // B waits for a count that is no longer there (it ended between the firing and its flag):
    // started here rather than never.
    if (needs.flags.nextSongArmed.load() && ! needs.flags.overlayStartsNextSong.load() && ! needs.count.active.load()
        && ! needs.count.tailRinging.load() && needs.flags.nextSongArmed.exchange (false))
    {
        startIncomingSong();
        needs.log ("[TRANSITION] TRN-12: la cuenta ya habia terminado -> B arranca desde el tick");
        const double late = armedDueMs > 0 ? nowMs() - armedDueMs : 0.0;
        armedDueMs = 0.0;
        armedForOverlay = false;   // no overlay's hand-off started B: its count of held samples is not this start's
        if (late > 20.0)
            avisarTransicionTarde (armedSongId, late);
    }
}

bool Overlap::isTransitionDue (double position) const
{
    const bool playing = needs.transport.isPlaying();
    if (transitionStartImmediately)
        return playing;
    // A count that starts B is activated ahead of its end. Without one B follows A's last sample:
    // the change fires where A's music ends (its planned end, or the end of its audio when that
    // comes first), so nothing of A is cut and B starts at once after it.
    if (needs.countSounding.load() || needs.standaloneCountActive.load() || needs.flags.overlayStartsNextSong.load())
        return playing && position >= transitionEndTime - kFiringMarginSec;
    if (needs.transport.hasStreamFinished())
        return outgoingPlayed;
    return playing && position >= transitionEndTime;
}

double Overlap::countEndOnTheSongsClock() const
{
    // Where the count that leads into B ends on A's transport (-1: not known): the synthetic
    // count while it keeps its place, its lead into the music left out; else B's count region
    // laid over A at its place.
    const double session = needs.songRate.load(), device = needs.deviceRate.load();
    if (! (session > 0) || ! (device > 0))
        return -1.0;
    if (needs.countSounding.load() || needs.standaloneCountActive.load())
    {
        const auto place = needs.count.placeFollowed();
        const auto length = needs.count.totalSamples.load() - needs.count.getMusicLeadSamples();
        return place >= 0 && length > 0 ? (double) place / session + (double) length / device : -1.0;
    }
    if (needs.flags.overlayStartsNextSong.load() && countOverlay.isPlaying() && pendingCount.started)
        return countPlaceSec + (double) countOverlay.getLength() / device;
    return -1.0;
}

bool Overlap::playOutUnderTheCount (double position)
{
    const bool counted = needs.countSounding.load() || needs.standaloneCountActive.load() || needs.flags.overlayStartsNextSong.load();
    if (! endHoldAsked)
    {
        if (! counted || transitionStartImmediately || needs.holdToItsEnd == nullptr || ! needs.transport.isPlaying())
            return false;
        // A plays to its end, or to the count's end when the count hands over before it: that
        // is where the change puts B. Asked a little ahead, once the part rendered ahead can
        // hold all that is left.
        const double countEnd = countEndOnTheSongsClock();
        const double end = countEnd > position && countEnd < transitionEndTime ? countEnd : transitionEndTime;
        if (position < end - kFiringMarginSec - kEndHoldLeadSec || ! needs.holdToItsEnd (end))
            return false;
        endHoldAsked = true;
        endHoldAskedMs = nowMs();
        // A count that ends with the part held ends inside it, to the sample A's clock allows.
        countEndsInTheHold = countEnd > 0 && countEnd <= end + 1.0 / needs.deviceRate.load();
        needs.log ("[TRANSITION] fin de A pedido por adelantado bajo la cuenta | end=" + juce::String (end, 3) + "s");
        return true;
    }
    if (! needs.isHeldToItsEnd())
    {
        if (nowMs() - endHoldAskedMs < kEndHoldGiveUpMs)
            return true;
        giveUpEndHold (true, "no llego al final");
        return false;
    }
    // A's last samples are rendered ahead with the count over them: B is built while they play
    // out. A count that ended inside them leaves B to start on the sample after them, which is
    // its hand-off; one that goes on past them hands over by itself, over the silence after A.
    endHoldAsked = false;
    const bool countGoesOn = ! countEndsInTheHold
                             && (needs.count.active.load() || needs.count.isWaitingForItsPlace()
                                 || (needs.flags.overlayStartsNextSong.load() && countOverlay.isPlaying()));
    if (! countGoesOn)
    {
        if (needs.countSounding.load() || needs.standaloneCountActive.load())
            needs.count.cancelCountIn();
        needs.count.releasePlace();
        needs.countSounding = false;
        needs.standaloneCountActive = false;
        needs.flags.overlayStartsNextSong.exchange (false);
        needs.log ("[TRANSITION] A suena hasta su final bajo la cuenta; B sigue a su ultima muestra");
    }
    else
        needs.log ("[TRANSITION] A suena hasta su final; la cuenta sigue tras el y arranca B");
    fireOverlapTransition (position, true);
    return true;
}

void Overlap::giveUpEndHold (bool putBack, const char* why)
{
    if (! std::exchange (endHoldAsked, false))
        return;
    if (needs.giveUpEndHold != nullptr)
        needs.giveUpEndHold (putBack);
    needs.log (juce::String ("[TRANSITION] fin de A por adelantado retirado | ") + why);
}

void Overlap::onSeek()
{
    giveUpEndHold (false, "la cancion se movio");
}

void Overlap::fireOverlapTransition (double position, bool fromTheHold)
{
    const double t0 = nowMs();
    const auto id = transitionSongId;
    const double startAt = transitionStartPosition, endTime = transitionEndTime;
    const bool now = transitionStartImmediately;
    overlapFadeCopy = transitionFadeIn;
    overlapFadeSecCopy = transitionFadeDuration;
    transitionSongId.clear();
    pendingCount.armed = false;
    transitionStartImmediately = false;
    transitionFired = true;
    transitionInProgress = true;
    if (overlapFadeCopy)
        needs.musicFader.postEngineRequest (0.0f, 0.02f);
    overlapFlagSetMs = 0;
    needs.flags.overlapStartedAtMs = 0;
    overlapCbEnterMs = 0;
    overlapTransStartMs = 0;

    // A count still waiting for its place would wait on B's clock once B holds the transport:
    // it starts from where A stands now.
    if (countOverlay.isWaitingForItsPlace() || countOverlayClick.isWaitingForItsPlace() || countOverlayGuide.isWaitingForItsPlace())
    {
        const int from = (int) std::llround (juce::jmax (0.0, position - countPlaceSec) * needs.deviceRate.load());
        for (auto* o : { &countOverlay, &countOverlayClick, &countOverlayGuide })
            o->placeNow (from);
        needs.log ("[COUNT-OVERLAY] la cuenta aun esperaba su sitio al activar B: suena desde " + juce::String (from) + " muestras");
    }
    // The synthetic count likewise, as far into it as A went past its place; one that sounds
    // already stops following A's clock, which is about to be B's.
    const auto countPlace = needs.count.placeFollowed();
    const double songRate = needs.songRate.load();
    const auto countSkip = countPlace >= 0 && songRate > 0
                               ? (juce::int64) std::llround (juce::jmax (0.0, position - (double) countPlace / songRate) * needs.deviceRate.load())
                               : (juce::int64) 0;
    needs.count.releasePlace();
    if (needs.count.startWaitingNow (countSkip))
    {
        needs.flags.musicRunning = true;
        needs.flags.countOverMusic = true;
        needs.log ("[COUNT-IN] la cuenta aun esperaba su sitio al activar B: empieza ya");
    }
    const double t1 = nowMs();
    const bool activated = needs.activateIncoming (id, startAt);
    const double t2 = nowMs();
    if (! activated)
    {
        transitionInProgress = false;
        transitionFired = false;
        needs.flags.overlayStartsNextSong.exchange (false);
        if (needs.standaloneCountActive.exchange (false) | needs.countSounding.exchange (false))
            needs.count.cancelCountIn();
        needs.count.regionVoiceActive = false;
        needs.count.tailRinging = false;
        countOverlay.stop();
        countOverlayClick.stop();
        countOverlayGuide.stop();
        needs.log ("[TRANSITION] GUARD Phase 1 ABORT -- activatePreloaded fallo (preload desincronizado, condicion del bug de stems colados). "
                   "Cuenta/overlays cancelados, sin auto-start huerfano. B carga por el camino normal.");
        return;
    }
    if (overlapFadeCopy)
        needs.musicFader.postEngineRequest (0.0f, 0.0f);
    if (now)
    {
        startIncomingSong();
        needs.log ("[TRANSITION] F4 region-as-count: B transport started immediately at trigger | song=" + id + " | pos=" + juce::String (startAt, 2) + "s");
    }
    else
    {
        // From A's held end B's start is on its sample whenever the activation ends: never late.
        const double due = fromTheHold ? 0.0 : t0 + (endTime - position) * 1000.0;
        if (needs.countSounding.load() || needs.standaloneCountActive.load() || needs.flags.overlayStartsNextSong.load())
        {
            // The count's end starts B on its sample, however long this activation took; only a
            // count over before the arm leaves B to the tick, which says how late it came.
            overlapFlagSetMs = nowMs();
            armedSongId = id;
            armedDueMs = due;
            armedForOverlay = needs.flags.overlayStartsNextSong.load();
            needs.flags.nextSongArmed.exchange (true);
        }
        else
        {
            startIncomingSong();
            needs.log ("[TRANSITION] TRN-12: la cuenta ya habia terminado al pre-activar -> B arranca ya | song=" + id + " | pos="
                       + juce::String (startAt, 2) + "s");
            if (due > 0 && nowMs() - due > 20.0)
                avisarTransicionTarde (id, nowMs() - due);
        }
    }
    juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: Overlap pre-activated \xe2\x86\x92 ") + id + " (auto-start pending, margin="
                              + juce::String (kFiringMarginSec) + "s, phase1=" + juce::String (t2 - t1, 1) + "ms)");
    needs.log ("[TRANSITION] Phase 1 took " + juce::String (t2 - t1, 1) + "ms | margin=400ms | overrun="
               + juce::String (juce::jmax (0.0, (t2 - t1) - 400.0), 1) + "ms");
}

void Overlap::startIncomingSong()
{
    // The message thread's own start of B: the same as the router's, never its audio-thread hook.
    // A setup held for the hand-off is taken here, before the transport runs.
    if (deferred.adoptOnMessageThread (needs.metronome, needs.guide))
        needs.log ("[TRANSITION] deferred metronome applied before the message thread starts B | bpm=" + juce::String (deferred.bpm, 1));
    needs.followersRunning = true;
    needs.followersAudible = true;
    needs.transport.start();
    needs.transportState = 2;
    needs.flags.overlapStarted.exchange (true);
}

void Overlap::onOverlapAutoStart() noexcept
{
    // Audio thread, on the block where the count hands over: B, its click and its guide start here,
    // the click and the guide on B's beat map when it was held back for this sample.
    overlapCbEnterMs.store (nowMs());
    corvantix::diag::EventoDeDiag report;
    if (deferred.adoptOnAudioThread (needs.metronome, needs.guide, report))
        needs.audioDiag.push (report);
    needs.followersAudible = true;
    needs.transport.start();
    needs.transportState = 2;
    overlapTransStartMs.store (nowMs());
    corvantix::diag::EventoDeDiag line;
    line.label[0] = "AudioEngine: Overlap auto-start fired from audio thread (sample-accurate, metronome synced)";
    line.formatter = textosDeDiag::literal;
    needs.audioDiag.push (line);
}

void Overlap::applyDeferredCueSetup()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! std::exchange (deferred.pending, false))
        return;
    const double start = deferred.startSeconds;
    // The audio thread never took the setup (a pause or a cancel abandoned the change): here.
    if (deferred.metronomePending.load())
    {
        needs.log ("[TRANSITION] deferred metronome FIRING (message thread, FALLBACK path) | bpm=" + juce::String (deferred.bpm, 1)
                   + " | beatmap=" + juce::String (deferred.beatmap.isArray() ? deferred.beatmap.size() : 0));
        if (deferred.adoptOnMessageThread (needs.metronome, needs.guide))
            juce::Logger::writeToLog ("AudioEngine: Deferred metronome applied from message thread (fallback)");
    }
    deferred.adoptGuideLeftOver (needs.guide);
    deferred.freePrepared();

    const auto& ts = deferred.timeSignature;
    if (ts.isArray() && ts.size() > 1 && corvantix::json::toInt (ts[0]) > 0 && corvantix::json::toInt (ts[1]) > 0)
        needs.setTimeSignature (corvantix::json::toInt (ts[0]), corvantix::json::toInt (ts[1]));
    // The guide's song: sections, the tempo they were written in (its position rescaled to the
    // tempo that plays) and the metre. Once B runs the guide is where the hand-off started it;
    // only a stopped transport puts it back at B's start.
    needs.guide.setTimeSignatureMap ({});
    needs.guide.setSections (corvantix::json::jsonText (deferred.sections, true));
    const auto [numerator, denominator] = needs.metre();
    needs.guide.setSongTiming (deferred.bpm, numerator, denominator);
    const double bpm = needs.currentBpm();
    needs.guide.setBpm (bpm > 0 ? bpm : deferred.bpm);
    if (! needs.transport.isPlaying())
    {
        needs.metronome.seekToTime (start, false, false);
        needs.guide.requestReposition (start);
    }
    deferred.beatmap = deferred.sections = deferred.timeSignature = juce::var();
    juce::Logger::writeToLog ("AudioEngine: Deferred cue setup applied");
}

void Overlap::onStop()
{
    giveUpEndHold (false, "detener");
    soltarLoArmadoAntes ("detener");
    // A stop inside an overlapping change is the change's own; any other leaves no start armed.
    if (! transitionInProgress)
    {
        needs.flags.nextSongArmed.exchange (false);
        transitionFired = false;
    }
}

void Overlap::onPause()
{
    giveUpEndHold (true, "pausa");
    if (! (transitionInProgress || transitionSongId.isNotEmpty()))
        return;
    transitionSongId.clear();
    pendingCount.armed = false;
    transitionInProgress = transitionFired = false;
    needs.flags.nextSongArmed.exchange (false);
    needs.flags.overlayStartsNextSong.exchange (false);
    countOverlay.stop();
    countOverlayClick.stop();
    countOverlayGuide.stop();
    applyDeferredCueSetup();
    soltarLoArmadoAntes ("pausa a mitad de la cuenta");
}

juce::int64 Overlap::bytesHeld() const
{
    return countOverlay.bytesCargados() + countOverlayClick.bytesCargados() + countOverlayGuide.bytesCargados();
}

void Overlap::avisarTransicionTarde (const juce::String& songId, double lateMs)
{
    const int ms = (int) std::llround (juce::jmax (lateMs, 0.0));
    needs.log ("[TRANSITION] TRANSICION_TARDE | song=" + songId + " | ms=" + juce::String (ms));
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "TRANSICION_TARDE");
    o->setProperty ("songId", songId);
    o->setProperty ("ms", ms);
    needs.emit (juce::var (o));
}

void Overlap::dumpOverlapAudioState (const juce::String& label)
{
    const double rate = needs.songRate.load() > 0 ? needs.songRate.load() : 44100.0;
    juce::String buses, trackList;
    for (const auto& [id, bus] : needs.buses)
        if (bus->numTracks() > 0)
            buses << id << "@" << juce::String ((double) bus->sum.getNextReadPosition() / rate, 3) << "s ";
    for (const auto& [id, t] : needs.tracks)
        trackList << id << "@" << juce::String ((t->source != nullptr ? (double) t->source->getNextReadPosition() : -1.0) / rate, 3) << "s(g="
                  << juce::String (t->gain, 2) << ") ";
    needs.log ("[TRANSITION] overlap-audio-dump " + label + " | masterT=" + juce::String ((double) needs.transport.getNextReadPosition() / rate, 3)
               + "s playing=" + (needs.transport.isPlaying() ? "Y" : "N") + " | musicGain="
               + juce::String (needs.musicFader.getCurrentGain(), 3)
               + " | activeSong=" + id8 (needs.activeSongId()) + " | buses=[" + buses.trimEnd() + "] | tracks=[" + trackList.trimEnd() + "]");
}
