/*
 * Decides which elements of a song's sections sound, and what becomes of them when appearances are
 * personalised, split or remapped. An element is free, shared by its section (empty aparicionId)
 * or owned by one appearance. An appearance with elements of its own, or with the flag for the
 * type, silences the shared ones. elementosQueRigen finds an element's section, picks the
 * appearance in force and applies that rule; the functions after it work out what an edit must
 * copy, reassign, mark or report. No state is kept between calls, and the vectors of bool line up
 * with the elements by index.
 */
#include "core/song/SectionElements.h"

#include <algorithm>
#include <cmath>

namespace corvantix::state
{
    namespace
    {
        // Keeps an element that sits a hair before its section's start inside that section. The
        // split uses the same margin at the cut.
        constexpr double kToleranciaInicio = 0.001;

        // An infinite or NaN time counts as no time, so the element falls back on its section id.
        bool colocadoPorTiempo (const ElementoDeSeccion& e) noexcept
        {
            return e.porTiempo && std::isfinite (e.tiempo);
        }

        // With duplicate ids the first wins. The pointer leads into the caller's list and holds
        // only while that list is unchanged.
        const SeccionParaLaRegla* primeraSeccion (const SeccionesParaLaRegla& secciones, const std::string& id)
        {
            for (const auto& s : secciones)
                if (s.id == id)
                    return &s;
            return nullptr;
        }

        // Finds excluded appearances too, unlike aparicionPropia, so a caller can tell an excluded
        // id from one that does not exist.
        const AparicionParaLaRegla* primeraAparicion (const Apariciones& apariciones, const std::string& id)
        {
            for (const auto& a : apariciones)
                if (a.id == id)
                    return &a;
            return nullptr;
        }

        /** The element's own appearance: the first with its id that is not excluded. */
        const AparicionParaLaRegla* aparicionPropia (const Apariciones& apariciones, const std::string& id)
        {
            for (const auto& a : apariciones)
                if (a.id == id && ! a.excluida)
                    return &a;
            return nullptr;
        }

        // The type is used as an index into propias, so a value outside the enum has to be stopped
        // before the lookup.
        bool tipoValido (TipoDeElemento tipo) noexcept
        {
            const auto v = static_cast<std::int32_t> (tipo);
            return v >= 0 && v < static_cast<std::int32_t> (kTiposDeElemento);
        }

        bool flagPropio (const AparicionParaLaRegla& a, TipoDeElemento tipo) noexcept
        {
            return tipoValido (tipo) && a.propias[static_cast<std::size_t> (tipo)];
        }

        bool contiene (const std::vector<std::string>& ids, const std::string& id)
        {
            return std::find (ids.begin(), ids.end(), id) != ids.end();
        }

        std::vector<std::string> idsDeLosElementos (const Elementos& elementos)
        {
            std::vector<std::string> ids;
            ids.reserve (elementos.size());
            for (const auto& e : elementos)
                ids.push_back (e.aparicionId);
            return ids;
        }

        bool indiceValido (int i, std::size_t n) noexcept
        {
            return i >= 0 && static_cast<std::size_t> (i) < n;
        }

        bool tocaLaSeccion (const AparicionParaLaRegla& a, const std::string& seccionId)
        {
            return ! a.excluida && a.seccionId == seccionId;
        }
    }

    // The margin applies to the start only: a section at 10 s lasting 5 s holds 9.9995 and 14.9999
    // but not 15. Adjoining sections therefore overlap by 1 ms, which seccionDelElemento settles.
    bool contieneElTiempo (const SeccionParaLaRegla& seccion, double t) noexcept
    {
        return seccion.inicio - kToleranciaInicio <= t && t < seccion.inicio + seccion.duracion;
    }

    // Without a usable time the stored id is returned as it stands, even when no such section
    // exists.
    std::string seccionDelElemento (const ElementoDeSeccion& e, const SeccionesParaLaRegla& secciones)
    {
        if (! colocadoPorTiempo (e))
            return e.seccionId;

        // The section named by the element has priority while it still covers the time, so an
        // overlapping one that started later does not take the element over.
        if (! e.seccionId.empty())
            if (const auto* s = primeraSeccion (secciones, e.seccionId); s != nullptr && contieneElTiempo (*s, e.tiempo))
                return s->id;

        // Overlapping sections: the one that started last is the one playing.
        const SeccionParaLaRegla* mejor = nullptr;
        // At 14.9995 s, sections starting at 10 and 15 both match and the one at 15 wins. Equal
        // starts keep the first listed, as the comparison is strict.
        for (const auto& s : secciones)
            if (contieneElTiempo (s, e.tiempo) && (mejor == nullptr || s.inicio > mejor->inicio))
                mejor = &s;

        return mejor != nullptr ? mejor->id : std::string {};
    }

    // An owned element lives only while its appearance is present, not excluded and tied to an
    // existing section that still holds the element's time.
    bool vivo (const ElementoDeSeccion& e, const Apariciones& apariciones, const SeccionesParaLaRegla& secciones)
    {
        const auto* a = aparicionPropia (apariciones, e.aparicionId);
        if (a == nullptr || a->seccionId.empty())
            return false;

        const auto* s = primeraSeccion (secciones, a->seccionId);
        if (s == nullptr)
            return false;

        return ! colocadoPorTiempo (e) || contieneElTiempo (*s, e.tiempo);
    }

    // ids holds the aparicionId of the elements, so a single owned element is enough to
    // personalise. The flag covers an appearance that owns none and must still not fall back on
    // the shared ones.
    bool personalizadaEn (const AparicionParaLaRegla& a, TipoDeElemento tipo, const std::vector<std::string>& ids)
    {
        if (a.excluida)
            return false;
        if (flagPropio (a, tipo))
            return true;
        return contiene (ids, a.id);
    }

    bool suenaEnLaAparicion (const std::string& idDelElemento, const AparicionParaLaRegla& a, bool personalizada)
    {
        if (a.excluida)
            return false;
        if (idDelElemento.empty())
            return ! personalizada;
        return idDelElemento == a.id;
    }

    // Prefers actual, then pista, then the next match after actual, then the first match of all.
    // With appearances of sections A, B, A, B and pista -1, asking for B at actual 2 gives 3, and
    // asking for A at actual 3 wraps round to 0. The result is -1 when the section has no
    // appearance left that is not excluded.
    int aparicionVigente (const Apariciones& apariciones, const std::string& seccionId, int actual, int pista)
    {
        const auto n = apariciones.size();
        if (indiceValido (actual, n) && tocaLaSeccion (apariciones[static_cast<std::size_t> (actual)], seccionId))
            return actual;
        if (indiceValido (pista, n) && tocaLaSeccion (apariciones[static_cast<std::size_t> (pista)], seccionId))
            return pista;

        // Remembers the first match for the wrap while the scan goes on looking for one past
        // actual.
        int primera = -1;
        for (std::size_t i = 0; i < n; ++i)
        {
            if (! tocaLaSeccion (apariciones[i], seccionId))
                continue;
            const int indice = static_cast<int> (i);
            if (indice > actual)
                return indice;
            if (primera < 0)
                primera = indice;
        }
        return primera;
    }

    // Each path through the loop pushes exactly one value; a path without a push would shift the
    // answers of all later elements.
    std::vector<bool> elementosQueRigen (const Elementos& elementos, TipoDeElemento tipo, const Apariciones& apariciones,
                                         const SeccionesParaLaRegla& secciones, int actual, int pista)
    {
        const auto ids = idsDeLosElementos (elementos);
        std::vector<bool> rigen;
        rigen.reserve (elementos.size());

        for (const auto& e : elementos)
        {
            if (e.libre)
            {
                rigen.push_back (true);
                continue;
            }

            const bool compartido = e.aparicionId.empty();
            std::string s;

            if (! compartido)
            {
                // An owned element whose appearance is gone or excluded stays silent; it does not
                // turn into a shared one.
                const auto* propia = aparicionPropia (apariciones, e.aparicionId);
                if (propia == nullptr || propia->seccionId.empty())
                {
                    rigen.push_back (false);
                    continue;
                }
                s = propia->seccionId;
                if (colocadoPorTiempo (e))
                    if (const auto* sec = primeraSeccion (secciones, s); sec == nullptr || ! contieneElTiempo (*sec, e.tiempo))
                    {
                        rigen.push_back (false);
                        continue;
                    }
            }
            else
            {
                s = colocadoPorTiempo (e) ? seccionDelElemento (e, secciones) : e.seccionId;
                if (s.empty())
                {
                    // Nowhere to attach it: a shared element then sounds everywhere.
                    rigen.push_back (true);
                    continue;
                }
            }

            // The search depends on the element's section, so elements of different sections may
            // be judged against different appearances in one call.
            const int k = aparicionVigente (apariciones, s, actual, pista);
            if (k < 0)
            {
                // With no appearance to personalise the section, nothing can silence a shared
                // element, so it sounds.
                rigen.push_back (compartido);
                continue;
            }

            // An owned element rules only when the appearance in force is its own, and a shared
            // one until that appearance is personalised. If index 2 is in force and personalised,
            // its own elements give true and the shared ones of its section false.
            const auto& a = apariciones[static_cast<std::size_t> (k)];
            if (a.excluida)
                rigen.push_back (false);
            else if (! compartido)
                rigen.push_back (e.aparicionId == a.id);
            else
                rigen.push_back (! personalizadaEn (a, tipo, ids));
        }
        return rigen;
    }

    // Marks the shared elements of the appearance's section, the ones that would fall silent there
    // once it is personalised. A bad index marks nothing.
    std::vector<bool> aCopiarAlPersonalizar (const Elementos& elementos, const Apariciones& apariciones,
                                             const SeccionesParaLaRegla& secciones, int indice)
    {
        std::vector<bool> copiar (elementos.size(), false);
        if (! indiceValido (indice, apariciones.size()))
            return copiar;

        const auto& a = apariciones[static_cast<std::size_t> (indice)];
        // The check for an empty id matters: seccionDelElemento returns an empty id for an element
        // outside every section, and that would match an appearance without one.
        if (a.excluida || a.seccionId.empty())
            return copiar;

        for (std::size_t i = 0; i < elementos.size(); ++i)
        {
            const auto& e = elementos[i];
            copiar[i] = ! e.libre && e.aparicionId.empty() && seccionDelElemento (e, secciones) == a.seccionId;
        }
        return copiar;
    }

    // Works in two passes: first the owned elements are dealt out between the halves, then the
    // halves that need the flag are listed.
    RepartoAlDividir repartoAlDividir (const Elementos& elementos, const Apariciones& apariciones,
                                       const std::vector<MitadesDeUnaAparicion>& mitades, double tiempoDeCorte,
                                       TipoDeElemento tipo)
    {
        RepartoAlDividir reparto;
        reparto.aparicionPorElemento.reserve (elementos.size());

        for (const auto& e : elementos)
        {
            std::string id = e.aparicionId;
            // With the cut at 20 s, an element at 19.9995 moves to the new half and one at 19.998
            // stays. Without a usable time it stays with the first half.
            if (! e.libre && ! e.aparicionId.empty() && colocadoPorTiempo (e)
                && e.tiempo >= tiempoDeCorte - kToleranciaInicio)
            {
                for (const auto& m : mitades)
                    if (m.dividida == e.aparicionId)
                    {
                        id = m.nueva;
                        break;
                    }
            }
            reparto.aparicionPorElemento.push_back (std::move (id));
        }

        // Taken from the elements as they were, because the question below is whether the
        // appearance was personalised before the cut.
        const auto idsAntes = idsDeLosElementos (elementos);
        for (const auto& m : mitades)
        {
            const auto* a = primeraAparicion (apariciones, m.dividida);
            if (a == nullptr || a->excluida)
                continue;

            const bool flag = flagPropio (*a, tipo);
            // An appearance that was not personalised leaves both halves on the shared elements,
            // so neither is marked.
            if (! flag && ! contiene (idsAntes, m.dividida))
                continue;

            // The first half may have lost every element of its own; without a flag it
            // would then fall back to the shared ones, which the user had silenced there.
            if (! contiene (reparto.aparicionPorElemento, m.dividida) && ! flag)
                reparto.aMarcarPropias.push_back (m.dividida);
            // The new half may have received nothing: with one owned element at 12 s and the cut
            // at 20 s, the shared elements would come back after the cut without this mark.
            reparto.aMarcarPropias.push_back (m.nueva);
        }
        return reparto;
    }

    // Tests the same id and time against both maps, so only losses caused by the change are
    // reported; an element already dead before is not.
    std::vector<bool> perdidosAlMapear (const Elementos& elementos,
                                        const Apariciones& aparicionesAntes, const SeccionesParaLaRegla& seccionesAntes,
                                        const Apariciones& aparicionesDespues, const SeccionesParaLaRegla& seccionesDespues)
    {
        std::vector<bool> perdidos;
        perdidos.reserve (elementos.size());
        for (const auto& e : elementos)
            perdidos.push_back (! e.libre && ! e.aparicionId.empty()
                                && vivo (e, aparicionesAntes, seccionesAntes)
                                && ! vivo (e, aparicionesDespues, seccionesDespues));
        return perdidos;
    }

    // Lists the shared elements that a personalised appearance of the new map silences where that
    // silence is new, one entry for each pair of element and appearance.
    std::vector<CompartidoQueCalla> compartidosQueCallanAlMapear (
        const Elementos& elementos, TipoDeElemento tipo,
        const Apariciones& aparicionesAntes, const SeccionesParaLaRegla& seccionesAntes,
        const Apariciones& aparicionesDespues, const SeccionesParaLaRegla& seccionesDespues,
        const std::vector<MitadesDeUnaAparicion>& mitades)
    {
        const auto ids = idsDeLosElementos (elementos);
        std::vector<CompartidoQueCalla> callan;

        for (std::size_t i = 0; i < elementos.size(); ++i)
        {
            const auto& e = elementos[i];
            if (e.libre || ! e.aparicionId.empty())
                continue;

            // An element outside every new section cannot be silenced, since elementosQueRigen
            // lets it sound everywhere.
            const auto s2 = seccionDelElemento (e, seccionesDespues);
            if (s2.empty())
                continue;
            const auto s1 = seccionDelElemento (e, seccionesAntes);

            for (const auto& q : aparicionesDespues)
            {
                if (! tocaLaSeccion (q, s2))
                    continue;
                if (! flagPropio (q, tipo) && ! contiene (ids, q.id))
                    continue;

                // Which appearance of the old map this one continues, if any.
                const std::string* predecesor = nullptr;
                // An id known to the old map continues itself, even if it was excluded there;
                // otherwise a new half continues the appearance it was cut from.
                if (primeraAparicion (aparicionesAntes, q.id) != nullptr)
                    predecesor = &q.id;
                else
                    for (const auto& m : mitades)
                        if (m.nueva == q.id)
                        {
                            predecesor = &m.dividida;
                            break;
                        }

                // Stays null for a brand new appearance and for one whose predecessor was
                // excluded; both are reported.
                const AparicionParaLaRegla* p = nullptr;
                if (predecesor != nullptr && ! predecesor->empty())
                    p = aparicionPropia (aparicionesAntes, *predecesor);

                // With a predecessor, a pair is reported only if the appearance kept its section
                // and the element came in from another: one that passes from section A to B is
                // listed for a personalised appearance that was already in B.
                if (p != nullptr && (p->seccionId == s1 || p->seccionId != q.seccionId))
                    continue;

                callan.push_back ({ static_cast<std::int64_t> (i), q.id });
            }
        }
        return callan;
    }
}
