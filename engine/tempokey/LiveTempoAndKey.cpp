// The live tempo and key the page sets while the transport stands: the click, the guide and
// the stretch stages follow them at the song's moment.
#include "engine/tempokey/TempoKey.h"

#include <cmath>
#include <optional>

namespace corvantix::tempokey
{
void TempoKey::setBpm (double bpm)
{
    if (! (bpm > 0) || needs.transport.isPlaying())
        return;
    if (isPreStretched())
    {
        // The renders carry their tempo: a new one for the click alone would leave the music.
        sendDebugMessage ("AudioEngine: setBpm " + juce::String (bpm) + " ignorado: la cancion suena pre-estirada a " + juce::String (needs.currentBpm, 1));
        return;
    }
    applyBpm (bpm);
}

void TempoKey::applyBpm (double bpm)
{
    if (preStretched)
    {
        liveWaiting.bpm.reset();
        if (const auto semitones = takeWaiting (liveWaiting.semitones))
            applyPitch (*semitones);
        return;
    }
    // The tracks it moves open their files off this thread first and nothing changes until they
    // are here; the change was asked with the transport standing, so it lands even if it plays by then.
    if (openLiveReadersFirst (needs.originalBpm > 0 ? bpm / needs.originalBpm : 1.0, liveSemitones, [this] { applyWaitingLiveChanges(); }))
        return keepLiveChangeWaiting (bpm, std::nullopt);
    liveWaiting.bpm.reset();
    const double moment = needs.songMoment();
    needs.currentBpm = bpm;
    needs.metronome.setBpm (bpm);
    needs.guide.setBpm (bpm);
    const double ratio = needs.originalBpm > 0 ? needs.currentBpm / needs.originalBpm : 1.0;
    sendDebugMessage ("AudioEngine: setBpm " + juce::String (bpm) + " (Orig: " + juce::String (needs.originalBpm) + ") -> Ratio: " + juce::String (ratio));
    needs.tempoRatio = ratio;
    needs.jumps()->setMapping (needs.tempoRatio, needs.stretchDelaySec, needs.sessionRate.load());
    // A loop or boundary jump armed before the change was placed in the old tempo's samples.
    reapplyLoopAndBoundaryForStftChange();
    applyLiveTempoAndKey (moment);   // stores the ratio in every bus's stage
    // A key asked while this tempo waited lands after it, opening its own readers first.
    if (const auto semitones = takeWaiting (liveWaiting.semitones))
        applyPitch (*semitones);
}

void TempoKey::setPitch (float semitones)
{
    if (needs.transport.isPlaying())
        return;
    sendDebugMessage ("AudioEngine: setPitch " + juce::String (semitones));
    applyPitch (std::isfinite (semitones) ? semitones : 0.0f);
}

void TempoKey::applyPitch (float semitones)
{
    if (openLiveReadersFirst (needs.tempoRatio > 0 ? needs.tempoRatio : 1.0, semitones, [this] { applyWaitingLiveChanges(); }))
        return keepLiveChangeWaiting (std::nullopt, semitones);
    liveWaiting.semitones.reset();
    const double moment = needs.songMoment();
    setLiveSemitones (semitones);
    applyLiveTempoAndKey (moment);
    // A tempo asked while this key waited lands after it, opening its own readers first.
    if (const auto bpm = takeWaiting (liveWaiting.bpm))
        applyBpm (*bpm);
}

void TempoKey::keepLiveChangeWaiting (std::optional<double> bpm, std::optional<float> semitones)
{
    if (liveWaiting.songId != needs.activeSongId())
        liveWaiting = { needs.activeSongId(), {}, {} };
    if (bpm)
        liveWaiting.bpm = bpm;
    if (semitones)
        liveWaiting.semitones = semitones;
}

void TempoKey::applyWaitingLiveChanges()
{
    if (const auto bpm = takeWaiting (liveWaiting.bpm))
        return applyBpm (*bpm);   // the key waiting beside it follows the tempo
    if (const auto semitones = takeWaiting (liveWaiting.semitones))
        applyPitch (*semitones);
}
} // namespace corvantix::tempokey
