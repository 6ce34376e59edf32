/*
 * Picks the source markers, then goes through the destinations and places copies of them in each
 * one that applies. Positions are turned into a count of beats, shifted by the trims converted
 * from seconds to beats, and turned back into bar, beat and fraction. Section destinations take
 * every source and may get an absolute time; box destinations take just those whose shifted
 * position fits the box, and the rest are counted.
 */
#include "core/song/MarkerReplication.h"

#include "core/song/MetreDetection.h"
#include "core/song/MusicalPosition.h"
#include "core/song/NumberGuards.h"

#include <algorithm>
#include <cmath>

namespace corvantix::indications
{
    namespace
    {
        // In beats; absorbs rounding in p - r / beat, so that a marker placed exactly where the
        // trimmed entry starts to sound still counts as heard.
        constexpr double kBeatTolerance = 1e-6;

        state::PosicionEnClick propia (const MarcadorParaReplicar& m) noexcept
        {
            return { m.offsetBars, m.offsetBeats, m.offsetSubBeat };
        }

        // Fills the fields both kinds of copy share; the caller adds clickEntryId for a box, or
        // sectionId and perhaps time for a section.
        CopiaDeMarcador copia (const MarcadorParaReplicar& m, const DestinoDeReplica& d, const state::PosicionEnClick& p)
        {
            CopiaDeMarcador c;
            c.fuenteId = m.id;
            c.entryId = d.entryId;
            c.ancla = d.ancla;
            c.offsetBars = p.compas;
            c.offsetBeats = p.golpe;
            c.offsetSubBeat = p.fraccion;
            return c;
        }
    }

    ResultadoDeReplica replicarMarcadores (const std::vector<MarcadorParaReplicar>& markers, const std::string& entryFuente,
                                           const std::string& sectionIdFuente, const std::vector<DestinoDeReplica>& destinations,
                                           const ContextoDeReplica& context)
    {
        ResultadoDeReplica result;

        std::vector<const MarcadorParaReplicar*> sources;
        for (const auto& m : markers)
            if (sectionIdFuente.empty() ? (! m.entryId.empty() && m.entryId == entryFuente) : m.sectionId == sectionIdFuente)
                sources.push_back (&m);
        if (sources.empty())
            return result;

        const double beat = 60.0 / numeric::atLeast (context.bpm, 1.0);
        const std::int32_t n = context.numerador < 2 ? 1 : context.numerador;
        // sectionOffsetToTime raises the numerator to at least 1, so it works with the same bar
        // length as n.
        const timing::MusicalContext musical { context.bpm, context.numerador };

        for (const auto& d : destinations)
        {
            if (d.entryId == entryFuente)
                continue;

            if (d.ancla == Ancla::recuadro)
            {
                for (const auto* m : sources)
                {
                    const double p = state::golpesDeLaPosicion (m->offsetBars, m->offsetBeats, m->offsetSubBeat, n);
                    const double r = m->recorteInicial;
                    auto pos = propia (*m);
                    // At 120 bpm a beat lasts 0.5 s: with p = 9 and r = 1 the marker moves to beat
                    // 7. One inside the trimmed start keeps its own position.
                    if (r > 0.0 && p - r / beat >= -kBeatTolerance)
                        pos = state::posicionDesdeGolpes (std::max (p - r / beat, 0.0), n);

                    if (state::entraEnElRecuadro (d.recuadro, pos))
                    {
                        auto c = copia (*m, d, pos);
                        c.clickEntryId = d.entryId;
                        result.copias.push_back (std::move (c));
                    }
                    else
                    {
                        // Counted per destination: a marker that misses two boxes adds 2.
                        ++result.fueraDelRecuadro;
                    }
                }
                continue;
            }

            // The markers already belong to every appearance of their own section.
            if (! sectionIdFuente.empty() && d.sectionId == sectionIdFuente)
                continue;

            for (const auto* m : sources)
            {
                const double p = state::golpesDeLaPosicion (m->offsetBars, m->offsetBeats, m->offsetSubBeat, n);
                const double r = m->recorteInicial;
                const double dt = d.recorteInicial;
                auto pos = propia (*m);

                if (r > 0.0)
                {
                    // With p = 8, r = 1 and dt = 2 at 120 bpm, q is 6 and the copy lands on beat
                    // 10, as far after the heard start as the source.
                    const double q = p - r / beat;
                    // A marker inside the source's trimmed start was never heard: copied as it is.
                    if (q >= -kBeatTolerance)
                        pos = state::posicionDesdeGolpes (std::max (q, 0.0) + (dt > 0.0 ? dt / beat : 0.0), n);
                }
                else if (dt > 0.0)
                {
                    pos = state::posicionDesdeGolpes (p + dt / beat, n);
                }

                auto c = copia (*m, d, pos);
                c.sectionId = d.sectionId;
                // Without a known start the copy keeps its musical position and leaves time empty.
                if (d.sectionStartTime)
                    c.time = timing::sectionOffsetToTime (*d.sectionStartTime, pos.compas, pos.golpe, pos.fraccion, musical);
                result.copias.push_back (std::move (c));
            }
        }
        return result;
    }
}
