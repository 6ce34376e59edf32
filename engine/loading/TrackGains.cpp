#include "engine/loading/TrackGains.h"

#include <cmath>

namespace corvantix::loading
{
    float gananciaDeNivelacion (double db) noexcept
    {
        if (! std::isfinite (db)) return 1.0f;
        return std::pow (10.0f, (float) juce::jlimit (-24.0, 12.0, db) * 0.05f);
    }

    bool MezcladorDePistas::computeAnySolo() const
    {
        if (clickSoloed || guideSoloed) return true;
        for (const auto& [id, t] : tracks)
            if (t->solo) return true;
        return false;
    }

    void MezcladorDePistas::send (SmoothedGainAudioSource* stage, float gain, float ramp)
    {
        if (stage != nullptr) stage->setGain (gain, ramp);
    }

    void MezcladorDePistas::updateGains (GainRamps r)
    {
        const juce::ScopedLock sl (gainsLock);
        if (gainBatchDepth > 0)
        {
            if (gainBatchPending)
            {
                pendingRamps.padRampSec = juce::jmin (pendingRamps.padRampSec, r.padRampSec);
                pendingRamps.directRampSec = juce::jmin (pendingRamps.directRampSec, r.directRampSec);
                pendingRamps.trackRampSec = juce::jmin (pendingRamps.trackRampSec, r.trackRampSec);
                pendingRamps.spareRampSec = juce::jmin (pendingRamps.spareRampSec, r.spareRampSec);
            }
            else
            {
                pendingRamps = r;
            }
            gainBatchPending = true;
            return;
        }
        ++recalculations;
        const bool anySolo = computeAnySolo();
        const bool ramping = rampsApply && rampsApply();
        for (auto& [id, t] : tracks)
        {
            const bool forced = (clickSourceInternal && t->instrumentType == "CLICK") || (guideSourceInternal && t->instrumentType == "CUES");
            const bool shouldPlay = t->solo || ! (t->mute || anySolo);
            const float g = (forced || ! shouldPlay ? 0.0f : t->gain) * t->nivelacion;
            effective[id] = g;
            send (t->gainStage.get(), g, ramping ? r.trackRampSec : 0.0f);
        }
        const bool clickPlays = clickSoloed || (! anySolo && ! clickMuted);
        send (clickStripGain, clickPlays ? clickVolume : 0.0f, r.directRampSec);
        const bool guidePlays = guideSoloed || (! anySolo && ! guideMuted);
        send (guideStripGain, guidePlays ? guideVolume : 0.0f, r.directRampSec);
    }

    float MezcladorDePistas::effectiveGainOf (const juce::String& id) const
    {
        const auto it = effective.find (id);
        return it != effective.end() ? it->second : -1.0f;
    }

    void MezcladorDePistas::setTrackVolume (const juce::String& id, float db)
    {
        const auto it = tracks.find (id);
        if (it == tracks.end()) return;
        it->second->gain = gananciaDesdeDb (db);
        updateGains();
    }

    void MezcladorDePistas::setTrackMute (const juce::String& id, bool muted)
    {
        const auto it = tracks.find (id);
        if (it == tracks.end()) return;
        it->second->mute = muted;
        updateGains();
    }

    void MezcladorDePistas::setTrackSolo (const juce::String& id, bool soloed)
    {
        const auto it = tracks.find (id);
        if (it == tracks.end()) return;
        it->second->solo = soloed;
        updateGains();
    }

    int MezcladorDePistas::setNivelacionDeCancion (const juce::String& songId, float db)
    {
        const float g = gananciaDeNivelacion (db);
        int changed = 0;
        {
            const juce::ScopedLock sl (gainsLock);
            for (auto& [id, t] : tracks)
                if (songId.isEmpty() || id.startsWith (songId + "_"))
                {
                    t->nivelacion = g;
                    ++changed;
                }
        }
        updateGains();
        juce::Logger::writeToLog ("[NIVELACION] cancion=" + songId + " db=" + juce::String (db, 1) + " pistas=" + juce::String (changed));
        return changed;
    }

    MezcladorDePistas::GainsBatchGuard::GainsBatchGuard (MezcladorDePistas& m) : mixer (m)
    {
        const juce::ScopedLock sl (mixer.gainsLock);
        ++mixer.gainBatchDepth;
    }

    MezcladorDePistas::GainsBatchGuard::~GainsBatchGuard()
    {
        const juce::ScopedLock sl (mixer.gainsLock);
        const int depth = mixer.gainBatchDepth--;
        if (depth <= 1 && mixer.gainBatchPending)
        {
            const auto ramps = mixer.pendingRamps;
            mixer.gainBatchPending = false;
            mixer.pendingRamps = {};
            mixer.updateGains (ramps);
        }
    }

    void MezcladorDePistas::applyBatchMixState (const juce::var& m)
    {
        GainsBatchGuard guard (*this);
        const auto list = m.getProperty ("tracks", {});
        if (list.isArray())
            for (const auto& t : *list.getArray())
            {
                const auto id = t.getProperty ("id", "").toString();
                if (id.isEmpty()) continue;
                if (t.hasProperty ("volume")) setTrackVolume (id, (float) (double) t.getProperty ("volume", 0.0));
                if (t.hasProperty ("muted")) setTrackMute (id, t.getProperty ("muted", false));
                if (t.hasProperty ("soloed")) setTrackSolo (id, t.getProperty ("soloed", false));
            }
        const auto guide = m.getProperty ("guide", {});
        if (guide.isObject())
        {
            if (guide.hasProperty ("volume")) guideVolume = gananciaDesdeDb ((float) (double) guide.getProperty ("volume", 0.0));
            if (guide.hasProperty ("muted")) setCueMute (guide.getProperty ("muted", false));
            if (guide.hasProperty ("soloed")) setCueSolo (guide.getProperty ("soloed", false));
        }
        const auto metro = m.getProperty ("metronome", {});
        if (metro.isObject())
        {
            if (metro.hasProperty ("muted")) setMetronomeMute (metro.getProperty ("muted", false));
            if (metro.hasProperty ("soloed")) setMetronomeSolo (metro.getProperty ("soloed", false));
            if (metro.hasProperty ("volume")) clickVolume = gananciaDesdeDb ((float) (double) metro.getProperty ("volume", 0.0));
        }
        const auto overrides = m.getProperty ("seqGuideOverrides", {});
        if (overrides.isArray())
            for (const auto& t : *overrides.getArray())
            {
                const auto id = t.getProperty ("id", "").toString();
                if (id.isEmpty()) continue;
                if (t.hasProperty ("volume")) setTrackVolume (id, (float) (double) t.getProperty ("volume", 0.0));
                if (t.hasProperty ("muted")) setTrackMute (id, t.getProperty ("muted", false));
            }
        updateGains();
    }
}
