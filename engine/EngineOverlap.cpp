// The change from the song that plays (A) to the parked next song (B) without a gap: the plan the
// page schedules, B's count region laid over A's end, B's activation 0.4 s before the change and
// B's start on the sample where the count hands over, then the clean-up on the next tick.
#include "engine/AudioEngine.h"

#include "engine/loading/CountOverlayBuffer.h"

#include <cmath>

namespace
{
juce::String id8 (const juce::String& id) { return id.substring (0, 8); }
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
constexpr double kFiringMarginSec = 0.4;
}

void AudioEngine::buildOverlap()
{
    router.registerDirectSource ("countOverlay", &countOverlay);
    router.registerDirectSource ("countOverlayClick", &countOverlayClick);
    router.registerDirectSource ("countOverlayGuide", &countOverlayGuide);
    router.setSplitMonitorRole ("countOverlayClick", true);
    router.setSplitMonitorRole ("countOverlayGuide", true);
    router.overlapStartHook = [this] { onOverlapAutoStart(); };
}

//==============================================================================
void AudioEngine::scheduleOverlapTransition (const juce::String& songId, double startPosition, double songEndTime, bool fadeIn,
                                             double fadeDuration, bool startImmediately)
{
    JUCE_ASSERT_MESSAGE_THREAD
    transitionSongId = songId;
    transitionStartPosition = startPosition;
    transitionEndTime = songEndTime;
    transitionFadeIn = fadeIn;
    transitionFadeDuration = fadeDuration;
    transitionStartImmediately = startImmediately;
    juce::MessageManager::callAsync ([alive = motorVivo, weak = juce::WeakReference<AudioEngine> (this), songId]
    {
        auto* self = weak.get();
        if (! alive->load() || self == nullptr || self->transitionSongId != songId)
            return;
        self->armarLaSiguienteAntes (songId);
    });
    routerFlags.overlayStartsNextSong.exchange (false);
    juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: Overlap scheduled \xe2\x86\x92 ") + songId + " endTime=" + juce::String (songEndTime)
                              + " pos=" + juce::String (startPosition) + (startImmediately ? " [F4 region-as-count: start NOW]" : ""));
}

void AudioEngine::startCountOverlay (double start, double end, bool drives, double delay, bool suppressClick, bool suppressVoice)
{
    JUCE_ASSERT_MESSAGE_THREAD
    using corvantix::loading::CountOverlayPart;
    routerFlags.overlayStartsNextSong.exchange (drives);
    const auto session = preloadedSession;
    if (session == nullptr)
    {
        sendDebugMessage (juce::String::fromUTF8 ("[COUNT-OVERLAY] startCountOverlay \xe2\x80\x94 sin preloaded session")
                          + (drives ? juce::String::fromUTF8 ("; B arrancar\xc3\xa1 en Phase 1 (sin cuenta)") : juce::String()));
        return;
    }
    if (transitionSongId.isNotEmpty() && transitionSongId != session->songId)
    {
        sendDebugMessage ("[COUNT-OVERLAY] GUARD SKIP -- preloadedSession de otra cancion (session=" + id8 (session->songId) + " esperada="
                          + id8 (transitionSongId) + ")" + (drives ? "; B arrancara en Phase 1 (sin overlay)" : "; sigue la cuenta sintetica sola"));
        return;
    }
    const double srcRate = session->sampleRate;
    const double outRate = deviceSampleRate.load();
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
                sendDebugMessage ("[COUNT-OVERLAY] pre-mixed excede el lead (" + juce::String (music->getNumSamples() / juce::jmax (srcRate, 1.0), 2) + "s > "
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
    int musicLength = 0;
    if (music != nullptr)
    {
        countOverlay.start (*music, srcRate, outRate, delay);
        musicLength = music->getNumSamples();
    }
    else
        sendDebugMessage (juce::String::fromUTF8 ("[COUNT-OVERLAY] startCountOverlay \xe2\x80\x94 sin buffer de m\xc3\xbasica (region=[") + juce::String (start, 2) + ".."
                          + juce::String (end, 2) + "]s, tracks=" + juce::String ((int) session->tracks.size()) + ")"
                          + (drives ? juce::String::fromUTF8 (" \xe2\x80\x94 SEQ: B arrancar\xc3\xa1 en Phase 1") : juce::String::fromUTF8 (" \xe2\x80\x94 INT: la sint\xc3\xa9tica arranca B")));

    auto layer = [&] (bool suppressed, CountOverlayPart part, OverlaySampleSource& source)
    {
        if (suppressed)
            return false;
        const auto b = corvantix::loading::buildCountOverlayBuffer (*session, start, end, part, log);
        if (b == nullptr)
            return false;
        source.start (*b, srcRate, outRate, delay);
        return true;
    };
    const bool click = layer (suppressClick, CountOverlayPart::Click, countOverlayClick);
    const bool guide = layer (suppressVoice, CountOverlayPart::Cues, countOverlayGuide);

    sendDebugMessage (juce::String ("[COUNT-OVERLAY] playback started ") + (preMixed && music != nullptr ? "(pre-mixed music)" : "(on-demand music)")
                      + juce::String::fromUTF8 (drives ? " [SEQ: overlay arranca B]" : " [INT/mixto: sint\xc3\xa9tica arranca B]")
                      + " | music=" + (musicLength >= 1 ? "Y" : "N")
                      + " clickSEQ=" + (click ? "Y" : suppressClick ? "N (silenciado: click interno toda la cuenta)" : "N")
                      + " guideSEQ=" + (guide ? "Y" : suppressVoice ? "N (silenciado: voz interna toda la cuenta)" : "N")
                      + " | srcRate=" + juce::String ((juce::int64) srcRate) + " devRate=" + juce::String ((juce::int64) outRate)
                      + " dur=" + juce::String (musicLength / juce::jmax (srcRate, 1.0), 2) + "s delay=" + juce::String (std::llround (delay * 1000.0)) + "ms");
}

void AudioEngine::cancelOverlapTransition()
{
    JUCE_ASSERT_MESSAGE_THREAD
    transitionSongId.clear();
    transitionFired = false;
    deferredCuePending = false;
    if (transitionInProgress && ! countInSource.active.load())
        countSounding = false;
    transitionInProgress = false;
    routerFlags.nextSongArmed.exchange (false);
    routerFlags.overlayStartsNextSong.exchange (false);
    routerFlags.overlapStarted.exchange (false);
    countOverlay.stop();
    countOverlayClick.stop();
    countOverlayGuide.stop();
    soltarLoArmadoAntes ("transicion cancelada");
    juce::Logger::writeToLog ("AudioEngine: Overlap transition cancelled");
}

void AudioEngine::updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (times.empty())
        metronome.clearBeatmap();
    else
        metronome.setBeatmap (times, beatNums);
    cueGuide.setBeatmap (times, beatNums);
    juce::Array<juce::var> copy;
    for (size_t i = 0; i < times.size(); ++i)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("time", times[i]);
        o->setProperty ("beatNum", i < beatNums.size() ? beatNums[i] : 0);
        copy.add (juce::var (o));
    }
    songBeatmap = copy;
}

//==============================================================================
void AudioEngine::armarLaSiguienteAntes (const juce::String& songId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto refuse = [&] (const juce::String& why)
    { sendDebugMessage ("[TRANSITION] TRN-15 no se arma antes | song=" + id8 (songId) + " | motivo=" + why); };
    if (songLoader->getUltimaAdmision().disco)
        return refuse ("disco");
    if (transitionStartImmediately)
        return refuse ("F4 (la region entra ya)");
    const auto session = preloadedSession;
    if (session == nullptr || session->cacheOnly || session->songId != songId)
        return refuse ("sin la precarga de la que entra");

    // Opening B's tracks from their heads ahead of the change is not done yet: activation
    // opens them itself.
    refuse ("ninguna pista se promueve desde su cabecita");
}

void AudioEngine::soltarLoArmadoAntes (const char* reason)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (preloadedSession == nullptr)
        return;
    int released = 0;
    for (auto& t : preloadedSession->tracks)
        if (t.promotedSource != nullptr)
        {
            t.promotedSource.reset();
            ++released;
        }
    if (released > 0)
        sendDebugMessage ("[TRANSITION] TRN-15 se suelta lo armado antes | song=" + id8 (preloadedSession->songId) + " | pistas=" + juce::String (released)
                          + " | motivo=" + reason);
}

//==============================================================================
void AudioEngine::overlapTick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const double position = musicSongTime();
    if (transitionSongId.isNotEmpty() && masterTransport.isPlaying() && ! transitionInProgress
        && (transitionStartImmediately || position >= transitionEndTime - kFiringMarginSec))
    {
        fireOverlapTransition (position);
        return;
    }
    // B waits for a count that is no longer there (it ended between the firing and its flag):
    // started here rather than never.
    if (routerFlags.nextSongArmed.load() && ! routerFlags.overlayStartsNextSong.load() && ! countInSource.active.load()
        && ! countInSource.tailRinging.load() && routerFlags.nextSongArmed.exchange (false))
    {
        startIncomingSong();
        sendDebugMessage ("[TRANSITION] TRN-12: la cuenta ya habia terminado -> B arranca desde el tick");
    }
    if (routerFlags.overlapStarted.exchange (false))
    {
        routerFlags.musicRunning = false;
        transitionInProgress = false;
        transitionFired = false;
        const double flagSet = overlapFlagSetMs, ciEnd = routerFlags.overlapStartedAtMs.load();
        sendDebugMessage ("[TRANSITION] overlap auto-start DONE -> Song B transport running"
                          + (flagSet > 0 && ciEnd > 0 ? " | flag->countEnd=" + juce::String (ciEnd - flagSet, 1) + "ms" : juce::String()));
        dumpOverlapAudioState ("at-start(Phase3)");
        postStartDumpAtMs = nowMs() + 1000.0;
        countSounding = false;
        standaloneCountActive = false;
        countInSource.cancelCountIn();
        applyDeferredCueSetup();
        if (overlapFadeCopy && musicFader != nullptr)
            musicFader->postEngineRequest (1.0f, overlapFadeSecCopy > 0 ? (float) overlapFadeSecCopy : 0.0f);
        juce::Logger::writeToLog ("AudioEngine: Overlap cleanup complete (sample-accurate start)");
        const double cbEnter = overlapCbEnterMs.load(), transStart = overlapTransStartMs.load();
        if (flagSet > 0 && ciEnd > 0 && cbEnter > 0 && transStart > 0)
            sendDebugMessage ("[TRANSITION] overlap-diag flagSet->ciEnd=" + juce::String (ciEnd - flagSet, 1) + "ms | ciEnd->cbEnter="
                              + juce::String (cbEnter - ciEnd, 1) + "ms | cbEnter->transStart=" + juce::String (transStart - cbEnter, 1)
                              + "ms | total(flagSet->transStart)=" + juce::String (transStart - flagSet, 1) + "ms");
    }
    else if (postStartDumpAtMs > 0 && nowMs() >= postStartDumpAtMs)
    {
        postStartDumpAtMs = 0;
        dumpOverlapAudioState ("t+1s");
    }
}

void AudioEngine::fireOverlapTransition (double position)
{
    const double t0 = nowMs();
    const auto id = transitionSongId;
    const double startAt = transitionStartPosition, endTime = transitionEndTime;
    const bool now = transitionStartImmediately;
    overlapFadeCopy = transitionFadeIn;
    overlapFadeSecCopy = transitionFadeDuration;
    transitionSongId.clear();
    transitionStartImmediately = false;
    transitionFired = true;
    transitionInProgress = true;
    if (overlapFadeCopy && musicFader != nullptr)
        musicFader->postEngineRequest (0.0f, 0.02f);
    overlapFlagSetMs = 0;
    routerFlags.overlapStartedAtMs = 0;
    overlapCbEnterMs = 0;
    overlapTransStartMs = 0;

    ActivationArgs a;
    a.songId = id;
    a.startPosition = startAt;
    a.fastReset = true;
    a.holdFollowers = true;
    const double t1 = nowMs();
    const bool activated = activatePreloaded (a);
    const double t2 = nowMs();
    if (! activated)
    {
        transitionInProgress = false;
        transitionFired = false;
        routerFlags.overlayStartsNextSong.exchange (false);
        if (standaloneCountActive.exchange (false) | countSounding.exchange (false))
            countInSource.cancelCountIn();
        countInSource.regionVoiceActive = false;
        countInSource.tailRinging = false;
        countOverlay.stop();
        countOverlayClick.stop();
        countOverlayGuide.stop();
        sendDebugMessage ("[TRANSITION] GUARD Phase 1 ABORT -- activatePreloaded fallo (preload desincronizado, condicion del bug de stems colados). "
                          "Cuenta/overlays cancelados, sin auto-start huerfano. B carga por el camino normal.");
        return;
    }
    if (overlapFadeCopy && musicFader != nullptr)
        musicFader->postEngineRequest (0.0f, 0.0f);
    if (now)
    {
        startIncomingSong();
        sendDebugMessage ("[TRANSITION] F4 region-as-count: B transport started immediately at trigger | song=" + id + " | pos=" + juce::String (startAt, 2) + "s");
    }
    else
    {
        if (countSounding.load() || standaloneCountActive.load() || routerFlags.overlayStartsNextSong.load())
        {
            overlapFlagSetMs = nowMs();
            routerFlags.nextSongArmed.exchange (true);
        }
        else
        {
            startIncomingSong();
            sendDebugMessage ("[TRANSITION] TRN-12: la cuenta ya habia terminado al pre-activar -> B arranca ya | song=" + id + " | pos="
                              + juce::String (startAt, 2) + "s");
        }
        const double due = t0 + (endTime - position) * 1000.0;
        if (nowMs() - due > 20.0)
            avisarTransicionTarde (id, nowMs() - due);
    }
    juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: Overlap pre-activated \xe2\x86\x92 ") + id + " (auto-start pending, margin="
                              + juce::String (kFiringMarginSec) + "s, phase1=" + juce::String (t2 - t1, 1) + "ms)");
    sendDebugMessage ("[TRANSITION] Phase 1 took " + juce::String (t2 - t1, 1) + "ms | margin=400ms | overrun="
                      + juce::String (juce::jmax (0.0, (t2 - t1) - 400.0), 1) + "ms");
}

void AudioEngine::startIncomingSong()
{
    // The message thread's own start of B: the same as the router's, never its audio-thread hook.
    followersRunning = true;
    followersAudible = true;
    masterTransport.start();
    transportState = 2;
    routerFlags.overlapStarted.exchange (true);
}

void AudioEngine::onOverlapAutoStart() noexcept
{
    // Audio thread, on the block where the count hands over: B, its click and its guide start here.
    overlapCbEnterMs.store (nowMs());
    followersAudible = true;
    masterTransport.start();
    transportState = 2;
    overlapTransStartMs.store (nowMs());
}

void AudioEngine::applyDeferredCueSetup()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! std::exchange (deferredCuePending, false))
        return;
    // B's click and guide were set up at activation and held silent; when the audio thread never
    // started them (a transition abandoned by a pause) they stand at B's start, ready for play.
    if (! masterTransport.isPlaying())
    {
        metronome.seekToTime (deferredStartSec, false, false);
        cueGuide.requestReposition (deferredStartSec);
    }
    juce::Logger::writeToLog ("AudioEngine: Deferred cue setup applied");
}

void AudioEngine::avisarTransicionTarde (const juce::String& songId, double lateMs)
{
    const int ms = (int) std::llround (juce::jmax (lateMs, 0.0));
    sendDebugMessage ("[TRANSITION] TRANSICION_TARDE | song=" + songId + " | ms=" + juce::String (ms));
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "TRANSICION_TARDE");
    o->setProperty ("songId", songId);
    o->setProperty ("ms", ms);
    emit (juce::var (o));
}

void AudioEngine::dumpOverlapAudioState (const juce::String& label)
{
    const double rate = sessionSampleRate.load() > 0 ? sessionSampleRate.load() : 44100.0;
    juce::String buses, trackList;
    for (const auto& [id, bus] : groupBuses)
        if (bus->mixer.getNumInputs() > 0)
            buses << id << "@" << juce::String ((double) bus->mixer.getNextReadPosition() / rate, 3) << "s ";
    for (const auto& [id, t] : tracks)
        trackList << id << "@" << juce::String ((t->source != nullptr ? (double) t->source->getNextReadPosition() : -1.0) / rate, 3) << "s(g="
                  << juce::String (t->gain, 2) << ") ";
    sendDebugMessage ("[TRANSITION] overlap-audio-dump " + label + " | masterT=" + juce::String ((double) masterTransport.getNextReadPosition() / rate, 3)
                      + "s playing=" + (masterTransport.isPlaying() ? "Y" : "N") + " | musicGain="
                      + (musicFader != nullptr ? juce::String (musicFader->getCurrentGain(), 3) : juce::String ("null"))
                      + " | activeSong=" + id8 (activeSongId) + " | buses=[" + buses.trimEnd() + "] | tracks=[" + trackList.trimEnd() + "]");
}
