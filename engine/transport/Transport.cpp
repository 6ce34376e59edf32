// Play, pause, resume, stop and seek: the master transport, the count before the music and the
// click that follows it, all moved on the message thread; the count hands over on the audio thread.
#include "engine/AudioEngine.h"

#include "core/song/CountInSchedule.h"
#include "platform/json/MessageNumbers.h"
#include "engine/output/CountInCompletion.h"

#include <cmath>
#include <optional>

AudioEngine::PlayRequest AudioEngine::PlayRequest::fromMessage (const juce::var& m)
{
    PlayRequest r;
    auto num = [&m] (const char* k, double d) { return corvantix::json::numberOr (m, k, d); };
    auto integer = [&m] (const char* k, int d) { return corvantix::json::integerOr (m, k, d); };
    auto flag = [&m] (const char* k) { return corvantix::json::flagOr (m, k, false); };
    r.fromStart = flag ("fromStart");
    r.forceCountIn = flag ("forceCountIn");
    r.startPosition = num ("startPosition", -1.0);
    r.sectionKey = m.getProperty ("sectionKey", "").toString();
    r.sectionPreRoll = flag ("sectionPreRoll");
    r.countInBpm = num ("countInBpm", -1.0);
    r.countInNumerator = integer ("countInNumerator", -1);
    r.countInDenominator = integer ("countInDenominator", -1);
    r.countInTruncateSec = num ("countInTruncateSec", -1.0);
    r.countTempoPropio = flag ("countTempoPropio");
    r.countInStartOffsetSec = num ("countInStartOffsetSec", -1.0);
    r.countInBars = integer ("countInBars", 2);
    return r;
}

void AudioEngine::buildCountAndJumps()
{
    countInSource.handoff = &countInHandoff;
    countInSource.cueSamples = &countVoices;
    countInSource.logSink = [this] (const juce::String& t) { if (! isAudioThread()) sendDebugMessage (t); };
    countInSource.diagSink = [this] (const corvantix::diag::EventoDeDiag& e) { diagSegunElHilo (e); };
    router.registerDirectSource ("countIn", &countInSource);

    CountInCompletionContext ctx;
    ctx.transport = &masterTransport;
    ctx.flags = &routerFlags;
    ctx.handoff = &countInHandoff;
    ctx.count = &countInSource;
    ctx.countInRunning = &countingIn;
    ctx.transportState = &transportState;
    ctx.sessionSampleRate = &sessionSampleRate;
    ctx.deviceSampleRate = &deviceSampleRate;
    ctx.report = [this] (const corvantix::audio::DiagDelRouter& d) { routerDiagQueue.push (d); };
    // The router pulls the click from the hand-off sample on, so it starts with the music. A
    // standalone count suspends what its end starts with a counter, never by swapping the
    // function the audio thread may be calling.
    auto complete = makeCountInCompletionHandler (std::move (ctx));
    countInHandoff.onCountInComplete = [this, complete] (int offset) noexcept
    {
        if (landCountJump())
            return;
        if (handoffSuspensions.load() > 0)
        {
            countingIn = false;
            return;
        }
        complete (offset);
        // the indications the count's prelude already spoke are skipped once by the guide
        MarcadoresASuprimir played;
        if (countInSource.tryTakeMarkers (played) && played.count > 0)
            cueGuide.trySuppressMarkers (played);
    };
    // The router cuts a jump's count short (a click on the waveform) and the music lands at once.
    router.musicStartHook = [this] { landCountJump(); };

    metronome.playingFlag = &followersAudible;
    metronome.countingInFlag = &countingIn;
    metronome.diagSink = [this] (const corvantix::diag::EventoDeDiag& e) { diagSegunElHilo (e); };
    metronome.logLine = [this] (const juce::String& t) { if (! isAudioThread()) sendDebugMessage (t); };
    metronome.musicClock = [this] { return loopRegion->getNextReadPosition(); };

    transportJumps = std::make_unique<TransportJumps> (loopRegion.get(), &metronome, [this] (const juce::String& t) { sendDebugMessage (t); });
    loopRegion->onSeek = [this] (juce::int64 p, double f, LoopRegionSource::SeekKind k)
    {
        transportJumps->onSeek (p, f, k);
        if (k == LoopRegionSource::SeekKind::BoundaryJump)
        {
            countJumpAtBoundary (p);
            boundaryMuteAtJump (p, f);
        }
        if (f > 0)
            cueGuide.alSaltarEnElAudio (transportJumps->mapping().songTimeOf (p, f), k != LoopRegionSource::SeekKind::LoopWrap);
    };
    loopRegion->onPreJumpFade = [this] (double secondsLeft) { preJumpFade (secondsLeft); };
    buildClickSections();
}

void AudioEngine::setCountVoices (CountVoiceTable voices)
{
    countVoices.swap (voices);   // the count copies what it speaks when it starts
}

void AudioEngine::setSongTiming (double current, double original, int numerator, int denominator)
{
    currentBpm = current;
    originalBpm = original;
    metronome.setOriginalBpm (original);
    metronome.setBpm (current);
    cueGuide.setSongTiming (original, numerator, denominator);
    cueGuide.setBpm (current);
    setTimeSignature (numerator > 0 ? numerator : 4, denominator > 0 ? denominator : 4);
    tempoRatio = (currentBpm > 0 && originalBpm > 0) ? currentBpm / originalBpm : 1.0;
    transportJumps->setMapping (tempoRatio, stretchDelaySec, sessionSampleRate.load());
}

juce::int64 AudioEngine::sourceSampleOf (double t) const
{
    // a position given to the transport is in device samples: the resampler turns it into session ones
    return TempoMapping { tempoRatio, stretchDelaySec }.toSourceSample (t, deviceSampleRate.load());
}

double AudioEngine::musicSongTime() const
{
    // the transport reads back the position of the chain below the resampler: session samples
    const double s = sessionSampleRate.load();
    if (! (s > 0))
        return -1.0;
    const double r = tempoRatio > 0 ? tempoRatio : 1.0;
    return std::max ((double) masterTransport.getNextReadPosition() / s - stretchDelaySec, 0.0) * r;
}

void AudioEngine::prepareCountParameters (double bpm, int numerator, int denominator, int bars)
{
    const double device = deviceSampleRate.load();
    const double clickRate = metronome.getSampleRate() > 0 ? metronome.getSampleRate() : sessionSampleRate.load();
    countInSource.bars = corvantix::state::normalizarLargoDeCuenta (bars);
    countInSource.bpm = bpm;
    countInSource.outputRate = device;
    countInSource.sourceRate = clickRate > 0 ? clickRate : device;
    countInSource.speedRatio = device > 0 ? countInSource.sourceRate / device : 1.0;
    countInSource.numerator = numerator;
    countInSource.denominator = denominator;
    const juce::AudioBuffer<float>* high = nullptr;
    const juce::AudioBuffer<float>* low = nullptr;
    if (metronome.getBuffersForSound (metronome.getSound(), high, low))
    {
        countInSource.highClick = high;
        countInSource.lowClick = low;
    }
}

void AudioEngine::play (const PlayRequest& r)
{
    if (clickSections->isActive())
        playDuringClickSection = true;   // the song goes on past the section that would end it
    if (! (sessionReady || songLoaded.load()))
    {
        juce::Logger::writeToLog ("AudioEngine: Cannot play - session not ready (isSessionReady=false, tracks="
                                  + juce::String ((int) tracks.size()) + ")");
        sendDebugMessage ("Cannot play: session not ready");
        return;
    }
    // A full reset left the click's own stage silent though it reads unmuted: the next start gives
    // it its level back at once, or the band would play without a click.
    if (std::exchange (clicCalladoPorElReinicio, false))
    {
        GainRamps ramps;
        ramps.directRampSec = 0.0f;
        updateGains (ramps);
    }
    const bool countReady = ! countVoices.empty();
    countInIntent = (r.fromStart ? (r.sectionPreRoll || r.forceCountIn || countInEnabled) : r.sectionPreRoll) && countReady;

    if (masterTransport.isPlaying() || transportState.load() == 1)
    {
        if (! (r.forceCountIn || r.startPosition >= 0))
        {
            juce::Logger::writeToLog ("AudioEngine: Already playing or counting in");
            return;
        }
        juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: Transition play \xe2\x80\x94 force-stopping stale state"));
        stopInsideRestart = true;
        stop();
        stopInsideRestart = false;
    }
    pendingStartSec = r.startPosition;
    metronome.outputPerSourceSample = sessionSampleRate.load() > 0 ? deviceSampleRate.load() / sessionSampleRate.load() : 1.0;
    sendDebugMessage ("[PLAY] pos=" + juce::String (r.startPosition, 3) + " | bpm=" + juce::String (currentBpm, 1)
                      + " | fromStart=" + (r.fromStart ? "y" : "n") + " | preRoll=" + (r.sectionPreRoll ? "y" : "n")
                      + " | section=\"" + r.sectionKey + "\"");
    sendDebugMessage ("[PLAY-METRO-STATE] metronomePos=" + juce::String (metronome.getNextReadPosition())
                      + " | masterTransportPos=" + juce::String (sessionSampleRate.load() > 0 ? (double) masterTransport.getNextReadPosition() / sessionSampleRate.load() : 0.0, 3) + "s");

    // A jump click armed for this song starts with a forced count-in from the top.
    std::optional<ClicDelSalto> jumpClick;
    if (r.fromStart && r.forceCountIn && clicDelSaltoArmado)
    {
        if (clicDelSalto.songId == activeSongId)
            jumpClick = std::move (clicDelSalto);
        clicDelSalto = {};
        clicDelSaltoArmado = false;
    }

    if (r.fromStart && (r.forceCountIn || countInEnabled) && countReady)
    {
        startCountInBranch (r, false);
        if (jumpClick.has_value() && transportState.load() == 1)
        {
            arrancarClicDelSalto (*jumpClick, "play");
            clickSections->markSounding();
            clickSections->transportPlayed ("play (clic del salto)");
        }
    }
    else if (r.sectionPreRoll && countReady)
        startCountInBranch (r, true);
    else
        startPlain (r);
}

void AudioEngine::startCountInBranch (const PlayRequest& r, bool preRoll)
{
    juce::String key = r.sectionKey.isNotEmpty() && countVoices.count (r.sectionKey) > 0 ? r.sectionKey : juce::String ("1");
    const double start = std::max (pendingStartSec, 0.0);
    if (! preRoll || pendingStartSec >= 0)
    {
        // no stretch delay here: the count ends where the music begins
        masterTransport.setNextReadPosition (TempoMapping { tempoRatio, 0.0 }.toSourceSample (start, deviceSampleRate.load()));
        if (! followersRunning)
            metronome.pendingSeekTime = -1.0;
        metronome.seekToTime (start, false, false);
    }
    pendingStartSec = -1.0;
    cueGuide.requestReposition (start);
    routerFlags.musicRunning = false;   // this count leads into music that has not started

    const double bpm = r.countInBpm > 0 ? r.countInBpm : currentBpm;
    const int num = r.countInNumerator > 0 ? r.countInNumerator : metreNumerator;
    const int den = r.countInDenominator > 0 ? r.countInDenominator : metreDenominator;
    prepareCountParameters (bpm, num, den, preRoll ? 2 : r.countInBars);
    countInIntent = true;
    followersRunning = true;
    countingIn = true;
    followersAudible = true;
    transportState = 1;
    const double device = deviceSampleRate.load();
    if (preRoll)
    {
        countInSource.startCountInPreRoll (key);
        sendDebugMessage ("[PRE-ROLL] section=\"" + r.sectionKey + "\" | pos=" + juce::String (r.startPosition, 3) + " | beats="
                          + juce::String ((int) countInSource.getBeats().size()) + " | dur="
                          + juce::String (device > 0 ? (double) countInSource.totalSamples.load() / device : 0.0, 3) + "s");
        juce::Logger::writeToLog ("AudioEngine: Section pre-roll started for: " + key);
        return;
    }
    countInSource.startCountIn (key, true, nullptr, std::max (r.countInStartOffsetSec, 0.0));
    sendDebugMessage ("[COUNT-IN] section=\"" + r.sectionKey + "\" | beats=" + juce::String ((int) countInSource.getBeats().size())
                      + " | dur=" + juce::String (device > 0 ? (double) countInSource.totalSamples.load() / device : 0.0, 3) + "s");
    const auto fullTotal = countInSource.totalSamples.load();   // where the whole count would land
    if (r.countInTruncateSec > 0)
    {
        countInSource.truncateTotalToSeconds (r.countInTruncateSec);
        sendDebugMessage (juce::String::fromUTF8 ("[COUNT-IN] C2 frente sint\xc3\xa9tico: truncado a ") + juce::String (r.countInTruncateSec, 3)
                          + juce::String::fromUTF8 ("s (handoff \xe2\x86\x92 regi\xc3\xb3n)"));
    }
    countFrontToRegion = r.countTempoPropio && r.countInTruncateSec > 0;
    if (countFrontToRegion)
    {
        // The synthetic front hands over to the song's own counting audio; the rest of the count
        // goes on over the music from the hand-off.
        routerFlags.countContinuesRequest = true;
        lastOwnTempoCount = { r.countInBpm, r.countInNumerator, r.countInDenominator, r.countInTruncateSec, r.sectionKey,
                              corvantix::state::normalizarLargoDeCuenta (r.countInBars) };
        const double ratio = tempoRatio > 0 ? tempoRatio : 1.0;
        const double landingSec = device > 0 ? (double) fullTotal / device : 0.0;
        countRegionStartSec = start - std::max (r.countInStartOffsetSec - r.countInTruncateSec, 0.0) * ratio;
        countRegionEndSec = countRegionStartSec + std::max ((landingSec - r.countInTruncateSec) * ratio, 0.0);
    }
    juce::Logger::writeToLog ("AudioEngine: Count-in started for section: " + key);
}

void AudioEngine::startPlain (const PlayRequest& r)
{
    const double start = std::max (pendingStartSec, 0.0);
    masterTransport.setNextReadPosition (sourceSampleOf (start));
    if (! followersRunning)
        metronome.pendingSeekTime = -1.0;
    metronome.seekToTime (start, false, false);
    cueGuide.requestReposition (start);
    pendingStartSec = -1.0;
    followersRunning = true;
    followersAudible = true;
    fundirLaEntradaDeLaMusica();
    masterTransport.start();
    transportState = 2;
    if (r.countTempoPropio && r.countInDenominator > 0 && r.countInNumerator > 0 && r.countInBpm > 0 && hasCountVoices())
        startOwnTempoCountOverMusic (r, start);
    const bool playing = masterTransport.isPlaying();
    clickSections->transportPlayed ("play");
    juce::Logger::writeToLog ("AudioEngine: Play command executed. Is playing: " + juce::String (playing ? "true" : "false"));
    sendDebugMessage ("Play command executed. Is playing: " + juce::String (playing ? "true" : "false"));
}

void AudioEngine::fundirLaEntradaDeLaMusica()
{
    // A start from silence opens over 5 ms so the first sample does not click; a user fade-in
    // still pending is finished first so it cannot hold the start down.
    if (musicFader == nullptr)
        return;
    // Under a running click section the music waits at silence; the section's end brings it back.
    if (clickSections->isActive())
    {
        clickSections->markSounding();
        return;
    }
    musicFader->postUserSettle();
    musicFader->postEngineRequest (0.0f, 0.0f);
    musicFader->postEngineRequest (1.0f, 0.005f);
}

void AudioEngine::startOwnTempoCountOverMusic (const PlayRequest& r, double start)
{
    StandaloneCountRequest count;
    count.bpm = r.countInBpm;
    count.numerator = r.countInNumerator;
    count.denominator = r.countInDenominator;
    count.sectionKey = r.sectionKey;
    count.bars = r.countInBars;
    // The count keeps its hand-off (the music already runs, so it only confirms it) and its own flag.
    startCountInStandalone (count, false, true, std::max (r.countInStartOffsetSec, 0.0));
    lastOwnTempoCount = { r.countInBpm, r.countInNumerator, r.countInDenominator, r.countInTruncateSec, r.sectionKey,
                          corvantix::state::normalizarLargoDeCuenta (r.countInBars) };
    routerFlags.countOverMusic = true;
    countInIntent = false;
    standaloneCountActive = true;
    countOverAudioActive = true;
    if (r.countInTruncateSec > 0)
    {
        const double ratio = tempoRatio > 0 ? tempoRatio : 1.0;
        countRegionStartSec = start - std::max (r.countInStartOffsetSec, 0.0) * ratio;
        countRegionEndSec = countRegionStartSec + ratio * r.countInTruncateSec;
        countInSource.truncateTotalToSeconds (r.countInTruncateSec);
    }
    countInSource.setCountInLoopRemaining (0);
    juce::Logger::writeToLog ("AudioEngine: cuenta con tempo propio sobre el audio | bpm=" + juce::String (r.countInBpm, 2) + " | "
                              + juce::String (r.countInNumerator) + "/" + juce::String (r.countInDenominator) + " | trunc="
                              + juce::String (r.countInTruncateSec, 3) + "s");
}

void AudioEngine::endCountState()
{
    const bool ownCount = standaloneCountActive.exchange (false) | countOverAudioActive.exchange (false);
    countFrontToRegion = false;
    routerFlags.countContinuesRequest = false;
    routerFlags.countOverMusic = false;
    routerFlags.musicRunning = false;
    countRegionStartSec = countRegionEndSec = -1.0;
    clearCountJumpState();
    if (transportState.load() == 1 || ownCount || countInSource.active.load())
        countInSource.cancelCountIn();
    countInSource.regionVoiceActive = false;
    countInSource.regionVoiceArmed = false;
    transportState = 0;
    countInIntent = false;
    countingIn = false;
}

void AudioEngine::fundirAntesDeDetener()
{
    // Only a song that sounds on a running device is faded; a restart, an export, or a device
    // that renders no block in time stops at once, as it always did.
    if (stopInsideRestart || router.offlineRender.load())
        return;
    if (! (masterTransport.isPlaying() || countInSource.active.load() || followersAudible.load()))
        return;
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isPlaying())
        return;
    const double rate = device->getCurrentSampleRate();
    if (! (rate > 0))
        return;
    constexpr double fadeSec = 0.005;
    const int samples = (int) std::lround (fadeSec * rate);
    // Two blocks and the fade, and room for a callback late on a busy machine.
    const int waitMs = 40 + (int) std::ceil (1000.0 * (samples + 2.0 * device->getCurrentBufferSizeSamples()) / rate);
    router.fadeSongBeforeStop (samples, waitMs);
}

void AudioEngine::stop()
{
    fundirAntesDeDetener();
    desarmarClicDelSalto ("Detener");
    soltarLoArmadoAntes ("detener");
    // A stop inside an overlapping change is the change's own; any other leaves no start armed.
    if (! transitionInProgress)
    {
        routerFlags.nextSongArmed.exchange (false);
        transitionFired = false;
    }
    clickSections->cancel();
    followersRunning = false;
    endCountState();
    pendingStartSec = -1.0;
    masterTransport.stop();
    masterTransport.setNextReadPosition (0);
    followersAudible = false;
    metronome.pendingSeekTime = -1.0;
    metronome.seekToTime (0.0, false, false);
    cueGuide.requestReposition (0.0);
    // Both fades go back to unity so the next start is not left under an old fade-out; the
    // user's own fade survives the stop that a restart performs.
    if (musicFader != nullptr)
    {
        musicFader->postEngineRequest (1.0f, 0.02f);
        if (! stopInsideRestart)
            musicFader->postUserRequest (1.0f, 0.02f);
    }
    router.releaseSongAfterStop();
    juce::Logger::writeToLog ("AudioEngine: Stop called (Position Reset)");
    sendDebugMessage ("Stop called (Position Reset)");
}

juce::String AudioEngine::alcanceDeLosSeguidores()
{
    const double x = musicSongTime();
    const auto a = metronome.alcanzarALaMusica (x);
    return "fuente=" + juce::String (x, 3) + "s | click=" + corvantix::timing::describirAlcanceAlPausar (a, metronome.getSampleRate())
         + " | guia=sin fuente";
}

void AudioEngine::pause()
{
    fundirAntesDeDetener();
    if (transitionInProgress || transitionSongId.isNotEmpty())
    {
        // A pause in the middle of a change abandons it: B stays where it was activated.
        transitionSongId.clear();
        transitionInProgress = transitionFired = false;
        routerFlags.nextSongArmed.exchange (false);
        routerFlags.overlayStartsNextSong.exchange (false);
        countOverlay.stop();
        countOverlayClick.stop();
        countOverlayGuide.stop();
        applyDeferredCueSetup();
        soltarLoArmadoAntes ("pausa a mitad de la cuenta");
    }
    endCountState();
    followersRunning = false;
    const bool wasPlaying = masterTransport.isPlaying();
    masterTransport.stop();
    followersAudible = false;

    pauseCaughtFollowers = false;
    if (! wasPlaying)
        sendDebugMessage ("[PAUSA-SEGUIDORES] sin tocar: la musica no sonaba");
    else if (! (sessionSampleRate.load() > 0))
        sendDebugMessage ("[PAUSA-SEGUIDORES] sin tocar: sin frecuencia de sesion");
    else
    {
        pauseCaughtFollowers = true;
        sendDebugMessage ("[PAUSA-SEGUIDORES] " + alcanceDeLosSeguidores());
    }
    router.releaseSongAfterStop();
    clickSections->markNotSounding();
    clickSections->transportPaused ("pause");
    juce::Logger::writeToLog ("AudioEngine: Pause called (position preserved)");
    sendDebugMessage ("Pause called (position preserved)");
}

void AudioEngine::resume()
{
    if (masterTransport.isPlaying())
        return;
    if (! std::exchange (pauseCaughtFollowers, false))
        sendDebugMessage ("[REANUDAR-SEGUIDORES] sin tocar: la pausa no los alcanzo");
    else if (followersRunning)
        sendDebugMessage ("[REANUDAR-SEGUIDORES] sin tocar: ya andaban");
    else if (! (sessionSampleRate.load() > 0))
        sendDebugMessage ("[REANUDAR-SEGUIDORES] sin tocar: sin frecuencia de sesion");
    else
        sendDebugMessage ("[REANUDAR-SEGUIDORES] " + alcanceDeLosSeguidores());
    followersRunning = true;
    followersAudible = true;
    fundirLaEntradaDeLaMusica();
    masterTransport.start();
    transportState = 2;
    clickSections->transportPlayed ("resume");
    juce::Logger::writeToLog ("AudioEngine: Resume called");
    sendDebugMessage ("Resume called");
}
