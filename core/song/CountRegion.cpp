/*
 * Locates the count recorded in a song and settles the questions that hang on it. The region comes
 * from the sections alone or, once there are arrangement entries, from the section the first
 * usable entry leads to; the test at an entry time builds on that result. The remaining functions
 * are independent decisions on a start point, a requested placement, a move to another tempo and
 * the sources to play. They read only their arguments and report a reason as an enum, which the
 * textoDe overloads turn into fixed texts.
 */
#include "core/song/CountRegion.h"

#include "core/song/CountInSchedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvantix::state
{
    namespace
    {
        // Seconds. Whether the edge itself counts differs by use: cerca includes it,
        // laRegionGobiernaEn does not.
        constexpr double kTol = 0.05;

        // Looks a text up by the enum's number, so each table must follow the order of its enum. A
        // value out of range reads as the first text.
        template <typename E, std::size_t N>
        std::string_view texto (E v, const std::string_view (&textos)[N]) noexcept
        {
            const auto i = static_cast<std::int32_t> (v);
            return i >= 0 && static_cast<std::size_t> (i) < N ? textos[i] : textos[0];
        }

        // The first of repeated ids wins. The pointer aims into the caller's vector and is valid
        // only while that stays unchanged.
        const SeccionParaEntrada* seccionDe (const std::vector<SeccionParaEntrada>& secciones, const std::string& id)
        {
            for (const auto& s : secciones)
                if (s.id == id)
                    return &s;
            return nullptr;
        }

        bool cerca (double a, double b) noexcept { return std::abs (a - b) <= kTol; }
    }

    std::string_view textoDe (ClaseDeCuenta v) noexcept
    {
        static constexpr std::string_view t[] { "ninguna", "recuadro-sintetico", "recuadro-colocado", "punto" };
        return texto (v, t);
    }

    // An unknown value reads as the middle text here, unlike the tables, which fall back to their
    // first.
    std::string_view textoDe (LugarDelPunto v) noexcept
    {
        if (v == LugarDelPunto::antes)
            return "antes";
        if (v == LugarDelPunto::despues)
            return "despues";
        return "en-la-cuenta";
    }

    std::string_view textoDe (AjusteDelPunto v) noexcept
    {
        static constexpr std::string_view t[] { "ninguno", "al-compas", "fuera-de-la-cuenta" };
        return texto (v, t);
    }

    std::string_view textoDe (MotivoDeColocacion v) noexcept
    {
        static constexpr std::string_view t[] { "ok", "fuera-del-audio", "choca-con-seccion", "entrada-fuera-del-1", "compas-no-soportado" };
        return texto (v, t);
    }

    std::string_view textoDe (DecisionAlMover v) noexcept
    {
        static constexpr std::string_view t[] { "conservar", "automatico-con-opcion", "automatico-sin-opcion" };
        return texto (v, t);
    }

    std::optional<RegionDeCuenta> resolverRegionDeCuenta (const std::vector<SeccionParaEntrada>& secciones,
                                                          const std::vector<EntradaDeArreglo>& entradas, bool enCualquierLugar)
    {
        // Without entries the sections themselves are the order. Unless enCualquierLugar is set,
        // only the front one may be the count.
        if (entradas.empty())
        {
            const SeccionParaEntrada* s = nullptr;
            if (enCualquierLugar)
            {
                for (const auto& candidata : secciones)
                    if (isCountSection (candidata.nombre))
                    {
                        s = &candidata;
                        break;
                    }
            }
            else if (! secciones.empty())
            {
                s = &secciones.front();
            }

            // The front section has not had its name checked yet, hence the test here. The negated
            // comparison also drops a NaN length.
            if (s == nullptr || ! isCountSection (s->nombre) || ! (s->duracion > 0.0))
                return std::nullopt;
            return RegionDeCuenta { s->inicio, s->duracion, s->id, -1 };
        }

        for (std::size_t i = 0; i < entradas.size(); ++i)
        {
            const auto& e = entradas[i];
            // Clicks, and below them entries whose section is unknown, do not end the search, so a
            // count placed behind a click still comes first.
            if (e.isClick || e.sectionId.empty())
                continue;
            const auto* s = seccionDe (secciones, e.sectionId);
            if (s == nullptr)
                continue;

            if (isCountSection (s->nombre))
            {
                // A section of 8 s trimmed by 1 and 2 leaves 5 s, starting 1 s into it. A count
                // trimmed to nothing ends the search, even if a later entry holds another.
                const double largo = s->duracion - e.trimStart - e.trimEnd;
                if (! (largo > 0.0) || i > static_cast<std::size_t> (std::numeric_limits<std::int32_t>::max()))
                    return std::nullopt;
                return RegionDeCuenta { s->inicio + e.trimStart, largo, s->id, static_cast<std::int32_t> (i) };
            }
            if (! enCualquierLugar)
                return std::nullopt;
        }
        return std::nullopt;
    }

    // The inside of the region does not govern: for 4 to 8, the times 4.03 and 7.97 do, 6 does
    // not.
    bool laRegionGobiernaEn (const RegionDeCuenta& region, double t) noexcept
    {
        return std::abs (t - region.inicio) < kTol || std::abs (t - (region.inicio + region.duracion)) < kTol;
    }

    bool countRegionGovernsAtEntry (const std::vector<SeccionParaEntrada>& secciones,
                                    const std::vector<EntradaDeArreglo>& entradas, double t)
    {
        // The count may sit anywhere in the order, but only the first one found is held against t.
        const auto region = resolverRegionDeCuenta (secciones, entradas, true);
        return region && laRegionGobiernaEn (*region, t);
    }

    std::pair<LugarDelPunto, double> clasificarPuntoInicial (double t, const RecuadroDeCuenta& r) noexcept
    {
        // Only a box with an extent has a zone before it. Without one, an earlier point is drawn
        // to the start: t = 2 against a start of 5 gives 5.
        if (r.colocado)
        {
            if (t < r.inicio - kTol)
                return { LugarDelPunto::antes, t };
            // A box whose end lies before its start is treated as having no length.
            if (t > std::max (r.fin, r.inicio) + kTol)
                return { LugarDelPunto::despues, t };
            return { LugarDelPunto::enLaCuenta, r.inicio };
        }
        if (t > r.inicio + kTol)
            return { LugarDelPunto::despues, t };
        return { LugarDelPunto::enLaCuenta, r.inicio };
    }

    // With candidates 0, 2, 4, 6, 8, 10 and a range from 4 to 8, the candidates 6 and 8 are
    // dropped. A point at 5 then snaps to 4 and one at 7.5 to 10, both reported as moved out of
    // the count.
    std::pair<AjusteDelPunto, double> validarPuntoInicial (double t, std::vector<double> candidatos,
                                                           std::optional<double> extra, std::optional<RangoDeTiempo> rango)
    {
        // A start point that is not a number, or candidates that are not, cannot be snapped.
        if (std::isnan (t))
            return { AjusteDelPunto::ninguno, t };
        if (extra)
            candidatos.push_back (*extra);
        // NaN has no place in an ordering, so it must go before the sort.
        candidatos.erase (std::remove_if (candidatos.begin(), candidatos.end(), [] (double c) { return std::isnan (c); }),
                          candidatos.end());
        std::sort (candidatos.begin(), candidatos.end());

        bool dentro = false;
        if (rango)
        {
            const double lo = rango->inicio;
            const double hi = std::max (rango->fin, rango->inicio);
            // Stays infinite when no candidate lies past the range; then each candidate after the
            // range's start is removed.
            double h = std::numeric_limits<double>::infinity();
            for (const double c : candidatos)
                if (c > hi + kTol)
                {
                    h = c - kTol;
                    break;
                }
            candidatos.erase (std::remove_if (candidatos.begin(), candidatos.end(), [&] (double c) { return c > lo + kTol && c < h; }),
                              candidatos.end());
            // The start of the range is always on offer, even if the caller did not list it. It is
            // appended last, so the list needs sorting again.
            candidatos.push_back (lo);
            std::sort (candidatos.begin(), candidatos.end());
            dentro = lo + kTol < t && t <= hi + kTol;
        }

        if (candidatos.empty())
            return { AjusteDelPunto::ninguno, t };

        double cercano = candidatos.front();
        // The strict comparison keeps the earlier of two equally near candidates: 3 between 2 and
        // 4 gives 2.
        for (const double c : candidatos)
            if (std::abs (t - c) < std::abs (t - cercano))
                cercano = c;

        if (dentro)
            return { AjusteDelPunto::fueraDeLaCuenta, cercano };
        // The candidate is returned, not t, so a point 0.03 s off is put exactly on it though no
        // adjustment is reported.
        if (cerca (t, cercano))
            return { AjusteDelPunto::ninguno, cercano };
        return { AjusteDelPunto::alCompas, cercano };
    }

    // The first failing test gives the reason, in the order audio bounds, collision, downbeat,
    // metre.
    ValidacionDeColocacion validarColocacionDeCuenta (const PedidoDeColocacion& p)
    {
        // Only the entry is held to the audio's bounds; the count may start before the audio does.
        if (std::isnan (p.inicio) || std::isnan (p.entrada) || p.inicio >= p.entrada || p.entrada > p.finDelAudio + kTol
            || p.entrada < p.inicioDelAudio - kTol)
            return { MotivoDeColocacion::fueraDelAudio, {}, {} };

        // Here the count lies ahead of the audio, so the section, downbeat and metre tests are
        // skipped.
        if (cerca (p.entrada, p.inicioDelAudio))
            return { MotivoDeColocacion::ok, {}, {} };

        const SeccionParaEntrada* choque = nullptr;
        for (const auto& s : p.secciones)
        {
            if (! p.seccionPropia.empty() && s.id == p.seccionPropia)
                continue;
            // The overlap must exceed the tolerance at both ends. For a count from 10 to 14, a
            // section from 14 to 20 passes and one from 12 to 20 collides. Of several, the one
            // that starts earliest is reported.
            if (s.inicio < p.entrada - kTol && s.inicio + s.duracion > p.inicio + kTol
                && (choque == nullptr || s.inicio < choque->inicio))
                choque = &s;
        }
        if (choque != nullptr)
            return { MotivoDeColocacion::chocaConSeccion, choque->id, choque->nombre };

        const bool enElUno = std::any_of (p.tiemposDelUno.begin(), p.tiemposDelUno.end(), [&] (double t) { return cerca (p.entrada, t); });
        if (! enElUno)
            return { MotivoDeColocacion::entradaFueraDel1, {}, {} };
        // An equivalent metre is accepted: 6/16 passes, 11/8 does not.
        if (resolverCompasDeCuenta (p.numerador, p.denominador).second == OrigenDelCompas::Respaldo)
            return { MotivoDeColocacion::compasNoSoportado, {}, {} };
        return { MotivoDeColocacion::ok, {}, {} };
    }

    DecisionAlMover decidirAjusteAlMover (const AjusteDeCuenta& a, const std::optional<TempoYCompas>& nuevo, bool opcion) noexcept
    {
        // A count with nothing fixed or manual is kept whatever opcion says. With something set,
        // no opcion means automaticoSinOpcion, and only with opcion does the comparison below take
        // place.
        if (a.tiempoFijo || a.compasFijo)
        {
            if (! opcion)
                return DecisionAlMover::automaticoSinOpcion;
        }
        else if (! (a.ajusteManual && opcion))
        {
            return a.ajusteManual ? DecisionAlMover::automaticoSinOpcion : DecisionAlMover::conservar;
        }

        // If either tempo is missing there is nothing to compare, and the count is handled as
        // changed.
        if (a.tempoYCompas && nuevo)
        {
            const auto& antes = *a.tempoYCompas;
            // This 0.05 is in bpm: 120 against 120.04 counts as equal, 120 against 121 does not.
            const bool igual = std::abs (antes.bpm - nuevo->bpm) < 0.05 && antes.numerador == nuevo->numerador
                               && antes.denominador == nuevo->denominador;
            return igual ? DecisionAlMover::conservar : DecisionAlMover::automaticoConOpcion;
        }
        return DecisionAlMover::automaticoConOpcion;
    }

    FuentesDeCuenta resolverFuentesDeCuenta (ClaseDeCuenta clase, bool p, bool q, bool r, bool s,
                                             const std::optional<RangoDeTiempo>& rango) noexcept
    {
        FuentesDeCuenta f;
        switch (clase)
        {
            case ClaseDeCuenta::recuadroSintetico:
            case ClaseDeCuenta::punto:
                f.primera = f.segunda = true;
                break;

            case ClaseDeCuenta::recuadroColocado:
                // In this case r and s each switch one source off altogether; in the branch below
                // they tie it to the range and both sources play.
                if (p && ! q)
                {
                    f.primera = ! r;
                    f.segunda = ! s;
                    break;
                }
                f.primera = f.segunda = true;
                // The marks are set only together with a range, so a set mark implies that rango
                // holds a value.
                if ((r || s) && rango)
                {
                    f.primeraEnRango = r;
                    f.segundaEnRango = s;
                    f.rango = rango;
                }
                break;

            case ClaseDeCuenta::ninguna:
            default:
                break;   // nothing plays
        }
        return f;
    }
}
