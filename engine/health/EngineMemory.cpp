// What the engine holds in memory, by kind, and the real-time stretch ratios of its buses, for
// the metrics snapshot. Message thread.
#include "engine/health/EngineMemory.h"

#include "engine/loading/CompressedTrackSource.h"

namespace
{
// Four bytes per float sample. The cast comes first, so the whole product is computed in 64 bits;
// a null buffer counts as 0.
juce::int64 floatBytes (const juce::AudioBuffer<float>* b)
{
    return b != nullptr ? (juce::int64) b->getNumChannels() * b->getNumSamples() * 4 : 0;
}

juce::int64 int16Bytes (const std::vector<Int16Channel>* channels)
{
    // Each sample takes two bytes. A negative length counts as 0, so one such channel cannot lower
    // the sum of the others.
    juce::int64 n = 0;
    if (channels != nullptr)
        for (const auto& ch : *channels)
            n += juce::jmax ((juce::int64) 0, ch.largo) * 2;
    return n;
}

/** A track filled by regions counts only the regions already decoded. */
juce::int64 residentInt16Bytes (const std::vector<Int16Channel>* channels, const FilledRegionBitmap& filled)
{
    const auto all = int16Bytes (channels);
    // Without a usable bitmap there is no record of which parts are decoded, so the whole buffer
    // counts as resident.
    if (channels == nullptr || filled.numBlocks <= 0 || filled.words == nullptr)
        return all;
    juce::int64 marked = 0;
    for (juce::int64 i = 0; i < filled.numBlocks; ++i)
        marked += filled.isMarked (i) ? 1 : 0;
    // The last block may be partly filled, so marked blocks are capped at the track's length: 3
    // marked blocks of 1000 frames in a 2500-frame track give 2500, which is 10000 bytes in
    // stereo.
    const auto resident = juce::jmin (marked * filled.blockFrames, filled.totalFrames);
    return juce::jmin (all, (juce::int64) channels->size() * resident * 2);
}

struct Compressed { juce::int64 body = 0, regions = 0, ring = 0; };

// A null source, or one that is not a CompressedTrackSource, gives three zeros, so callers can add
// the result without checking the kind.
Compressed compressedOf (const juce::PositionableAudioSource* source)
{
    Compressed c;
    if (const auto* s = dynamic_cast<const CompressedTrackSource*> (source))
    {
        c.body = s->bytesDelCuerpoEnMemoria();
        for (const auto& r : s->getRegiones())
            c.regions += (juce::int64) r.muestras.size() * 2;
        c.ring = s->bytesDeAnillos();
    }
    return c;
}
} // namespace

namespace corvantix::health
{
MemoryBreakdown memoriaRetenida (const corvantix::loading::MezcladorDePistas::TrackMap& tracks, const corvantix::pads::PadSlots* pads,
                                 const corvantix::loading::PreloadedSession* preloadedSession)
{
    MemoryBreakdown m;
    for (const auto& [id, t] : tracks)
    {
        if (t == nullptr)
            continue;
        const auto f = floatBytes (t->floatBuffer.get());
        const auto c = compressedOf (t->source.get());
        // tracks already includes the compressed body, the regions and the ring. tracksCompressed,
        // tracksResident and tracksRing below are shares of it, and adding them to it would count
        // those bytes twice.
        m.tracks += f + int16Bytes (t->int16Channels.get()) + c.body + c.regions + c.ring;
        m.tracksOrig += floatBytes (t->originalBuffer.get()) + floatBytes (t->stretchedBuffer.get()) + int16Bytes (t->stretchedInt16.get());
        // The compressed body stays out of this figure, and 16-bit channels count only for their
        // marked blocks.
        m.tracksDecoded += f + residentInt16Bytes (t->int16Channels.get(), t->filledRegions) + c.regions + c.ring;
        m.tracksCompressed += c.body;
        m.tracksResident += c.regions;
        m.tracksRing += c.ring;
    }
    if (pads != nullptr && pads->cushionEnabled())
        m.padRing = pads->respaldo().memoryBytes;
    if (preloadedSession != nullptr)
    {
        for (const auto& t : preloadedSession->tracks)
        {
            const auto f = floatBytes (t.floatAudio.get());
            // One parked track can hold two compressed sources. Regions and rings of both are
            // added, but only the first one's body, and that body goes into preloadDecoded too,
            // unlike in tracksDecoded.
            const auto first = compressedOf (t.preservedSource.get()), second = compressedOf (t.promotedSource.get());
            const auto shared = first.regions + first.ring + second.regions + second.ring;
            m.preload += f + int16Bytes (t.int16Audio.get()) + first.body + shared;
            m.preloadDecoded += f + residentInt16Bytes (t.int16Audio.get(), t.filledRegions) + first.body + shared;
        }
        const auto extra = floatBytes (preloadedSession->countOverlayBuffer.get());
        m.preload += extra;
        m.preloadDecoded += extra;
    }
    return m;
}

std::vector<std::pair<juce::String, float>> ratiosDeLosBuses (const std::map<juce::String, std::unique_ptr<GroupBus>>& buses)
{
    // A bus at ratio 1.0 is listed too; only a null bus or one without a stretch stage is passed
    // over.
    std::vector<std::pair<juce::String, float>> out;
    for (const auto& [id, bus] : buses)
        if (bus != nullptr && bus->stretch != nullptr)
            out.emplace_back (id, bus->stretch->getTempoRatio());
    return out;
}
} // namespace corvantix::health
