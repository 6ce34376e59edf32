// Seeks: the user's seek, the loop seek applied on the message thread, the wake-up of the disk
// readers after a jump, the landing of a jump to another appearance of a section, and the two
// repairs made when the output device is reopened.
#include "engine/AudioEngine.h"

#include "engine/click/MetroSeekLines.h"
#include "engine/loading/CompressedTrackSource.h"

#include <cstdlib>

namespace
{
/** Read once: "0" switches the wake-up off for the whole run. */
bool readerWakeUpOn()
{
    static const bool on = []
    {
        const char* v = std::getenv ("CORVANTIX_C8");
        return ! (v != nullptr && juce::String (v) == "0");
    }();
    return on;
}
} // namespace

void AudioEngine::setPosition (double t, bool fromUser)
{
    lastSeekTarget = t;
    seekCount.fetch_add (1);
    const auto target = sourceSampleOf (t);
    // While the music plays, its streamed tracks decode the target first: the audio thread then
    // lands on the target's first frame instead of an empty ring, and the old position plays meanwhile.
    if (masterTransport.isPlaying() && juce::MessageManager::existsAndIsCurrentThread())
    {
        std::vector<CompressedTrackSource*> streamed;
        for (const auto& [id, track] : tracks)
            if (auto* c = track != nullptr ? dynamic_cast<CompressedTrackSource*> (track->source.get()) : nullptr)
                streamed.push_back (c);
        const double r = masterResampler != nullptr ? masterResampler->getRatio() : 1.0;
        if (! streamed.empty() && ! CompressedTrackSource::prepararAterrizajes (streamed, (juce::int64) ((double) target * (r > 0 ? r : 1.0)), 250))
            sendDebugMessage ("[SEEK] the target was not decoded in time; the tracks seed their rings after the jump");
    }
    prepararAterrizajesEnVivo (target);
    masterTransport.setNextReadPosition (target);
    // Only a seek the listener hears needs the crossfade; a stopped transport starts clean, and
    // under a click section the music is silent anyway.
    if (masterTransport.isPlaying() && fromUser && musicCrossfade != nullptr && ! clickSections->isActive())
        musicCrossfade->notifyJump (0.0f);
    if (! retenerSeeksDelExport.load())
    {
        transportJumps->propagateSeekToFollowers (t, followersRunning);
        cueGuide.requestReposition (t);
    }
    despertarLectoresTrasUnSalto();
    midiDevices->getCues().noteJump (t);
    for (const auto& line : metroSeekLines (t, metronome.getSeekView()))
        sendDebugMessage (line);
}

void AudioEngine::despertarLectoresTrasUnSalto()
{
    if (! readerWakeUpOn())
        return;
    for (const auto& [id, t] : tracks)
        if (auto* c = dynamic_cast<CompressedTrackSource*> (t->source.get()); c != nullptr && c->esCuerpoEnDisco())
        {
            c->pasarAlFrenteDeLaCola();
            ++readersWoken;
        }
}

void AudioEngine::loopSeek (double target)
{
    lastSeekTarget = target;
    seekCount.fetch_add (1);
    if (loopSeekInFlight.exchange (true))
    {
        // The running call applies it: the latest target wins.
        queuedLoopSeekTarget.store (target);
        loopSeekQueued.store (true);
        sendDebugMessage ("[LOOP-AUDIT] loopSeek QUEUED (in-flight) target=" + juce::String (target, 4) + "s (latest wins)");
        return;
    }
    for (int i = 0;; ++i)
    {
        const TempoMapping m { tempoRatio, stretchDelaySec };
        sendDebugMessage ("[LOOP-AUDIT] loopSeek APPLY iter=" + juce::String (i) + " | src=" + juce::String (target, 4) + "s"
                          + " | out=" + juce::String (m.toTransportSeconds (target), 4) + "s" + " | ratio=" + juce::String (m.r(), 4)
                          + " | crossfader=" + (musicCrossfade != nullptr ? "Y" : "N"));
        prepararAterrizajesEnVivo (sourceSampleOf (target));
        masterTransport.setNextReadPosition (sourceSampleOf (target));
        midiDevices->getCues().noteJump (target);
        transportJumps->propagateSeekToFollowers (target, followersRunning);
        cueGuide.requestReposition (target);
        despertarLectoresTrasUnSalto();
        if (musicCrossfade != nullptr)
            musicCrossfade->notifyJump (0.0f);
        if (! loopSeekQueued.exchange (false))
        {
            loopSeekInFlight.store (false);
            return;
        }
        target = queuedLoopSeekTarget.load();
    }
}

void AudioEngine::setBoundarySeek (double trigger, double target, bool active)
{
    tickBoundarySeek.arm (trigger, target, active);
    sendDebugMessage ("AudioEngine: setBoundarySeek trigger=" + juce::String (trigger, 3) + " target=" + juce::String (target, 3)
                      + " active=" + (active ? "y" : "n"));
}

void AudioEngine::tomarSaltoEjecutado()
{
    if (! loopRegion->jumpFired.exchange (false))
        return;
    const double rate = sessionSampleRate.load();
    if (rate > 0)
    {
        // the notice first, so this tick's cues at the target are judged with the list it brings
        const double landing = transportJumps->mapping().songTimeOf (loopRegion->lastJumpTarget.load(), rate);
        midiDevices->getCues().noteJump (landing);
        midiDevices->getCues().aplicarSaltoAOtraAparicion (landing);
        automation.aplicarSaltoAOtraAparicion (landing);
    }
}

void AudioEngine::resincronizarFrecuenciaDeSalida (const juce::String& origin)
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return;
    const double old = deviceSampleRate.load(), now = device->getCurrentSampleRate();
    if (std::abs (now - old) <= 1.0)
        return;
    tomarLaFrecuenciaDeLaSalida (now, origin);
    if (deviceSampleRate.load() != now)
        return;
    sendDebugMessage ("[CFG-FIX] " + origin + ": deviceSR changed " + juce::String (old) + " -> " + juce::String (now));
    recalcResamplerRatio (origin);
}

void AudioEngine::volverAlMomentoDeAntesDeReabrir (double noticeSeconds, juce::int64 noticeSamples)
{
    // The transport reads back session samples (the chain below the resampler), as the notice holds them.
    const double s = sessionSampleRate.load();
    const auto now = masterTransport.getNextReadPosition();
    const bool playing = masterTransport.isPlaying();
    if (s > 0 && ! playing && (double) now < (double) noticeSamples - 0.5 * s)
    {
        const double source = std::max ((double) noticeSamples / s - stretchDelaySec, 0.0);
        const double song = source * (tempoRatio > 0 ? tempoRatio : 1.0);
        masterTransport.setNextReadPosition (sourceSampleOf (song));
        transportJumps->propagateSeekToFollowers (song, followersRunning);
        cueGuide.requestReposition (song);
        sendDebugMessage ("[CLOCK-RESYNC] salida reabierta con la cancion detenida: relojes devueltos al momento de antes | fuente="
                          + juce::String (song, 3) + "s | transporte antes=" + juce::String (noticeSeconds, 3) + "s");
        return;
    }
    sendDebugMessage (juce::String ("[CLOCK-RESYNC] salida reabierta con la cancion detenida, sin reparar")
                      + (playing ? ": el transporte ya suena" : ": el reloj ya no esta caido") + " | transporte antes="
                      + juce::String (noticeSamples) + " muestras | ahora=" + juce::String (now));
}
