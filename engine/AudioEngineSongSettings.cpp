/*
 * Changes the tempo and key of a stopped song, and describes the transport for whoever asks.
 * setBpm and setPitch follow the same path: return if playing, note the current song moment, store
 * the new value, then have tempoKey apply it at that moment. buildTransportSnapshot changes
 * nothing and returns the message without sending it.
 */
#include "engine/AudioEngine.h"
#include "platform/json/MessageNumbers.h"

#include "engine/loading/CompressedTrackSource.h"

#include <cmath>

void AudioEngine::setBpm (double bpm)
{
    // The negated comparison also turns away NaN, besides zero and negative tempos.
    if (! (bpm > 0) || masterTransport.isPlaying())
        return;
    if (tempoKey->isPreStretched())
    {
        // The renders carry their tempo: a new one for the click alone would leave the music.
        sendDebugMessage ("AudioEngine: setBpm " + juce::String (bpm) + " ignorado: la cancion suena pre-estirada a " + juce::String (currentBpm, 1));
        return;
    }
    // Taken before the ratio changes, because the mapping between play position and song time
    // depends on that ratio.
    const double moment = transport->musicSongTime();
    currentBpm = bpm;
    metronome.setBpm (bpm);
    spokenGuide->source().setBpm (bpm);
    // A song recorded at 120 and set to 90 gives 0.75; with no known original tempo the ratio
    // stays at 1.
    const double ratio = originalBpm > 0 ? currentBpm / originalBpm : 1.0;
    sendDebugMessage ("AudioEngine: setBpm " + juce::String (bpm) + " (Orig: " + juce::String (originalBpm) + ") -> Ratio: " + juce::String (ratio));
    tempoRatio = ratio;
    transportJumps->setMapping (tempoRatio, stretchDelaySec, sessionSampleRate.load());
    tempoKey->applyLiveTempoAndKey (moment);   // stores the ratio in every bus's stage
}

void AudioEngine::setPitch (float semitones)
{
    if (masterTransport.isPlaying())
        return;
    const double moment = transport->musicSongTime();
    sendDebugMessage ("AudioEngine: setPitch " + juce::String (semitones));
    // NaN or infinity falls back to the original key instead of reaching the stretch stages.
    tempoKey->setLiveSemitones (std::isfinite (semitones) ? semitones : 0.0f);
    tempoKey->applyLiveTempoAndKey (moment);
}

juce::var AudioEngine::buildTransportSnapshot() const
{
    // Only compressed tracks can lower bodyReady, so a song without them, or with no tracks,
    // reports "pcm" and ready.
    bool anyDisk = false, anyCompressed = false, bodyReady = true;
    for (const auto& [id, t] : song->getTracks())
        if (auto* c = dynamic_cast<const CompressedTrackSource*> (t->source.get()))
        {
            anyCompressed = true;
            anyDisk = anyDisk || c->esCuerpoEnDisco();
            // A body held in memory counts as ready once it has bytes; for disk and memory alike,
            // each region must be ready too.
            if (! c->esCuerpoEnDisco() && c->bytesDelCuerpoEnMemoria() <= 0)
                bodyReady = false;
            for (const auto& r : c->getRegiones())
                bodyReady = bodyReady && r.lista;
        }
    const double rate = sessionSampleRate.load();
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "TRANSPORT_SNAPSHOT");
    o->setProperty ("activeSongId", song->activeSongId);
    o->setProperty ("isPlaying", masterTransport.isPlaying());
    // Samples to seconds: 88200 at a session rate of 44100 is 2.0, and an unset rate gives 0
    // instead of a division by zero.
    o->setProperty ("positionSec", rate > 0 ? (double) masterTransport.getNextReadPosition() / rate : 0.0);
    nextPlan->addToSnapshot (*o);
    // One track on disk is enough to report "disk", even if the others are in memory.
    o->setProperty ("backingStore", anyDisk ? "disk" : anyCompressed ? "compressed" : "pcm");
    o->setProperty ("bodyReady", bodyReady);
    return juce::var (o);
}
