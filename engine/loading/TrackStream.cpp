/*
 * Assembles and tears down a track's chain above its gain stage, and converts decibels to linear
 * gain. Each stage holds a raw pointer to the one below, so building runs upwards from the gain
 * stage and release runs downwards from the tap.
 */
#include "engine/loading/TrackStream.h"

#include <cmath>

TrackStream::~TrackStream()
{
    // The chain from its end back to its source, so no stage outlives the one it reads.
    tap.reset();
    reverb.reset();
    filters.reset();
    gainStage.reset();
    source.reset();
    filledRegions.words.reset();
    int16Channels.reset();
    stretchedInt16.reset();
    stretchedBuffer.reset();
    originalBuffer.reset();
    floatBuffer.reset();
}

namespace corvantix::loading
{
    void armarLaSalidaDeLaPista (TrackStream& t)
    {
        t.tap.reset();
        t.reverb.reset();
        t.filters.reset();
        juce::PositionableAudioSource* input = t.gainStage.get();
        // Without filters the tap reads the gain stage directly, so a change of conFiltros takes
        // effect only when the chain is rebuilt.
        if (t.conFiltros)
        {
            t.filters = std::make_unique<FiltrosDePistaAudioSource> (input);
            t.filters->setCutoffs (t.hpfHz, t.lpfHz, false);
            t.reverb = std::make_unique<ReverbDePistaAudioSource> (t.filters.get());
            t.reverb->setReverb (t.reverbAmount, t.reverbSpace, false);
            input = t.reverb.get();
        }
        t.tap = std::make_unique<TapAudioSource> (input, TapAudioSource::meterOnly);   // only the meter reads it
    }

    float gananciaDesdeDb (float db) noexcept
    {
        // NaN is tested by itself because it fails every comparison; -6 dB gives about 0.501.
        if (std::isnan (db) || db <= -60.0f) return 0.0f;
        return std::pow (10.0f, db * 0.05f);
    }
}
