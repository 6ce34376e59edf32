#pragma once

#include "engine/loading/TrackStream.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corvantix::loading
{
    /** Ramp durations of one gain recalculation, in seconds. */
    struct GainRamps
    {
        float padRampSec = 0.05f, directRampSec = 0.006f, trackRampSec = 0.02f, spareRampSec = 0.006f;
    };

    /** The count-in's click and voice levels of one recalculation, with what they came from
        (stem levels are -1 when the song has no such stem or the source is internal). */
    struct MezclaDeCuenta
    {
        float click = 1.0f, voz = 1.0f, stemClick = -1.0f, stemGuia = -1.0f;
        bool anySolo = false;
        bool clickSolo = false, clickMute = false, clickInterno = true;
        bool guiaSolo = false, guiaMute = false, guiaInterna = true;
        float clickBase = 1.0f, guiaBase = 1.0f;
    };

    /** Every audible level of the song decided in one place: track volume, mute, solo and
        levelling, with the click and the guide. Message thread only; the stages only see the
        request words they are given. */
    class MezcladorDePistas
    {
    public:
        using TrackMap = std::map<juce::String, std::unique_ptr<TrackStream>>;

        explicit MezcladorDePistas (TrackMap& tracks) : tracks (tracks) {}

        /** True while the transport plays or a song activation runs: track changes ramp then. */
        std::function<bool()> rampsApply;
        SmoothedGainAudioSource* clickStripGain = nullptr;
        SmoothedGainAudioSource* guideStripGain = nullptr;
        /** Called at the end of every recalculation that runs (not a batched one). */
        std::function<void (const MezclaDeCuenta&)> alRecalcularLaCuenta;
        /** Called likewise with the pad ramp: the pad slots follow the same recalculation. */
        std::function<void (float padRampSec)> alRecalcularLosPads;

        void updateGains (GainRamps ramps = {});
        void setTrackVolume (const juce::String& id, float db);
        void setTrackMute (const juce::String& id, bool muted);
        void setTrackSolo (const juce::String& id, bool soloed);
        /** Clamped to 20..20000 Hz (20 and 20000 for NaN); only for a track with its own filters.
            While stopped the stage takes them at once instead of gliding. */
        void setTrackFilters (const juce::String& id, float highpassHz, float lowpassHz);
        void setTrackReverb (const juce::String& id, float mix, float space);
        void setClickVolumeDb (float db) { clickVolume = gananciaDesdeDb (db); updateGains(); }
        void setGuideVolumeDb (float db) { guideVolume = gananciaDesdeDb (db); updateGains(); }
        void setMetronomeMute (bool m) { clickMuted = m; updateGains(); }
        void setMetronomeSolo (bool s) { clickSoloed = s; updateGains(); }
        void setCueMute (bool m) { guideMuted = m; updateGains(); }
        void setCueSolo (bool s) { guideSoloed = s; updateGains(); }
        /** Levels every track whose id begins with songId + "_" (every track for an empty id). */
        int setNivelacionDeCancion (const juce::String& songId, float db);
        /** The tracks, guide, click and guide-track parts of "BATCH_MIX_STATE" (the caller holds
            a batch guard around them and the master and bus levels). A track element's missing
            "volume", "muted" or "soloed" reads as 0 dB, false and false. */
        void applyBatchMixState (const juce::var& message);
        bool computeAnySolo() const;
        /** After a full reset: the click is neither muted nor soloed, and its own stage fades to
            silence until the next recalculation. */
        void silenciarElClic();
        /** The click's own stage to silence over 20 ms, its mute and solo left as they are. */
        void bajarElClic();
        float effectiveGainOf (const juce::String& id) const;
        int getRecalculations() const noexcept { return recalculations; }

        bool clickSourceInternal = true, guideSourceInternal = true;

        /** Automation's writes and reads of the click's or the guide's level ("volume", linear),
            mute and solo: the value only; the caller recalculates once after its writes. */
        enum class Control { volume, mute, solo };
        void escribirClicOGuia (bool guide, Control control, float volume, bool flag);
        void leerClicOGuia (bool guide, Control control, float& volume, bool& flag) const;
        /** The levels the end of an automation mute window gives back at once to the click and
            the guide (-1: none), from the mute and solo states automation asserts (keyed by engine
            id, ":" and control): a source gets its level back only when whatever silences it now
            is automation's own doing, which the window's end undoes. */
        struct SemillasDeRestauracion { float click = -1.0f, guide = -1.0f; };
        SemillasDeRestauracion semillasConAsertados (const std::map<std::string, bool>& asserted) const;
        /** The lock the recalculation takes; automation holds it over a batch of writes. */
        juce::CriticalSection& getGainsLock() noexcept { return gainsLock; }

        class GainsBatchGuard
        {
        public:
            explicit GainsBatchGuard (MezcladorDePistas& m);
            ~GainsBatchGuard();
        private:
            MezcladorDePistas& mixer;
        };

    private:
        void send (SmoothedGainAudioSource* stage, float gain, float ramp);

        TrackMap& tracks;
        juce::CriticalSection gainsLock;
        int gainBatchDepth = 0;
        bool gainBatchPending = false;
        GainRamps pendingRamps;
        float clickVolume = 1.0f, guideVolume = 1.0f;
        bool clickMuted = false, clickSoloed = false, guideMuted = false, guideSoloed = false;
        std::map<juce::String, float> effective;
        int recalculations = 0;
    };

    /** Whether a track takes the song's levelling: the click and guide stems and buses keep their level. */
    bool pistaEntraEnLaNivelacion (const juce::String& instrumentType, const juce::String& group) noexcept;

    /** Levelling gain from dB: clamped to -24..+12 dB, 1 when not finite. */
    float gananciaDeNivelacion (double db) noexcept;
}
