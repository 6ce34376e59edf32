// The change from the song that plays (A) to the parked next song (B) without a gap: the plan the
// page schedules, B's count region laid over A's end, B's activation 0.4 s before the change and
// B's start on the sample where the count hands over, then the clean-up on the next tick.
#include "engine/AudioEngine.h"

#include "platform/json/MessageNumbers.h"

#include "engine/loading/CountOverlayBuffer.h"

#include <cmath>

namespace
{
// Carries a change of song through a plan, an early activation and a start, mostly on the message
// thread. Scheduling fills the transition members; overlapTick polls them, fires
// fireOverlapTransition near the end of A and later cleans up. B itself is started either by the
// router's hook on the audio thread or by startIncomingSong on the message thread, and the atomic
// router flags carry the hand-over between them. Schedule first and start the overlay afterwards,
// because scheduling clears the flag that lets the overlay start B.
juce::String id8 (const juce::String& id) { return id.substring (0, 8); }
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
constexpr double kFiringMarginSec = 0.4;
constexpr juce::int64 kArmAheadLimitBytes = 67108864;   // 64 MiB; exactly that is allowed
}

// Gives the count's music, click and guide a router source each. Click and guide also get the
// split monitor role, which the music doesn't.
void AudioEngine::buildOverlap()
{
    router.registerDirectSource ("countOverlay", &countOverlay);
    router.registerDirectSource ("countOverlayClick", &countOverlayClick);
    router.registerDirectSource ("countOverlayGuide", &countOverlayGuide);
    router.setSplitMonitorRole ("countOverlayClick", true);
    router.setSplitMonitorRole ("countOverlayGuide", true);
    // The router calls this from the audio thread, so whatever it reaches must suit that thread.
    router.overlapStartHook = [this] { onOverlapAutoStart(); };
}

//==============================================================================
void AudioEngine::scheduleOverlapTransition (const juce::String& songId, double startPosition, double songEndTime, bool fadeIn,
                                             double fadeDuration, bool startImmediately)
{
    // Stores the plan and returns; nothing changes in the sound until overlapTick fires it. A
    // non-empty transitionSongId is what marks a plan as waiting, and a second call simply
    // replaces the first.
    JUCE_ASSERT_MESSAGE_THREAD
    transitionSongId = songId;
    transitionStartPosition = startPosition;
    transitionEndTime = songEndTime;
    transitionFadeIn = fadeIn;
    transitionFadeDuration = fadeDuration;
    transitionStartImmediately = startImmediately;
    // Preparing B's sources is put off to a later message so that this call returns quickly. By
    // then the engine may be gone or the plan cancelled or replaced, so the callback checks the
    // life flag, the weak reference and the song id before it touches anything.
    juce::MessageManager::callAsync ([alive = motorVivo, weak = juce::WeakReference<AudioEngine> (this), songId]
    {
        auto* self = weak.get();
        if (! alive->load() || self == nullptr || self->transitionSongId != songId)
            return;
        self->armarLaSiguienteAntes (songId);
    });
    // Drops a claim left by an earlier overlay. startCountOverlay sets it again, which is why it
    // has to be called after this method.
    routerFlags.overlayStartsNextSong.exchange (false);
    juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: Overlap scheduled \xe2\x86\x92 ") + songId + " endTime=" + juce::String (songEndTime)
                              + " pos=" + juce::String (startPosition) + (startImmediately ? " [F4 region-as-count: start NOW]" : ""));
}

// Lays the parked song's count region over what plays now, as up to three layers. Music comes from
// the mix stored in the session where that fits, while click and guide are built on request. The
// three start with the same rates and delay so that they stay aligned.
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
    // The parked session must belong to the planned song, or the count of another song would be
    // heard. With no plan waiting there is nothing to compare, and the session is accepted.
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
    // Points at the session's own mix; built holds a buffer made in this call. music may refer to
    // either one, so built has to live until the end of the method.
    const juce::AudioBuffer<float>* music = session->countOverlayBuffer.get();
    bool preMixed = music != nullptr;
    if (music != nullptr && start < end)
    {
        // Length of the region in stored samples, with the preload's stretch taken out: 4 s at
        // 48000 Hz and a ratio of 1 need 192000.
        const auto needed = (juce::int64) ((end - start) * srcRate / corvantix::loading::preloadStretchRatio (*session));
        // A quarter of a second of surplus is tolerated, 12000 samples in that example, so a mix
        // longer than 204000 is built again with the requested edges. If the rebuild gives
        // nothing, the stored mix is still used.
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
        // No stored mix, so the music is made now from the session's tracks; this may also yield
        // nothing.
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

    // Starts one layer and tells whether it sounds. A suppressed layer and one with no material
    // both return false, and in neither case is its source started.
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

    // The layer flags tell a silenced click or guide from one the song doesn't have. The duration
    // is that of the music buffer, and the jmax keeps a zero rate from dividing.
    sendDebugMessage (juce::String ("[COUNT-OVERLAY] playback started ") + (preMixed && music != nullptr ? "(pre-mixed music)" : "(on-demand music)")
                      + juce::String::fromUTF8 (drives ? " [SEQ: overlay arranca B]" : " [INT/mixto: sint\xc3\xa9tica arranca B]")
                      + " | music=" + (musicLength >= 1 ? "Y" : "N")
                      + " clickSEQ=" + (click ? "Y" : suppressClick ? "N (silenciado: click interno toda la cuenta)" : "N")
                      + " guideSEQ=" + (guide ? "Y" : suppressVoice ? "N (silenciado: voz interna toda la cuenta)" : "N")
                      + " | srcRate=" + juce::String ((juce::int64) srcRate) + " devRate=" + juce::String ((juce::int64) outRate)
                      + " dur=" + juce::String (musicLength / juce::jmax (srcRate, 1.0), 2) + "s delay=" + juce::String (std::llround (delay * 1000.0)) + "ms");
}

// Undoes a change at whatever stage it is: waiting, activated or counting. Clearing the song id
// first stops overlapTick from firing the plan and makes a preparation that is still queued give
// up.
void AudioEngine::cancelOverlapTransition()
{
    JUCE_ASSERT_MESSAGE_THREAD
    transitionSongId.clear();
    transitionFired = false;
    applyDeferredCueSetup();   // B, when it was activated already, keeps its own click and guide
    // The flag belongs to the count as well, so it is cleared only if a change was under way and
    // no count is still active. The test needs transitionInProgress and has to precede its reset.
    if (transitionInProgress && ! counts->source().active.load())
        counts->countSoundingFlag() = false;
    transitionInProgress = false;
    routerFlags.nextSongArmed.exchange (false);
    routerFlags.overlayStartsNextSong.exchange (false);
    routerFlags.overlapStarted.exchange (false);
    countOverlay.stop();
    countOverlayClick.stop();
    countOverlayGuide.stop();
    // Sources prepared for the hand-over hold memory, so they go back as soon as there is no
    // change to use them.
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
        // Missing beat numbers become 0: four times with three numbers give the fourth beat 0, and
        // surplus numbers are ignored.
        o->setProperty ("beatNum", i < beatNums.size() ? beatNums[i] : 0);
        copy.add (juce::var (o));
    }
    songBeatmap = copy;
}

//==============================================================================
void AudioEngine::armarLaSiguienteAntes (const juce::String& songId)
{
    // Builds B's compressed sources when the count begins, so that activation has less to do
    // within its margin. It estimates the memory of all the tracks first and builds only if the
    // sum fits. Each refusal is logged with its reason and leaves the session unchanged.
    JUCE_ASSERT_MESSAGE_THREAD
    auto refuse = [&] (const juce::String& why)
    { sendDebugMessage ("[TRANSITION] TRN-15 no se arma antes | song=" + id8 (songId) + " | motivo=" + why); };
    if (songLoader->getUltimaAdmision().disco)
        return refuse ("disco");
    if (transitionStartImmediately)
        return refuse ("F4 (la region entra ya)");
    const auto session = preloadedSession;
    // The parked session may have been replaced since the plan was made, or hold nothing but
    // cache, so it is checked again here.
    if (session == nullptr || session->cacheOnly || session->songId != songId)
        return refuse ("sin la precarga de la que entra");

    const double t0 = nowMs();
    const bool disk = songLoader->getUltimaAdmision().disco;
    // A track qualifies if it has no source of its own yet and its decoded head is valid, in
    // 16-bit form and not taken from the stretch cache. The path must be a local FLAC file; it is
    // lowered first, so ".FLAC" passes too.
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
        // In this pass only the estimate is used. Tracks that report 0 are neither counted nor
        // added to the total.
        songLoader->fuenteComprimidaDesdeCabecita (*session, t, &estimate, disk);
        if (estimate > 0) { ++counted; total += estimate; }
    }
    // Separates a plan that was prepared before from one in which no track can be prepared.
    if (counted == 0)
        return refuse (alreadyArmed > 0 ? "ya estaba armada (" + juce::String (alreadyArmed) + " pistas)" : juce::String ("ninguna pista se promueve desde su cabecita"));
    // All or nothing: 20 tracks of 3 MiB make 60 and are built, 22 make 66 and none is. Stopping
    // halfway would leave the song partly prepared.
    if (total > kArmAheadLimitBytes)
        return refuse ("tope | MB=" + juce::String ((double) total / 1048576.0, 1) + " > " + juce::String (64.0, 1) + " | pistas=" + juce::String (counted));

    int built = 0;
    juce::int64 held = 0;
    for (auto& t : session->tracks)
    {
        if (! eligible (t)) continue;
        auto source = songLoader->fuenteComprimidaDesdeCabecita (*session, t, nullptr, disk);
        // A track whose source can't be made is skipped and keeps its place in the session without
        // one.
        if (source == nullptr) continue;
        ++built;
        held += source->bytesDeAnillos();
        // Real use is the rings plus two bytes for each sample held in the regions, so 480000
        // samples add 960000 bytes. It is logged next to the estimate for comparison.
        for (const auto& region : source->getRegiones())
            held += (juce::int64) region.muestras.size() * 2;
        // Moved last, because the sums above still read from the source.
        t.promotedSource = std::move (source);
    }
    sendDebugMessage ("[TRANSITION] TRN-15 siguiente armada al empezar la cuenta | song=" + id8 (songId) + " | pistas=" + juce::String (built) + "/"
                      + juce::String ((int) session->tracks.size()) + " | MB=" + juce::String ((double) held / 1048576.0, 1) + " (previstos "
                      + juce::String ((double) total / 1048576.0, 1) + ") | ms=" + juce::String (nowMs() - t0, 1));
}

// Resets the promoted sources of the parked session and nothing else, so its tracks can qualify
// again when the song is next scheduled. Without a session, or with nothing prepared, it does
// nothing and logs nothing.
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
    // Runs the message thread's side of the change. In one call it either fires a waiting plan, or
    // rescues a start that nobody made and cleans up after B has started.
    JUCE_ASSERT_MESSAGE_THREAD
    // The plan's end is a time on A's transport: its read position over the session rate.
    const double session = sessionSampleRate.load();
    // A rate of 0 gives position 0 instead of a division by zero.
    const double position = session > 0 ? (double) masterTransport.getNextReadPosition() / session : 0.0;
    if (transitionSongId.isNotEmpty() && masterTransport.isPlaying() && ! transitionInProgress
        && (transitionStartImmediately || position >= transitionEndTime - kFiringMarginSec))
    {
        // Firing ends this tick, so the clean-up of a start made inside it waits for the next one.
        fireOverlapTransition (position);
        return;
    }
    // B waits for a count that is no longer there (it ended between the firing and its flag):
    // started here rather than never.
    if (routerFlags.nextSongArmed.load() && ! routerFlags.overlayStartsNextSong.load() && ! counts->source().active.load()
        && ! counts->source().tailRinging.load() && routerFlags.nextSongArmed.exchange (false))
    {
        // The exchange that closes the condition has already taken the armed flag, so a later tick
        // can't start B again. startIncomingSong raises overlapStarted, and the clean-up just
        // below follows in this same tick.
        startIncomingSong();
        sendDebugMessage ("[TRANSITION] TRN-12: la cuenta ya habia terminado -> B arranca desde el tick");
    }
    // Taking the flag makes the clean-up run once for each start, whichever thread made it.
    if (routerFlags.overlapStarted.exchange (false))
    {
        routerFlags.musicRunning = false;
        transitionInProgress = false;
        transitionFired = false;
        // Firing zeroes both times, so a value of 0 means that stage was not reached and the
        // interval is left out of the log.
        const double flagSet = overlapFlagSetMs, ciEnd = routerFlags.overlapStartedAtMs.load();
        sendDebugMessage ("[TRANSITION] overlap auto-start DONE -> Song B transport running"
                          + (flagSet > 0 && ciEnd > 0 ? " | flag->countEnd=" + juce::String (ciEnd - flagSet, 1) + "ms" : juce::String()));
        dumpOverlapAudioState ("at-start(Phase3)");
        // Asks for a second dump a second later, to show whether B's buses and tracks still agree
        // once it has been running.
        postStartDumpAtMs = nowMs() + 1000.0;
        // The count has handed over, so its flags go down and what is left of it is cancelled.
        counts->countSoundingFlag() = false;
        counts->standaloneActiveFlag() = false;
        counts->source().cancelCountIn();
        // Comes after B has started, so the guide gets its song data without being moved back to
        // the start.
        applyDeferredCueSetup();
        // Brings up the music that firing had silenced. A fade time of zero or less means full
        // level at once.
        if (overlapFadeCopy && musicFader != nullptr)
            musicFader->postEngineRequest (1.0f, overlapFadeSecCopy > 0 ? (float) overlapFadeSecCopy : 0.0f);
        juce::Logger::writeToLog ("AudioEngine: Overlap cleanup complete (sample-accurate start)");
        const double cbEnter = overlapCbEnterMs.load(), transStart = overlapTransStartMs.load();
        // The callback times are written only by the audio-thread start, so a start from the
        // message thread leaves them 0 and prints no breakdown. The three parts add up to the
        // total.
        if (flagSet > 0 && ciEnd > 0 && cbEnter > 0 && transStart > 0)
            sendDebugMessage ("[TRANSITION] overlap-diag flagSet->ciEnd=" + juce::String (ciEnd - flagSet, 1) + "ms | ciEnd->cbEnter="
                              + juce::String (cbEnter - ciEnd, 1) + "ms | cbEnter->transStart=" + juce::String (transStart - cbEnter, 1)
                              + "ms | total(flagSet->transStart)=" + juce::String (transStart - flagSet, 1) + "ms");
    }
    else if (postStartDumpAtMs > 0 && nowMs() >= postStartDumpAtMs)
    {
        // Cleared before the dump, so each start gets a single delayed one.
        postStartDumpAtMs = 0;
        dumpOverlapAudioState ("t+1s");
    }
}

// Makes B the loaded song while the count still sounds, then settles who starts it: this method at
// once, or the count when it ends. position is A's transport time at the tick and serves to judge
// lateness.
void AudioEngine::fireOverlapTransition (double position)
{
    const double t0 = nowMs();
    // The plan is copied because the members are cleared next.
    const auto id = transitionSongId;
    const double startAt = transitionStartPosition, endTime = transitionEndTime;
    const bool now = transitionStartImmediately;
    overlapFadeCopy = transitionFadeIn;
    overlapFadeSecCopy = transitionFadeDuration;
    // Cleared before activation, so neither success nor failure can fire the same plan again.
    transitionSongId.clear();
    transitionStartImmediately = false;
    transitionFired = true;
    transitionInProgress = true;
    // Takes the music down over 20 ms instead of cutting it, as B is to fade in from silence.
    if (overlapFadeCopy && musicFader != nullptr)
        musicFader->postEngineRequest (0.0f, 0.02f);
    // Times left from an earlier change would give false intervals in the clean-up log.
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
    // B could not be activated, so the count must not go on towards a start that won't come: the
    // overlay's claim, the count flags and the three overlays are all withdrawn.
    if (! activated)
    {
        transitionInProgress = false;
        transitionFired = false;
        routerFlags.overlayStartsNextSong.exchange (false);
        // The single | is deliberate: both exchanges have to run. With || a set first flag would
        // skip the second, which would then stay raised.
        if (counts->standaloneActiveFlag().exchange (false) | counts->countSoundingFlag().exchange (false))
            counts->source().cancelCountIn();
        counts->source().regionVoiceActive = false;
        counts->source().tailRinging = false;
        countOverlay.stop();
        countOverlayClick.stop();
        countOverlayGuide.stop();
        sendDebugMessage ("[TRANSITION] GUARD Phase 1 ABORT -- activatePreloaded fallo (preload desincronizado, condicion del bug de stems colados). "
                          "Cuenta/overlays cancelados, sin auto-start huerfano. B carga por el camino normal.");
        return;
    }
    // Sets the gain to zero without a ramp, so B enters silent even if the 20 ms ramp has not
    // finished.
    if (overlapFadeCopy && musicFader != nullptr)
        musicFader->postEngineRequest (0.0f, 0.0f);
    if (now)
    {
        startIncomingSong();
        sendDebugMessage ("[TRANSITION] F4 region-as-count: B transport started immediately at trigger | song=" + id + " | pos=" + juce::String (startAt, 2) + "s");
    }
    else
    {
        // Something is still sounding that can hand over to B, so B is only armed. If none of the
        // three holds, the count ended during activation and B has to be started here.
        if (counts->countSoundingFlag().load() || counts->standaloneActiveFlag().load() || routerFlags.overlayStartsNextSong.load())
        {
            // Stamped before the flag is raised, since the audio thread may act on the flag at
            // once.
            overlapFlagSetMs = nowMs();
            routerFlags.nextSongArmed.exchange (true);
        }
        else
        {
            startIncomingSong();
            sendDebugMessage ("[TRANSITION] TRN-12: la cuenta ya habia terminado al pre-activar -> B arranca ya | song=" + id + " | pos="
                              + juce::String (startAt, 2) + "s");
        }
        // When A was due to end, on the wall clock: fired at 179.65 s with the end at 180.0, it is
        // 350 ms after t0. An activation that takes 400 ms is then 50 ms late and gets reported;
        // up to 20 ms is let pass.
        const double due = t0 + (endTime - position) * 1000.0;
        if (nowMs() - due > 20.0)
            avisarTransicionTarde (id, nowMs() - due);
    }
    juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: Overlap pre-activated \xe2\x86\x92 ") + id + " (auto-start pending, margin="
                              + juce::String (kFiringMarginSec) + "s, phase1=" + juce::String (t2 - t1, 1) + "ms)");
    // Overrun is the part of the activation beyond the margin: 450 ms shows 50.0, and anything
    // shorter than 400 shows 0.0.
    sendDebugMessage ("[TRANSITION] Phase 1 took " + juce::String (t2 - t1, 1) + "ms | margin=400ms | overrun="
                      + juce::String (juce::jmax (0.0, (t2 - t1) - 400.0), 1) + "ms");
}

void AudioEngine::startIncomingSong()
{
    // The message thread's own start of B: the same as the router's, never its audio-thread hook.
    // A setup held for the hand-off is taken here, before the transport runs.
    if (deferredCues.adoptOnMessageThread (metronome, cueGuide))
        sendDebugMessage ("[TRANSITION] deferred metronome applied before the message thread starts B | bpm=" + juce::String (deferredCues.bpm, 1));
    // The followers' flags go up before the transport runs, so B's first block already finds them
    // set.
    transport->followersRunningFlag() = true;
    transport->followersAudibleFlag() = true;
    masterTransport.start();
    transportState = 2;
    // Reports the start through the same flag the tick polls, so this path gets the same clean-up
    // as the audio-thread one.
    routerFlags.overlapStarted.exchange (true);
}

void AudioEngine::onOverlapAutoStart() noexcept
{
    // Audio thread, on the block where the count hands over: B, its click and its guide start here,
    // the click and the guide on B's beat map when it was held back for this sample.
    overlapCbEnterMs.store (nowMs());
    corvantix::diag::EventoDeDiag report;
    // The report is queued instead of logged directly, which keeps message-thread logging out of
    // the audio callback.
    if (deferredCues.adoptOnAudioThread (metronome, cueGuide, report))
        diagQueue.push (report);
    transport->followersAudibleFlag() = true;
    masterTransport.start();
    transportState = 2;
    // Together with the entry time stored first, this shows how long the start itself took inside
    // the callback.
    overlapTransStartMs.store (nowMs());
    logDesdeHiloDeAudio ("AudioEngine: Overlap auto-start fired from audio thread (sample-accurate, metronome synced)");
}

// Completes the click and guide setup that was held back while A's count was sounding. Both the
// clean-up and a cancel call it; the exchange on pending lets the first call do the work and makes
// later ones return.
void AudioEngine::applyDeferredCueSetup()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! std::exchange (deferredCues.pending, false))
        return;
    const double start = deferredCues.startSeconds;
    // The audio thread never took the setup (a pause or a cancel abandoned the change): here.
    if (deferredCues.metronomePending.load())
    {
        sendDebugMessage ("[TRANSITION] deferred metronome FIRING (message thread, FALLBACK path) | bpm=" + juce::String (deferredCues.bpm, 1)
                          + " | beatmap=" + juce::String (deferredCues.beatmap.isArray() ? deferredCues.beatmap.size() : 0));
        if (deferredCues.adoptOnMessageThread (metronome, cueGuide))
            juce::Logger::writeToLog ("AudioEngine: Deferred metronome applied from message thread (fallback)");
    }
    deferredCues.adoptGuideLeftOver (cueGuide);
    // Released only after the click and the guide have both had their chance to adopt what was
    // prepared.
    deferredCues.freePrepared();

    const auto& ts = deferredCues.timeSignature;
    // A metre is used only if it has two positive numbers: [6, 8] is applied, while [0, 4] or a
    // missing value leaves the current metre in force.
    if (ts.isArray() && ts.size() > 1 && corvantix::json::toInt (ts[0]) > 0 && corvantix::json::toInt (ts[1]) > 0)
        setTimeSignature (corvantix::json::toInt (ts[0]), corvantix::json::toInt (ts[1]));
    // The guide's song: sections, the tempo they were written in (its position rescaled to the
    // tempo that plays) and the metre. Once B runs the guide is where the hand-off started it;
    // only a stopped transport puts it back at B's start.
    cueGuide.setTimeSignatureMap ({});
    cueGuide.setSections (juce::JSON::toString (deferredCues.sections, false, 15));
    // Reads the engine's metre members, so the song's own signature has to be applied first.
    cueGuide.setSongTiming (deferredCues.bpm, metreNumerator, metreDenominator);
    // The timing above uses the tempo the song was written in, this one the tempo that plays: a
    // song written at 120 and played at 100 passes 120 there and 100 here. Without a playing tempo
    // the written one serves for both.
    cueGuide.setBpm (currentBpm > 0 ? currentBpm : deferredCues.bpm);
    // Moving a running click or guide back to B's start would put them out of step with the music.
    if (! masterTransport.isPlaying())
    {
        metronome.seekToTime (start, false, false);
        cueGuide.requestReposition (start);
    }
    // Drops the held JSON values now that they have been handed on.
    deferredCues.beatmap = deferredCues.sections = deferredCues.timeSignature = juce::var();
    juce::Logger::writeToLog ("AudioEngine: Deferred cue setup applied");
}

void AudioEngine::avisarTransicionTarde (const juce::String& songId, double lateMs)
{
    // Rounded to whole milliseconds and never negative: 49.6 is reported as 50.
    const int ms = (int) std::llround (juce::jmax (lateMs, 0.0));
    sendDebugMessage ("[TRANSITION] TRANSICION_TARDE | song=" + songId + " | ms=" + juce::String (ms));
    // The same figure goes to the page as a message, so the delay is known outside the log too.
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "TRANSICION_TARDE");
    o->setProperty ("songId", songId);
    o->setProperty ("ms", ms);
    emit (juce::var (o));
}

// Writes the positions of the master, the buses and the tracks on one line, so a bus or track out
// of step with the master after a change can be spotted.
void AudioEngine::dumpOverlapAudioState (const juce::String& label)
{
    // The fallback rate only keeps the divisions valid while no session rate is set; the seconds
    // printed then rest on that assumed rate.
    const double rate = sessionSampleRate.load() > 0 ? sessionSampleRate.load() : 44100.0;
    juce::String buses, trackList;
    // Buses with no mixer inputs are left out, since they have nothing to compare.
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
