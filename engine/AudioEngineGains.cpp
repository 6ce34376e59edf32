#include "engine/AudioEngine.h"

#include <cmath>

using corvantix::loading::gananciaDesdeDb;

void AudioEngine::updateGains (GainRamps ramps)
{
    bindGainTraces();
    mezclador.updateGains (ramps);
}

void AudioEngine::bindGainTraces()
{
    // Rewritten only when a stage's binding changed: a recalculation must not churn the atomics.
    for (auto& [id, t] : tracks)
    {
        if (t->gainStage == nullptr)
            continue;
        const auto traceId = corvantix::audio::traceIdOf (("track:" + id).toRawUTF8());
        auto& bound = boundTraceIds[id];
        if (bound == traceId)
            continue;
        t->gainStage->setTrace (&gainTrace, &router.samplesRendered, traceId);
        bound = traceId;
    }
}

void AudioEngine::setTrackVolume (const juce::String& id, float db) { mezclador.setTrackVolume (id, db); }
void AudioEngine::setTrackMute (const juce::String& id, bool muted) { mezclador.setTrackMute (id, muted); }
void AudioEngine::setTrackSolo (const juce::String& id, bool soloed) { mezclador.setTrackSolo (id, soloed); }
void AudioEngine::setTrackFilters (const juce::String& id, float hp, float lp) { mezclador.setTrackFilters (id, hp, lp); }
void AudioEngine::setTrackReverb (const juce::String& id, float mix, float space) { mezclador.setTrackReverb (id, mix, space); }
void AudioEngine::setMetronomeMute (bool muted, bool) { mezclador.setMetronomeMute (muted); }
void AudioEngine::setMetronomeSolo (bool soloed) { mezclador.setMetronomeSolo (soloed); }
void AudioEngine::setCueMute (bool muted) { mezclador.setCueMute (muted); }
void AudioEngine::setCueSolo (bool soloed) { mezclador.setCueSolo (soloed); }
void AudioEngine::setClickVolumeDb (float db) { mezclador.setClickVolumeDb (db); }
void AudioEngine::setGuideVolumeDb (float db) { mezclador.setGuideVolumeDb (db); }

void AudioEngine::setNivelacionDeCancion (const juce::String& songId, float db)
{
    const int changed = mezclador.setNivelacionDeCancion (songId, db);
    sendDebugMessage ("[NIVELACION] cancion=" + songId + " db=" + juce::String (db, 1) + " pistas=" + juce::String (changed));
}

void AudioEngine::setBusGainLinear (const juce::String& name, float gain)
{
    busGains[name] = gain;
    if (auto* bus = getGroupBus (name); bus != nullptr && bus->gainStage != nullptr)
        bus->gainStage->setGain (gain, 0.05f);
}

float AudioEngine::getBusGainLinear (const juce::String& name) const
{
    const auto it = busGains.find (name);
    return it != busGains.end() ? it->second : 1.0f;
}

void AudioEngine::setMasterVolumeDb (float db)
{
    router.masterVolume.exchange (gananciaDesdeDb (db));
}

void AudioEngine::batchMixState (const juce::var& m)
{
    corvantix::loading::MezcladorDePistas::GainsBatchGuard guard (mezclador);
    const auto master = m.getProperty ("master", {});
    if (master.isObject() && master.hasProperty ("volume"))
        setMasterVolumeDb ((float) (double) master.getProperty ("volume", 0.0));
    mezclador.applyBatchMixState (m);
    const auto buses = m.getProperty ("buses", {});
    if (buses.isArray())
        for (const auto& b : *buses.getArray())
        {
            const auto id = b.getProperty ("groupId", "").toString();
            if (id.isNotEmpty())
                setBusGainLinear (id, gananciaDesdeDb ((float) (double) b.getProperty ("volume", 0.0)));
        }
}
