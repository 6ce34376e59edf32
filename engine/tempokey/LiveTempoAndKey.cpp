// The live tempo and key the page sets while the transport stands: the click, the guide and
// the stretch stages follow them at the song's moment.
#include "engine/tempokey/TempoKey.h"

#include <cmath>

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
    const double moment = needs.songMoment();
    needs.currentBpm = bpm;
    needs.metronome.setBpm (bpm);
    needs.guide.setBpm (bpm);
    const double ratio = needs.originalBpm > 0 ? needs.currentBpm / needs.originalBpm : 1.0;
    sendDebugMessage ("AudioEngine: setBpm " + juce::String (bpm) + " (Orig: " + juce::String (needs.originalBpm) + ") -> Ratio: " + juce::String (ratio));
    needs.tempoRatio = ratio;
    needs.jumps()->setMapping (needs.tempoRatio, needs.stretchDelaySec, needs.sessionRate.load());
    applyLiveTempoAndKey (moment);   // stores the ratio in every bus's stage
}

void TempoKey::setPitch (float semitones)
{
    if (needs.transport.isPlaying())
        return;
    const double moment = needs.songMoment();
    sendDebugMessage ("AudioEngine: setPitch " + juce::String (semitones));
    setLiveSemitones (std::isfinite (semitones) ? semitones : 0.0f);
    applyLiveTempoAndKey (moment);
}
} // namespace corvantix::tempokey
