// Play, pause, resume, stop and seek: the master transport, the count before the music and the
// click that follows it, all moved on the message thread; the count hands over on the audio thread.
#include "engine/transport/Transport.h"

#include "engine/click/ClickSectionRunner.h"
#include "engine/click/CueAudioSource.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/click/TransportJumps.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/output/MusicTransport.h"
#include "engine/stretch/PracticeStretchSource.h"

#include "core/song/CountInSchedule.h"
#include "platform/json/MessageNumbers.h"

#include <cmath>
#include <optional>
#include <utility>

namespace corvantix::transport
{

Transport::Transport (Needs n) : needs (std::move (n))
{
    heldStartTimer.onLook = [this] { lookAtHeldStart(); };
    landingTimer.onLook = [this] { lookAtLanding(); };
}

PlayRequest PlayRequest::fromMessage (const juce::var& m)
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

juce::int64 Transport::sourceSampleOf (double t) const
{
    // a position given to the transport is in device samples: the resampler turns it into session ones
    return TempoMapping { needs.tempoRatio, needs.stretchDelaySec }.toSourceSample (t, needs.deviceRate.load());
}

double Transport::songLengthSec() const
{
    const double s = needs.sessionRate.load();
    const auto length = needs.master.getProbeLength();
    return s > 0 && length > 0 ? (double) length / s : 0.0;
}

double Transport::landingSongTimeOf (juce::int64 position, bool withStretchDelay) const
{
    const double s = needs.sessionRate.load();
    if (! (s > 0))
        return -1.0;
    const auto landed = needs.resampler != nullptr ? needs.resampler->sourcePositionOf (position) : position;
    return std::max (0.0, TempoMapping { needs.tempoRatio, withStretchDelay ? needs.stretchDelaySec : 0.0 }.songTimeOf (landed, s));
}

void Transport::landClickWithTheMusic (double start, juce::int64 position, bool withStretchDelay)
{
    // The music starts on a whole sample of its own rate, up to one before the time asked: the
    // click takes its clock from that sample, as after a seek. From the top both are at zero.
    const double landing = start > 0 ? landingSongTimeOf (position, withStretchDelay) : -1.0;
    if (landing >= 0)
        needs.metronome.seekOntoMusicClock (landing);
    else
        needs.metronome.seekToTime (start, false, false);
}

double Transport::musicSongTime() const
{
    // What is heard, in session samples: the resampler plays behind the chain's read position
    // by what it carries between blocks, part of a sample included.
    const double s = needs.sessionRate.load();
    if (! (s > 0))
        return -1.0;
    const double r = needs.tempoRatio > 0 ? needs.tempoRatio : 1.0;
    const double heard = needs.resampler != nullptr ? needs.resampler->getHeardPosition() : (double) needs.master.getNextReadPosition();
    const double source = heard / s;
    if (! std::isfinite (source) || ! std::isfinite (needs.stretchDelaySec) || ! std::isfinite (r))
        return -1.0;
    return std::max (source - needs.stretchDelaySec, 0.0) * r;
}

void Transport::play (const PlayRequest& r)
{
    if (needs.clickRunner().isActive())
        needs.notePlayDuringClickSection();   // the song goes on past the section that would end it
    if (! (needs.sessionReady || needs.songLoaded.load()))
    {
        juce::Logger::writeToLog ("AudioEngine: Cannot play - session not ready (isSessionReady=false, tracks="
                                  + juce::String ((int) needs.tracks.size()) + ")");
        needs.debug ("Cannot play: session not ready");
        return;
    }
    // A full reset left the click's own stage silent though it reads unmuted: the next start gives
    // it its level back at once, or the band would play without a click.
    needs.giveClickBackAfterReset();
    countInIntent = (r.fromStart ? (r.sectionPreRoll || r.forceCountIn || needs.countInEnabled) : r.sectionPreRoll) && needs.counts.hasCountVoices();

    if (needs.master.isPlaying() || needs.transportState.load() == 1 || isStartHeld())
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
    if (! holdTheStart ([this, r] { playNow (r); }))
        playNow (r);
}

void Transport::playNow (const PlayRequest& r)
{
    const bool countReady = needs.counts.hasCountVoices();
    pendingStartSec = r.startPosition;
    needs.metronome.outputPerSourceSample = needs.sessionRate.load() > 0 ? needs.deviceRate.load() / needs.sessionRate.load() : 1.0;
    needs.debug ("[PLAY] pos=" + juce::String (r.startPosition, 3) + " | bpm=" + juce::String (needs.currentBpm, 1)
                 + " | fromStart=" + (r.fromStart ? "y" : "n") + " | preRoll=" + (r.sectionPreRoll ? "y" : "n")
                 + " | section=\"" + r.sectionKey + "\"");
    needs.debug ("[PLAY-METRO-STATE] metronomePos=" + juce::String (needs.metronome.getNextReadPosition())
                 + " | masterTransportPos=" + juce::String (needs.sessionRate.load() > 0 ? (double) needs.master.getNextReadPosition() / needs.sessionRate.load() : 0.0, 3) + "s");

    // A jump click armed for this song starts with a forced count-in from the top.
    std::function<void()> jumpClick;
    if (r.fromStart && r.forceCountIn)
        jumpClick = needs.takeJumpClick();

    if (r.fromStart && (r.forceCountIn || needs.countInEnabled) && countReady)
    {
        startCountInBranch (r, false);
        if (jumpClick != nullptr && needs.transportState.load() == 1)
        {
            jumpClick();
            needs.clickRunner().markSounding();
            needs.clickRunner().transportPlayed ("play (clic del salto)");
        }
    }
    else if (r.sectionPreRoll && countReady)
        startCountInBranch (r, true);
    else
        startPlain (r);
}

void Transport::startCountInBranch (const PlayRequest& r, bool preRoll)
{
    // A count-in from the top with no section named counts into the song's first section.
    const juce::String section = preRoll || r.sectionKey.isNotEmpty() ? r.sectionKey : needs.guide.firstSongSectionName();
    juce::String key = preRoll ? (r.sectionKey.isNotEmpty() && needs.counts.voices().count (r.sectionKey) > 0 ? r.sectionKey : juce::String())
                               : needs.counts.countVoiceKeyFor (section);
    if (key.isEmpty())
        key = "1";
    const double start = std::max (pendingStartSec, 0.0);
    if (! preRoll || pendingStartSec >= 0)
    {
        // no stretch delay here: the count ends where the music begins
        const auto target = TempoMapping { needs.tempoRatio, 0.0 }.toSourceSample (start, needs.deviceRate.load());
        needs.master.setNextReadPosition (target);
        if (! followersRunning)
            needs.metronome.pendingSeekTime = -1.0;
        landClickWithTheMusic (start, target, false);
    }
    pendingStartSec = -1.0;
    needs.guide.requestReposition (start);
    needs.routerFlags.musicRunning = false;   // this count leads into music that has not started
    // On the source a standalone count may still hold: this count's end starts the music.
    needs.counts.finishStandaloneCount();

    const double bpm = r.countInBpm > 0 ? r.countInBpm : needs.currentBpm;
    const int num = r.countInNumerator > 0 ? r.countInNumerator : needs.metreNumerator;
    const int den = r.countInDenominator > 0 ? r.countInDenominator : needs.metreDenominator;
    needs.counts.prepareCountParameters (bpm, num, den, preRoll ? 2 : r.countInBars);
    countInIntent = true;
    followersRunning = true;
    countingIn = true;
    followersAudible = true;
    needs.transportState = 1;
    const double device = needs.deviceRate.load();
    if (preRoll)
    {
        needs.counts.source().startCountInPreRoll (key);
        needs.debug ("[PRE-ROLL] section=\"" + r.sectionKey + "\" | pos=" + juce::String (r.startPosition, 3) + " | beats="
                     + juce::String ((int) needs.counts.source().getBeats().size()) + " | dur="
                     + juce::String (device > 0 ? (double) needs.counts.source().totalSamples.load() / device : 0.0, 3) + "s");
        juce::Logger::writeToLog ("AudioEngine: Section pre-roll started for: " + key);
        return;
    }
    needs.counts.source().startCountIn (key, true, nullptr, std::max (r.countInStartOffsetSec, 0.0));
    needs.debug ("[COUNT-IN] section=\"" + section + "\" | beats=" + juce::String ((int) needs.counts.source().getBeats().size())
                 + " | dur=" + juce::String (device > 0 ? (double) needs.counts.source().totalSamples.load() / device : 0.0, 3) + "s");
    const auto fullTotal = needs.counts.source().totalSamples.load();   // where the whole count would land
    if (r.countInTruncateSec > 0)
    {
        needs.counts.source().truncateTotalToSeconds (r.countInTruncateSec);
        needs.debug (juce::String::fromUTF8 ("[COUNT-IN] C2 frente sint\xc3\xa9tico: truncado a ") + juce::String (r.countInTruncateSec, 3)
                     + juce::String::fromUTF8 ("s (handoff \xe2\x86\x92 regi\xc3\xb3n)"));
    }
    countFrontToRegion = r.countTempoPropio && r.countInTruncateSec > 0;
    if (countFrontToRegion)
    {
        // The synthetic front hands over to the song's own counting audio; the rest of the count
        // goes on over the music from the hand-off.
        needs.routerFlags.countContinuesRequest = true;
        lastOwnTempoCount = { r.countInBpm, r.countInNumerator, r.countInDenominator, r.countInTruncateSec, r.sectionKey,
                              corvantix::state::normalizarLargoDeCuenta (r.countInBars) };
        const double ratio = needs.tempoRatio > 0 ? needs.tempoRatio : 1.0;
        const double landingSec = device > 0 ? (double) fullTotal / device : 0.0;
        needs.counts.region().startSec = start - std::max (r.countInStartOffsetSec - r.countInTruncateSec, 0.0) * ratio;
        needs.counts.region().endSec = needs.counts.region().startSec + std::max ((landingSec - r.countInTruncateSec) * ratio, 0.0);
    }
    juce::Logger::writeToLog ("AudioEngine: Count-in started for section: " + key);
}

void Transport::startPlain (const PlayRequest& r)
{
    const double start = std::max (pendingStartSec, 0.0);
    const auto target = sourceSampleOf (start);
    needs.master.setNextReadPosition (target);
    if (! followersRunning)
        needs.metronome.pendingSeekTime = -1.0;
    landClickWithTheMusic (start, target, true);
    needs.guide.requestReposition (start);
    pendingStartSec = -1.0;
    followersRunning = true;
    if (r.fullFromFirstSample && needs.musicFader != nullptr && ! needs.clickRunner().isActive())
    {
        needs.musicFader->postUserSettle();
        needs.musicFader->postEngineRequest (1.0f, 0.0f);
    }
    else
        fundirLaEntradaDeLaMusica();
    needs.master.startWith (followersAudible);
    needs.transportState = 2;
    if (r.countTempoPropio && r.countInDenominator > 0 && r.countInNumerator > 0 && r.countInBpm > 0 && needs.counts.hasCountVoices())
        startOwnTempoCountOverMusic (r, start);
    const bool playing = needs.master.isPlaying();
    needs.clickRunner().transportPlayed ("play");
    juce::Logger::writeToLog ("AudioEngine: Play command executed. Is playing: " + juce::String (playing ? "true" : "false"));
    needs.debug ("Play command executed. Is playing: " + juce::String (playing ? "true" : "false"));
}

void Transport::fundirLaEntradaDeLaMusica()
{
    // A start from silence opens over 5 ms so the first sample does not click; a user fade-in
    // still pending is finished first so it cannot hold the start down.
    if (needs.musicFader == nullptr)
        return;
    // Under a running click section the music waits at silence; the section's end brings it back.
    if (needs.clickRunner().isActive())
    {
        needs.clickRunner().markSounding();
        return;
    }
    needs.musicFader->postUserSettle();
    needs.musicFader->postEngineRequest (0.0f, 0.0f);
    needs.musicFader->postEngineRequest (1.0f, 0.005f);
}

void Transport::startOwnTempoCountOverMusic (const PlayRequest& r, double start)
{
    StandaloneCountRequest count;
    count.bpm = r.countInBpm;
    count.numerator = r.countInNumerator;
    count.denominator = r.countInDenominator;
    count.sectionKey = r.sectionKey;
    count.bars = r.countInBars;
    // The count keeps its hand-off (the music already runs, so it only confirms it) and its own flag.
    needs.counts.startCountInStandalone (count, false, true, std::max (r.countInStartOffsetSec, 0.0));
    lastOwnTempoCount = { r.countInBpm, r.countInNumerator, r.countInDenominator, r.countInTruncateSec, r.sectionKey,
                          corvantix::state::normalizarLargoDeCuenta (r.countInBars) };
    needs.routerFlags.countOverMusic = true;
    countInIntent = false;
    needs.counts.standaloneActiveFlag() = true;
    needs.counts.overAudioActiveFlag() = true;
    if (r.countInTruncateSec > 0)
    {
        const double ratio = needs.tempoRatio > 0 ? needs.tempoRatio : 1.0;
        needs.counts.region().startSec = start - std::max (r.countInStartOffsetSec, 0.0) * ratio;
        needs.counts.region().endSec = needs.counts.region().startSec + ratio * r.countInTruncateSec;
        needs.counts.source().truncateTotalToSeconds (r.countInTruncateSec);
    }
    needs.counts.source().setCountInLoopRemaining (0);
    juce::Logger::writeToLog ("AudioEngine: cuenta con tempo propio sobre el audio | bpm=" + juce::String (r.countInBpm, 2) + " | "
                              + juce::String (r.countInNumerator) + "/" + juce::String (r.countInDenominator) + " | trunc="
                              + juce::String (r.countInTruncateSec, 3) + "s");
}

void Transport::endCountState()
{
    const bool ownCount = needs.counts.standaloneActiveFlag().exchange (false) | needs.counts.overAudioActiveFlag().exchange (false);
    countFrontToRegion = false;
    needs.counts.region().reEntered = false;
    needs.routerFlags.countContinuesRequest = false;
    needs.routerFlags.countOverMusic = false;
    needs.routerFlags.musicRunning = false;
    needs.counts.region().startSec = needs.counts.region().endSec = -1.0;
    needs.clearCountJumpState();
    if (needs.transportState.load() == 1 || ownCount || needs.counts.source().active.load())
        needs.counts.source().cancelCountIn();
    needs.counts.source().regionVoiceActive = false;
    needs.counts.source().regionVoiceArmed = false;
    needs.transportState = 0;
    countInIntent = false;
    countingIn = false;
}

void Transport::fundirAntesDeDetener()
{
    // Only a song that sounds on a running device is faded; a restart, an export, or a device
    // that renders no block in time stops at once, as it always did.
    if (stopInsideRestart || needs.router.offlineRender.load())
        return;
    if (! (needs.master.isPlaying() || needs.counts.source().active.load() || followersAudible.load()))
        return;
    auto* device = needs.devices.getCurrentAudioDevice();
    if (device == nullptr || ! device->isPlaying())
        return;
    const double rate = device->getCurrentSampleRate();
    if (! (rate > 0))
        return;
    constexpr double fadeSec = 0.005;
    const int samples = (int) std::lround (fadeSec * rate);
    // Two blocks and the fade, and room for a callback late on a busy machine.
    const int waitMs = 40 + (int) std::ceil (1000.0 * (samples + 2.0 * device->getCurrentBufferSizeSamples()) / rate);
    needs.router.fadeSongBeforeStop (samples, waitMs);
}

void Transport::liveTracksStartFromSilence()
{
    // The transport faded them out and no longer pulls them: the next start, wherever it is,
    // begins from silence rather than fading out what they played last.
    for (const auto& [id, t] : needs.tracks)
        if (auto* live = t != nullptr ? dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
            live->startFromSilence();
}

bool Transport::holdTheStart (std::function<void()> start)
{
    // An export's render starts on its own clock: nothing of the device's waits for it.
    if (needs.router.offlineRender.load() || needs.liveTracksHoldTheStart == nullptr || ! needs.liveTracksHoldTheStart())
        return false;
    heldStart = std::move (start);
    heldForSong = needs.songIdentity != nullptr ? needs.songIdentity() : juce::String();
    heldSince = juce::Time::getMillisecondCounterHiRes();
    needs.debug ("[TEMPO-VIVO] arranque en espera: las pistas en vivo siembran donde esta el cabezal");
    heldStartTimer.startTimer (2);
    return true;
}

void Transport::lookAtHeldStart()
{
    if (heldStart == nullptr)
        return heldStartTimer.stopTimer();
    if (needs.songIdentity != nullptr && needs.songIdentity() != heldForSong)
        return dropHeldStart ("otra cancion");
    if (needs.liveTracksHoldTheStart != nullptr && needs.liveTracksHoldTheStart())
        return;
    heldStartTimer.stopTimer();
    needs.debug ("[TEMPO-VIVO] arranque tras " + juce::String (juce::Time::getMillisecondCounterHiRes() - heldSince, 1) + " ms de espera");
    std::exchange (heldStart, nullptr)();
}

void Transport::dropHeldStart (const char* reason)
{
    heldStartTimer.stopTimer();
    if (std::exchange (heldStart, nullptr) != nullptr)
        needs.debug ("[TEMPO-VIVO] arranque en espera cancelado: " + juce::String (reason));
}

void Transport::stop()
{
    landPendingNow();
    dropHeldStart ("detener");
    fundirAntesDeDetener();
    needs.disarmJumpClick ("Detener");
    needs.releaseChangeOnStop();
    needs.clickRunner().cancel();
    followersRunning = false;
    endCountState();
    pendingStartSec = -1.0;
    needs.master.stop();
    liveTracksStartFromSilence();
    needs.master.setNextReadPosition (0);
    followersAudible = false;
    needs.metronome.pendingSeekTime = -1.0;
    needs.metronome.seekToTime (0.0, false, false);
    needs.guide.requestReposition (0.0);
    // Both fades go back to unity so the next start is not left under an old fade-out; the
    // user's own fade survives the stop that a restart performs.
    if (needs.musicFader != nullptr)
    {
        needs.musicFader->postEngineRequest (1.0f, 0.02f);
        if (! stopInsideRestart)
            needs.musicFader->postUserRequest (1.0f, 0.02f);
    }
    needs.router.releaseSongAfterStop();
    juce::Logger::writeToLog ("AudioEngine: Stop called (Position Reset)");
    needs.debug ("Stop called (Position Reset)");
}

juce::String Transport::alcanceDeLosSeguidores()
{
    const double x = musicSongTime();
    const auto a = needs.metronome.alcanzarALaMusica (x);
    // the guide puts the heard song time on its own clock, at its own tempo
    const double guideRate = needs.guide.getSampleRate();
    const auto g = needs.guide.alcanzarALaMusica (x);
    return "fuente=" + juce::String (x, 3) + "s | click=" + corvantix::timing::describirAlcanceAlPausar (a, needs.metronome.getSampleRate())
         + " | guia=" + corvantix::timing::describirAlcanceAlPausar (g, guideRate);
}

void Transport::pause()
{
    landPendingNow();
    dropHeldStart ("pausa");
    fundirAntesDeDetener();
    needs.abandonChangeOnPause();
    endCountState();
    followersRunning = false;
    const bool wasPlaying = needs.master.isPlaying();
    needs.master.stop();
    liveTracksStartFromSilence();
    followersAudible = false;

    pauseCaughtFollowers = false;
    if (! wasPlaying)
        needs.debug ("[PAUSA-SEGUIDORES] sin tocar: la musica no sonaba");
    else if (! (needs.sessionRate.load() > 0))
        needs.debug ("[PAUSA-SEGUIDORES] sin tocar: sin frecuencia de sesion");
    else
    {
        pauseCaughtFollowers = true;
        needs.debug ("[PAUSA-SEGUIDORES] " + alcanceDeLosSeguidores());
    }
    needs.router.releaseSongAfterStop();
    needs.clickRunner().markNotSounding();
    needs.clickRunner().transportPaused ("pause");
    juce::Logger::writeToLog ("AudioEngine: Pause called (position preserved)");
    needs.debug ("Pause called (position preserved)");
}

void Transport::resume()
{
    if (needs.master.isPlaying() || isStartHeld())
        return;
    if (! holdTheStart ([this] { resumeNow(); }))
        resumeNow();
}

void Transport::resumeNow()
{
    needs.stretchSnapshot ("RESUME_PRE");
    if (! std::exchange (pauseCaughtFollowers, false))
        needs.debug ("[REANUDAR-SEGUIDORES] sin tocar: la pausa no los alcanzo");
    else if (followersRunning)
        needs.debug ("[REANUDAR-SEGUIDORES] sin tocar: ya andaban");
    else if (! (needs.sessionRate.load() > 0))
        needs.debug ("[REANUDAR-SEGUIDORES] sin tocar: sin frecuencia de sesion");
    else
        needs.debug ("[REANUDAR-SEGUIDORES] " + alcanceDeLosSeguidores());
    followersRunning = true;
    fundirLaEntradaDeLaMusica();
    needs.master.startWith (followersAudible);   // the click and guide go on in the music's first block
    needs.transportState = 2;
    needs.stretchSnapshot ("RESUME_POST");
    needs.clickRunner().transportPlayed ("resume");
    juce::Logger::writeToLog ("AudioEngine: Resume called");
    needs.debug ("Resume called");
}
} // namespace corvantix::transport
