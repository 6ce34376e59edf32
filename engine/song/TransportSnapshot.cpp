/*
 * Builds the snapshot by scanning the tracks for compressed sources, then adding the transport's
 * state and the next plan's keys.
 */
#include "engine/song/Song.h"
#include "engine/loading/CompressedTrackSource.h"

namespace corvantix::song
{
juce::var Song::buildTransportSnapshot() const
{
    // bodyReady starts true, so a song with no compressed tracks reports ready; one incomplete
    // track turns it false for good.
    bool anyDisk = false, anyCompressed = false, bodyReady = true;
    for (const auto& [id, t] : tracks)
        if (auto* c = dynamic_cast<const CompressedTrackSource*> (t->source.get()))
        {
            anyCompressed = true;
            anyDisk = anyDisk || c->esCuerpoEnDisco();
            if (! c->esCuerpoEnDisco() && c->bytesDelCuerpoEnMemoria() <= 0)
                bodyReady = false;
            for (const auto& r : c->getRegiones())
                bodyReady = bodyReady && r.lista;
        }
    const double rate = needs.sessionRate.load();
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "TRANSPORT_SNAPSHOT");
    o->setProperty ("activeSongId", activeSongId);
    o->setProperty ("isPlaying", needs.transport.isPlaying() || (needs.startHeld != nullptr && needs.startHeld()));
    // Samples become seconds, 96000 at a rate of 48000 giving 2.0; a rate of 0 yields 0 instead of
    // a division by zero.
    o->setProperty ("positionSec", rate > 0 ? (double) needs.transport.getNextReadPosition() / rate : 0.0);
    needs.nextPlanKeys (*o);
    // One track on disk is enough for "disk", whatever the others use.
    o->setProperty ("backingStore", anyDisk ? "disk" : anyCompressed ? "compressed" : "pcm");
    o->setProperty ("bodyReady", bodyReady);
    return juce::var (o);
}
} // namespace corvantix::song
