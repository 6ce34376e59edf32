/*
 * Turns measured songs into per-song gains towards a common loudness, limiting boosts by peak
 * headroom before the general clamp. The same clamp serves the conversion to a linear factor, so
 * plan and playback gain share one range.
 */
#include "core/audio/LevellingPlan.h"

#include "core/audio/Loudness.h"

#include <algorithm>
#include <cmath>

namespace corvantix::audio
{
    namespace
    {
        constexpr double maxBoostDb = 12.0, maxCutDb = 24.0, peakCeilingDbfs = -1.0;
    }

    double acotarNivelacionDb (double db)
    {
        // Finiteness is tested first because clamp would let a NaN through.
        return std::isfinite (db) ? std::clamp (db, -maxCutDb, maxBoostDb) : 0.0;
    }

    float gananciaDeNivelacion (double db)
    {
        if (! std::isfinite (db))
            return 1.0f;
        return static_cast<float> (std::pow (10.0, acotarNivelacionDb (db) / 20.0));
    }

    bool pistaEntraEnLaNivelacion (std::string_view instrumentType, std::string_view groupId)
    {
        // The comparison is exact and case-sensitive, and either a type or a group match is enough
        // to exclude the track.
        return ! (instrumentType == "CLICK" || instrumentType == "CUES" || groupId == "click" || groupId == "guide");
    }

    PlanDeNivelacion planificarNivelacion (const std::vector<CancionMedida>& canciones, std::optional<double> referencia)
    {
        PlanDeNivelacion plan;
        if (referencia.has_value() && std::isfinite (*referencia))
        {
            plan.hayReferencia = true;
            plan.referenciaLufs = *referencia;
        }
        else
        {
            std::vector<LoudnessResult> measured;
            for (const auto& c : canciones)
                if (c.valida && std::isfinite (c.lufs))
                    measured.push_back ({ c.lufs, true });
            const auto median = medianLoudness (measured);
            plan.hayReferencia = median.valid;
            plan.referenciaLufs = median.valid ? median.lufs : 0.0;
        }

        for (const auto& c : canciones)
        {
            NivelDeCancion n;
            n.id = c.id;
            if (plan.hayReferencia && c.valida && std::isfinite (c.lufs))
            {
                n.medida = true;
                double gain = plan.referenciaLufs - c.lufs;
                if (gain > 0)
                {
                    // A peak of -4 dBFS leaves 3 dB, so a wanted boost of 5 dB becomes 3 and is
                    // marked as limited. With no finite peak the headroom is 0 and the song is not
                    // boosted.
                    const double headroom = std::isfinite (c.picoDbfs) ? peakCeilingDbfs - c.picoDbfs : 0.0;
                    if (gain > headroom)
                    {
                        // A peak already above the ceiling gives negative headroom; the floor of 0
                        // keeps a wanted boost from turning into a cut.
                        gain = std::max (headroom, 0.0);
                        n.topada = true;
                    }
                }
                const double clamped = acotarNivelacionDb (gain);
                if (clamped != gain)
                    n.topada = true;
                double rounded = std::round (clamped * 10.0) / 10.0;
                if (rounded == 0.0)
                    rounded = 0.0;  // no negative zero
                n.gananciaDb = rounded;
            }
            // Unmeasured songs are listed too, with gain 0, so the plan keeps the order and length
            // of the input.
            plan.canciones.push_back (std::move (n));
        }
        return plan;
    }
}
