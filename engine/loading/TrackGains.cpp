/*
 * Turns the mixer's stored volume, mute, solo and levelling values into one gain per track, plus
 * one each for the click strip and the guide strip, and sends them to the gain stages with a ramp
 * time. The track setters write into the track and then ask updateGains for a recalculation over
 * the whole song, because one solo changes what every other source may play. While a batch guard
 * is alive those requests merge into a single pending one, which the outermost guard runs when it
 * ends. A recalculation also feeds the pads and the count through two optional callbacks.
 */
#include "engine/loading/TrackGains.h"
#include "core/audio/LevellingPlan.h"
#include "platform/json/MessageNumbers.h"

#include <cmath>

namespace corvantix::loading
{
    // The levelling rules belong to the analysis rules; the mixer asks them.
    float gananciaDeNivelacion (double db) noexcept { return corvantix::audio::gananciaDeNivelacion (db); }

    bool pistaEntraEnLaNivelacion (const juce::String& type, const juce::String& group) noexcept
    {
        return corvantix::audio::pistaEntraEnLaNivelacion (type.toRawUTF8(), group.toRawUTF8());
    }

    bool MezcladorDePistas::computeAnySolo() const
    {
        // One solo anywhere is enough, and the mute flags play no part here.
        if (clickSoloed || guideSoloed) return true;
        for (const auto& [id, t] : tracks)
            if (t->solo) return true;
        return false;
    }

    void MezcladorDePistas::send (SmoothedGainAudioSource* stage, float gain, float ramp)
    {
        // A source without a stage is skipped here, so the caller still computes and records its
        // level.
        if (stage != nullptr) stage->setGain (gain, ramp);
    }

    void MezcladorDePistas::updateGains (GainRamps r)
    {
        const juce::ScopedLock sl (gainsLock);
        // Inside a batch nothing is sent and the effective gains keep their earlier values until
        // the outermost guard ends.
        if (gainBatchDepth > 0)
        {
            if (gainBatchPending)
            {
                // Merged requests keep the shortest ramp of each kind, so the most urgent one is
                // honoured: track ramps of 0.1 and then 0.02 s end up as 0.02 s.
                pendingRamps.padRampSec = juce::jmin (pendingRamps.padRampSec, r.padRampSec);
                pendingRamps.directRampSec = juce::jmin (pendingRamps.directRampSec, r.directRampSec);
                pendingRamps.trackRampSec = juce::jmin (pendingRamps.trackRampSec, r.trackRampSec);
                pendingRamps.spareRampSec = juce::jmin (pendingRamps.spareRampSec, r.spareRampSec);
            }
            else
            {
                // The first request is copied whole instead of being compared with the defaults;
                // otherwise a lone request for a 0.1 s track ramp would be cut to the default 0.02
                // s.
                pendingRamps = r;
            }
            gainBatchPending = true;
            return;
        }
        ++recalculations;
        const bool anySolo = computeAnySolo();
        // With no rampsApply set, track gains jump at once. The click and guide strips below use
        // their direct ramp either way.
        const bool ramping = rampsApply && rampsApply();
        MezclaDeCuenta cuenta;
        for (auto& [id, t] : tracks)
        {
            // A click or cue stem is held at zero while the internal source plays that part, so
            // the two are not heard together.
            const bool forced = (clickSourceInternal && t->instrumentType == "CLICK") || (guideSourceInternal && t->instrumentType == "CUES");
            // Solo wins over the track's own mute: a track both muted and soloed plays, while an
            // unmuted one falls silent as soon as something else is soloed.
            const bool shouldPlay = t->solo || ! (t->mute || anySolo);
            const float levelling = pistaEntraEnLaNivelacion (t->instrumentType, t->group) ? t->nivelacion : 1.0f;
            // The condition picks zero or the track's gain first and levelling multiplies the
            // result: gain 0.5 with levelling 0.8 gives 0.4, and a silenced track stays at 0.
            const float g = (forced || ! shouldPlay ? 0.0f : t->gain) * levelling;
            effective[id] = g;
            send (t->gainStage.get(), g, ramping ? r.trackRampSec : 0.0f);
            if (! clickSourceInternal && t->instrumentType == "CLICK")
                cuenta.stemClick = juce::jmax (cuenta.stemClick, g);
            // With several stems of one kind the loudest counts. A muted stem raises the value
            // from -1 to 0, which keeps "silent" distinct from "no such stem".
            if (! guideSourceInternal && t->instrumentType == "CUES")
                cuenta.stemGuia = juce::jmax (cuenta.stemGuia, g);
        }
        const float clickLevel = clickSoloed || (! anySolo && ! clickMuted) ? clickVolume : 0.0f;
        send (clickStripGain, clickLevel, r.directRampSec);
        const float guideLevel = guideSoloed || (! anySolo && ! guideMuted) ? guideVolume : 0.0f;
        send (guideStripGain, guideLevel, r.directRampSec);

        // The count speaks with the click's and the guide's levels, whichever source they come from.
        cuenta.click = clickSourceInternal ? clickLevel : (cuenta.stemClick >= 0 ? cuenta.stemClick : 1.0f);
        // An external guide whose stem is muted gives 0, so the voice is silent too; with no stem
        // at all the value is still -1 and the voice falls back to 1.
        cuenta.voz = guideSourceInternal ? guideLevel : (cuenta.stemGuia >= 0 ? cuenta.stemGuia : 1.0f);
        cuenta.anySolo = anySolo;
        cuenta.clickSolo = clickSoloed; cuenta.clickMute = clickMuted; cuenta.clickInterno = clickSourceInternal; cuenta.clickBase = clickVolume;
        cuenta.guiaSolo = guideSoloed; cuenta.guiaMute = guideMuted; cuenta.guiaInterna = guideSourceInternal; cuenta.guiaBase = guideVolume;
        // Both callbacks run with the gains lock held, so they must not wait on a thread that
        // needs it.
        if (alRecalcularLosPads)
            alRecalcularLosPads (r.padRampSec);
        if (alRecalcularLaCuenta)
            alRecalcularLaCuenta (cuenta);
    }

    void MezcladorDePistas::silenciarElClic()
    {
        const juce::ScopedLock sl (gainsLock);
        clickMuted = false;
        clickSoloed = false;
        // Sent straight to the stage, with no recalculation: updateGains would bring the click
        // back at its volume, now that its mute is cleared.
        send (clickStripGain, 0.0f, 0.02f);
    }

    void MezcladorDePistas::bajarElClic()
    {
        const juce::ScopedLock sl (gainsLock);
        send (clickStripGain, 0.0f, 0.02f);
    }

    float MezcladorDePistas::effectiveGainOf (const juce::String& id) const
    {
        // This is the target of the last recalculation that ran, not the point a ramp has reached.
        // An id it has no entry for gives -1, while 0 means a silenced track.
        const auto it = effective.find (id);
        return it != effective.end() ? it->second : -1.0f;
    }

    void MezcladorDePistas::escribirClicOGuia (bool guide, Control control, float volume, bool flag)
    {
        switch (control)
        {
            case Control::volume: (guide ? guideVolume : clickVolume) = volume; break;
            case Control::mute: (guide ? guideMuted : clickMuted) = flag; break;
            case Control::solo: (guide ? guideSoloed : clickSoloed) = flag; break;
        }
    }

    MezcladorDePistas::SemillasDeRestauracion MezcladorDePistas::semillasConAsertados (const std::map<std::string, bool>& asserted) const
    {
        const juce::ScopedLock sl (gainsLock);
        // Only the presence of a key matters here; the bool stored under it is not read.
        const auto has = [&] (const std::string& key) { return asserted.count (key) != 0; };
        // True when each active solo is asserted by automation, or when there is none. A single
        // solo set by hand makes it false, since that solo will go on silencing the others after
        // the window.
        bool soloCovered = (! clickSoloed || has ("click:solo")) && (! guideSoloed || has ("guide:solo"));
        for (const auto& [id, t] : tracks)
            if (t != nullptr && t->solo && ! has (id.toStdString() + ":solo"))
                soloCovered = false;
        // A click soloed by hand is audible whatever else is set. Otherwise both the solos and its
        // own mute must be automation's: muted at volume 0.5 with "click:mute" asserted and no
        // solos gives 0.5, but a track soloed by hand turns that into -1.
        const bool clickOk = (clickSoloed && ! has ("click:solo")) || (soloCovered && (! clickMuted || has ("click:mute")));
        const bool guideOk = (guideSoloed && ! has ("guide:solo")) || (soloCovered && (! guideMuted || has ("guide:mute")));
        return { clickOk ? clickVolume : -1.0f, guideOk ? guideVolume : -1.0f };
    }

    // Only the output that matches the control is written; the other reference keeps the caller's
    // value.
    void MezcladorDePistas::leerClicOGuia (bool guide, Control control, float& volume, bool& flag) const
    {
        switch (control)
        {
            case Control::volume: volume = guide ? guideVolume : clickVolume; break;
            case Control::mute: flag = guide ? guideMuted : clickMuted; break;
            case Control::solo: flag = guide ? guideSoloed : clickSoloed; break;
        }
    }

    void MezcladorDePistas::setTrackVolume (const juce::String& id, float db)
    {
        const auto it = tracks.find (id);
        // An unknown id returns before updateGains, so it causes no recalculation.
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

    void MezcladorDePistas::setTrackFilters (const juce::String& id, float hp, float lp)
    {
        const juce::ScopedLock sl (gainsLock);
        const auto it = tracks.find (id);
        if (it == tracks.end() || ! it->second->conFiltros) return;
        auto& t = *it->second;
        // NaN is tested first because its comparisons are all false, so jlimit would let it
        // through.
        t.hpfHz = std::isnan (hp) ? 20.0f : juce::jlimit (20.0f, 20000.0f, hp);
        t.lpfHz = std::isnan (lp) ? 20000.0f : juce::jlimit (20.0f, 20000.0f, lp);
        const bool now = ! (rampsApply && rampsApply());
        // The values are stored on the track even when it has no filter stage to receive them.
        if (t.filters != nullptr) t.filters->setCutoffs (t.hpfHz, t.lpfHz, now);
    }

    void MezcladorDePistas::setTrackReverb (const juce::String& id, float mix, float space)
    {
        const juce::ScopedLock sl (gainsLock);
        const auto it = tracks.find (id);
        if (it == tracks.end() || ! it->second->conFiltros) return;
        auto& t = *it->second;
        t.reverbAmount = std::isnan (mix) ? 0.0f : juce::jlimit (0.0f, 1.0f, mix);
        t.reverbSpace = std::isnan (space) ? 0.5f : juce::jlimit (0.0f, 1.0f, space);
        const bool now = ! (rampsApply && rampsApply());
        if (t.reverb != nullptr) t.reverb->setReverb (t.reverbAmount, t.reverbSpace, now);
    }

    int MezcladorDePistas::setNivelacionDeCancion (const juce::String& songId, float db)
    {
        // Converted once, and only stored on the tracks below; updateGains decides which of them
        // apply it, so click and guide stems may hold a value they don't use.
        const float g = gananciaDeNivelacion (db);
        int changed = 0;
        {
            const juce::ScopedLock sl (gainsLock);
            for (auto& [id, t] : tracks)
                if (songId.isEmpty() || id.startsWith (songId + "_"))
                {
                    t->nivelacion = g;
                    // Counts the matching tracks, including those that already had this gain. The
                    // "_" in the match keeps song "1" from also taking the tracks of "12_3".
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
        // Guards nest: the depth counts those alive, and only the last to end starts the
        // recalculation.
        ++mixer.gainBatchDepth;
    }

    MezcladorDePistas::GainsBatchGuard::~GainsBatchGuard()
    {
        const juce::ScopedLock sl (mixer.gainsLock);
        const int depth = mixer.gainBatchDepth--;
        // depth holds the count before the decrement, so 1 means this was the outermost guard and
        // updateGains now finds 0 and runs in full. Without a pending request nothing happens.
        if (depth <= 1 && mixer.gainBatchPending)
        {
            // The ramps are copied out and the pending state cleared first, so the next batch
            // starts clean.
            const auto ramps = mixer.pendingRamps;
            mixer.gainBatchPending = false;
            mixer.pendingRamps = {};
            mixer.updateGains (ramps);
        }
    }

    void MezcladorDePistas::applyBatchMixState (const juce::var& m)
    {
        // Every setter below only marks the batch as pending, so a message with many tracks costs
        // one recalculation.
        GainsBatchGuard guard (*this);
        const auto num = [] (const juce::var& o, const char* key, double fallback) { return corvantix::json::floatOr (o, key, (float) fallback); };
        const auto list = m.getProperty ("tracks", {});
        if (list.isArray())
            for (const auto& t : *list.getArray())
            {
                const auto id = t.getProperty ("id", "").toString();
                if (id.isEmpty()) continue;
                setTrackVolume (id, num (t, "volume", 0.0));
                setTrackMute (id, corvantix::json::flagOr (t, "muted", false));
                setTrackSolo (id, corvantix::json::flagOr (t, "soloed", false));
                // One of the two keys is enough, and the missing one returns to its open end: only
                // "highpassHz" at 100 gives 100 and 20000 Hz. With neither key the track keeps its
                // filters.
                if (t.hasProperty ("highpassHz") || t.hasProperty ("lowpassHz"))
                    setTrackFilters (id, num (t, "highpassHz", 20.0), num (t, "lowpassHz", 20000.0));
                if (t.hasProperty ("reverb") || t.hasProperty ("espacio"))
                    setTrackReverb (id, num (t, "reverb", 0.0), num (t, "espacio", 0.5));
            }
        const auto guide = m.getProperty ("guide", {});
        if (guide.isObject())
        {
            // A guide object without "volume" goes back to 0 dB, whereas the metronome below keeps
            // its level in that case.
            guideVolume = gananciaDesdeDb (num (guide, "volume", 0.0));
            updateGains();
            setCueMute (corvantix::json::flagOr (guide, "muted", false));
            setCueSolo (corvantix::json::flagOr (guide, "soloed", false));
        }
        const auto metro = m.getProperty ("metronome", {});
        if (metro.isObject())
        {
            setMetronomeMute (corvantix::json::flagOr (metro, "muted", false));
            setMetronomeSolo (corvantix::json::flagOr (metro, "soloed", false));
            if (metro.hasProperty ("volume"))
            {
                clickVolume = gananciaDesdeDb (num (metro, "volume", 0.0));
                updateGains();
            }
        }
        // Applied after "tracks", so for an id present in both lists the volume and mute given
        // here win. Solo is left as the first list set it.
        const auto overrides = m.getProperty ("seqGuideOverrides", {});
        if (overrides.isArray())
            for (const auto& t : *overrides.getArray())
            {
                const auto id = t.getProperty ("id", "").toString();
                if (id.isEmpty()) continue;
                setTrackVolume (id, num (t, "volume", 0.0));
                setTrackMute (id, corvantix::json::flagOr (t, "muted", false));
            }
    }
}
