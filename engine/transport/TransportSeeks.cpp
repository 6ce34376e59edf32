// Seeks: the user's seek, the loop seek applied on the message thread, the wake-up of the disk
// readers after a jump, the landing of a jump to another appearance of a section, and the two
// repairs made when the output device is reopened.
#include "engine/transport/Transport.h"

#include "engine/automation/SongAutomation.h"
#include "engine/click/ClickSectionRunner.h"
#include "engine/click/CueAudioSource.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/click/TransportJumps.h"
#include "engine/devices/MidiDevices.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/output/MusicCrossfadeSource.h"
#include "engine/output/MusicTransport.h"
#include "engine/output/ZeroLatencyResamplingSource.h"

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

/** A transport position (the device's samples, as the transport counts) in the samples of the
    chain below the resampler, where the tracks count: as the resampler takes a seek. */
juce::int64 belowTheResampler (juce::int64 p, const ZeroLatencyResamplingSource* resampler)
{
    return resampler != nullptr ? resampler->sourcePositionOf (p) : p;
}
} // namespace

namespace corvantix::transport
{

void Transport::setPositionQuietly (double t)
{
    quietSeek = true;
    setPosition (t, false);
    quietSeek = false;
}

void Transport::setPosition (double t, bool fromUser)
{
    if (! quietSeek)
        needs.stretchSnapshot ("SEEK_PRE tgt=" + juce::String (t, 3));
    if (needs.beforeSeek != nullptr)
        needs.beforeSeek();
    // While the music plays, its streamed and live-stretched tracks ready the target first: the
    // audio thread then lands on the target's first frame instead of an empty ring, and the old
    // position plays meanwhile.
    landWhenReady (belowTheResampler (sourceSampleOf (t), needs.resampler.get()), [this, t, fromUser, quiet = quietSeek] { landSeek (t, fromUser, quiet); });
}

void Transport::landSeek (double t, bool fromUser, bool quiet)
{
    lastSeekTarget = t;
    seekCount.fetch_add (1);
    const auto target = sourceSampleOf (t);
    needs.master.setNextReadPosition (target);
    // Standing, the live-stretched tracks seed the new place: a start waits for that.
    if (! needs.master.isPlaying() && needs.liveTracksPlayHeadMoved != nullptr)
        needs.liveTracksPlayHeadMoved (isStartHeld());
    // Only a seek the listener hears needs the crossfade; a stopped transport starts clean, and
    // under a click section the music is silent anyway.
    if (needs.master.isPlaying() && fromUser && needs.musicCrossfade != nullptr && ! needs.clickRunner().isActive())
        needs.musicCrossfade->notifyJump (0.0f);
    if (! needs.holdSeeksForExport.load())
    {
        needs.jumps->propagateSeekToFollowers (t, followersRunning, landingSongTimeOf (target));
        needs.guide.requestReposition (t);
    }
    despertarLectoresTrasUnSalto();
    if (! quiet)
        needs.stretchSnapshot ("SEEK_POST tgt=" + juce::String (t, 3));
    needs.midi->getCues().noteJump (t);
    for (const auto& line : metroSeekLines (t, needs.metronome.getSeekView()))
        needs.debug (line);
}

void Transport::despertarLectoresTrasUnSalto()
{
    if (! readerWakeUpOn())
        return;
    for (const auto& [id, t] : needs.tracks)
        if (auto* c = dynamic_cast<CompressedTrackSource*> (t->source.get()); c != nullptr && c->esCuerpoEnDisco())
        {
            c->pasarAlFrenteDeLaCola();
            ++readersWoken;
        }
}

void Transport::loopSeek (double target)
{
    if (loopSeekInFlight.exchange (true))
    {
        // The running call applies it: the latest target wins.
        queuedLoopSeekTarget.store (target);
        loopSeekQueued.store (true);
        needs.debug ("[LOOP-AUDIT] loopSeek QUEUED (in-flight) target=" + juce::String (target, 4) + "s (latest wins)");
        return;
    }
    for (int i = 0;; ++i)
    {
        const TempoMapping m { needs.tempoRatio, needs.stretchDelaySec };
        needs.debug ("[LOOP-AUDIT] loopSeek APPLY iter=" + juce::String (i) + " | src=" + juce::String (target, 4) + "s"
                     + " | out=" + juce::String (m.toTransportSeconds (target), 4) + "s" + " | ratio=" + juce::String (m.r(), 4)
                     + " | crossfader=" + (needs.musicCrossfade != nullptr ? "Y" : "N"));
        // A landing still being readied is replaced by the next one: the latest target wins there too.
        landWhenReady (belowTheResampler (sourceSampleOf (target), needs.resampler.get()), [this, target] { landLoopSeek (target); });
        if (! loopSeekQueued.exchange (false))
        {
            loopSeekInFlight.store (false);
            return;
        }
        target = queuedLoopSeekTarget.load();
    }
}

void Transport::landLoopSeek (double target)
{
    lastSeekTarget = target;
    seekCount.fetch_add (1);
    needs.keepBusStretchStates();   // the reposition below must not reset the stretchers
    needs.master.setNextReadPosition (sourceSampleOf (target));
    if (! needs.master.isPlaying() && needs.liveTracksPlayHeadMoved != nullptr)
        needs.liveTracksPlayHeadMoved (isStartHeld());
    needs.midi->getCues().noteJump (target);
    needs.jumps->propagateSeekToFollowers (target, followersRunning, landingSongTimeOf (sourceSampleOf (target)));
    needs.guide.requestReposition (target);
    despertarLectoresTrasUnSalto();
    if (needs.musicCrossfade != nullptr)
        needs.musicCrossfade->notifyJump (0.0f);
}

void Transport::setBoundarySeek (double trigger, double target, bool active)
{
    tickBoundarySeek.arm (trigger, target, active);
    needs.debug ("AudioEngine: setBoundarySeek trigger=" + juce::String (trigger, 3) + " target=" + juce::String (target, 3)
                 + " active=" + (active ? "y" : "n"));
}

void Transport::tomarSaltoEjecutado()
{
    if (! needs.loopRegion->jumpFired.exchange (false))
        return;
    const double rate = needs.sessionRate.load();
    if (rate > 0)
    {
        // the notice first, so this tick's cues at the target are judged with the list it brings
        const double landing = needs.jumps->mapping().songTimeOf (needs.loopRegion->lastJumpTarget.load(), rate);
        needs.midi->getCues().noteJump (landing);
        needs.midi->getCues().aplicarSaltoAOtraAparicion (landing);
        needs.automation.aplicarSaltoAOtraAparicion (landing);
    }
}

void Transport::resincronizarFrecuenciaDeSalida (const juce::String& origin)
{
    auto* device = needs.devices.getCurrentAudioDevice();
    if (device == nullptr)
        return;
    const double old = needs.deviceRate.load(), now = device->getCurrentSampleRate();
    if (std::abs (now - old) <= 1.0)
        return;
    needs.adoptOutputRate (now, origin);
    if (needs.deviceRate.load() != now)
        return;
    needs.debug ("[CFG-FIX] " + origin + ": deviceSR changed " + juce::String (old) + " -> " + juce::String (now));
    needs.recalcResamplerRatio (origin);
}

void Transport::volverAlMomentoDeAntesDeReabrir (double noticeSeconds, juce::int64 noticeSamples)
{
    // The transport reads back session samples (the chain below the resampler), as the notice holds them.
    const double s = needs.sessionRate.load();
    const auto now = needs.master.getNextReadPosition();
    const bool playing = needs.master.isPlaying();
    if (s > 0 && ! playing && (double) now < (double) noticeSamples - 0.5 * s)
    {
        const double source = std::max ((double) noticeSamples / s - needs.stretchDelaySec, 0.0);
        const double song = source * (needs.tempoRatio > 0 ? needs.tempoRatio : 1.0);
        needs.master.setNextReadPosition (sourceSampleOf (song));
        needs.jumps->propagateSeekToFollowers (song, followersRunning, landingSongTimeOf (sourceSampleOf (song)));
        needs.guide.requestReposition (song);
        needs.debug ("[CLOCK-RESYNC] salida reabierta con la cancion detenida: relojes devueltos al momento de antes | fuente="
                     + juce::String (song, 3) + "s | transporte antes=" + juce::String (noticeSeconds, 3) + "s");
        return;
    }
    needs.debug (juce::String ("[CLOCK-RESYNC] salida reabierta con la cancion detenida, sin reparar")
                 + (playing ? ": el transporte ya suena" : ": el reloj ya no esta caido") + " | transporte antes="
                 + juce::String (noticeSamples) + " muestras | ahora=" + juce::String (now));
}
} // namespace corvantix::transport
