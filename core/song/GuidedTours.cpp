/*
 * Decides from its arguments alone whether a tour may be offered and which of its declared steps
 * fit the screen at this moment. The offer runs through a fixed chain of refusals and reports the
 * first that holds. The step filter turns the present anchors and the available requirements into
 * sets, drops steps whose requirements are unmet, and for an ordinary step looks for a variant
 * that fits. The two results are independent: an allowed offer says nothing about whether enough
 * steps remain.
 */
#include "core/song/GuidedTours.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace corvantix::recorridos
{
    namespace
    {
        using Conjunto = std::unordered_set<std::string>;

        bool todos (const std::vector<std::string>& ids, const Conjunto& en)
        {
            return std::all_of (ids.begin(), ids.end(), [&] (const std::string& id) { return en.count (id) > 0; });
        }

        int primeraVarianteQueEncaja (const PasoDeclarado& paso, const Conjunto& presentes, const Conjunto& disponibles)
        {
            for (std::size_t i = 0; i < paso.variantes.size() && i <= static_cast<std::size_t> (std::numeric_limits<int>::max()); ++i)
            {
                const auto& v = paso.variantes[i];
                // A variant that lists no anchors never fits, even with escena set; this also
                // keeps front() below from reading an empty vector.
                if (v.anclas.empty() || ! todos (v.requiere, disponibles))
                    continue;
                if (v.escena || presentes.count (v.anclas.front()) > 0)
                    return static_cast<int> (i);
            }
            return -1;
        }
    }

    DecisionDeOferta debeOfrecerse (const EntradaDeOferta& e)
    {
        // A mark of version 1 against a current version 2 passes this rule, so raising
        // versionVigente lets the tour be offered again.
        if (e.hayMarca && e.versionDeLaMarca >= e.versionVigente)
            return { false, "ya-visto" };
        // New only when the creation time is known and after the launch; the same millisecond counts as existing.
        const bool cuentaNueva = e.cuentaCreadaEnMs > 0 && e.cuentaCreadaEnMs > e.lanzamientoEnMs;
        if (! cuentaNueva && ! e.ofrecerACuentasExistentes)
            return { false, "cuenta-existente" };
        if (! e.modoElegido)
            return { false, "modo" };
        if (! e.pantallaPrincipal)
            return { false, "pantalla" };
        if (! e.transporteDetenido)
            return { false, "transporte" };
        if (! e.sinVentanaAbierta)
            return { false, "ventana" };
        if (! e.sinSesionAjena)
            return { false, "sesion" };
        if (! e.sinEnVivo)
            return { false, "en-vivo" };
        return { true, "" };
    }

    PasosDelRecorrido pasosVigentes (const std::vector<PasoDeclarado>& pasos, const std::vector<std::string>& anclasPresentes,
                                     const std::vector<std::string>& disponibles)
    {
        const Conjunto presentes (anclasPresentes.begin(), anclasPresentes.end());
        const Conjunto hay (disponibles.begin(), disponibles.end());
        PasosDelRecorrido r;

        for (std::size_t j = 0; j < pasos.size() && j <= static_cast<std::size_t> (std::numeric_limits<std::int32_t>::max()); ++j)
        {
            const auto& paso = pasos[j];
            // The index refers to the declared list, not to the filtered result, so it has gaps
            // where steps were dropped.
            const auto indice = static_cast<std::int32_t> (j);
            if (! todos (paso.requiere, hay))
                continue;

            // Covers, cards and closings need no anchor; a kind out of range is an ordinary step,
            // as a missing or unknown name is.
            const bool ordinario = paso.tipo != TipoDePaso::portada && paso.tipo != TipoDePaso::tarjeta
                                   && paso.tipo != TipoDePaso::cierre;
            if (ordinario)
            {
                const int variante = primeraVarianteQueEncaja (paso, presentes, hay);
                // With sinAncla the step stays and carries variante -1.
                if (variante < 0 && ! paso.sinAncla)
                    continue;
                r.pasos.push_back ({ indice, variante });
                ++r.conTarjeta;
                continue;
            }

            r.pasos.push_back ({ indice, -1 });
            if (paso.tipo == TipoDePaso::tarjeta)
                ++r.conTarjeta;
        }
        // A cover, one ordinary step and a closing give three steps but conTarjeta 1, so the tour
        // isn't offerable.
        r.ofrecible = r.conTarjeta > 1;
        return r;
    }
}
