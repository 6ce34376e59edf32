/*
 * Matches the blocks of a chord chart with the sections of a song by id, and by name where a block
 * has no living link. The functions that return blocks work on a copy and report what they changed
 * beside it; the two counters only look. A link is alive when its id is among the current
 * sections, and blocks without content are ignored by the counters and by sharing.
 */
#include "core/chords/ChartSections.h"

#include <algorithm>
#include <set>

namespace corvantix::acordes
{
    namespace
    {
        bool esBlanco (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        // Tests the raw text, so a name made only of spaces still counts as content; paraCompartir
        // then finds it a real name.
        bool tieneContenido (const BloqueDeAcordes& b) { return ! b.name.empty() || ! b.chordLyrics.empty() || ! b.performanceNote.empty(); }

        bool contiene (const std::vector<std::string>& lista, const std::string& s) { return std::find (lista.begin(), lista.end(), s) != lista.end(); }
    }

    std::string recortarBlancos (std::string_view s)
    {
        std::size_t a = 0, e = s.size();
        while (a < e && esBlanco (s[a])) ++a;
        while (e > a && esBlanco (s[e - 1])) --e;
        return std::string (s.substr (a, e - a));
    }

    // A blank is only remembered, and written once a further visible character arrives. That drops
    // leading and trailing blanks without a second pass: "  Verse \t 2 " becomes "verse 2". Bytes
    // outside ASCII pass unchanged, so accented capitals are not lowered.
    std::string nombreComparable (std::string_view nombre)
    {
        std::string r;
        bool espacio = false;
        for (char c : nombre)
        {
            if (esBlanco (c))
            {
                espacio = ! r.empty();
                continue;
            }
            if (espacio) r.push_back (' ');
            espacio = false;
            r.push_back (c >= 'A' && c <= 'Z' ? static_cast<char> (c + 32) : c);
        }
        return r;
    }

    ResultadoDeAutoVinculo autoVincular (const std::vector<BloqueDeAcordes>& bloques, const std::vector<SeccionReal>& secciones)
    {
        ResultadoDeAutoVinculo r { bloques, 0 };
        std::set<std::string> validos;
        for (const auto& s : secciones) validos.insert (s.id);
        // Collected from all blocks before any linking, so an early block cannot take a section
        // that a later one already holds.
        std::set<std::string> usados;
        for (const auto& b : bloques)
            for (const auto& id : b.sectionIds)
                if (validos.count (id)) usados.insert (id);

        for (auto& b : r.bloques)
        {
            // One living link is enough to leave a block alone. A block with only dead ids is
            // still a candidate, and keeps them beside the new one.
            if (std::any_of (b.sectionIds.begin(), b.sectionIds.end(), [&] (const std::string& id) { return validos.count (id) > 0; })) continue;
            const auto nombre = nombreComparable (b.name);
            if (nombre.empty()) continue;
            const SeccionReal* unica = nullptr;
            int cuenta = 0;
            for (const auto& s : secciones)
                if (! usados.count (s.id) && nombreComparable (s.name) == nombre)
                {
                    ++cuenta;
                    unica = &s;
                }
            // Links only when there is no doubt. Two free sections named "Coro" leave the block
            // unlinked, but if one of them is already used, the other is the single match.
            if (cuenta != 1) continue;
            b.sectionIds.push_back (unica->id);
            // Marks the section as taken, so of two blocks with the same name only the first gets
            // it.
            usados.insert (unica->id);
            ++r.vinculados;
        }
        return r;
    }

    ResultadoDeReconciliacion reconciliarConSecciones (const std::vector<BloqueDeAcordes>& bloques, const std::vector<std::string>& ids)
    {
        ResultadoDeReconciliacion r { bloques, false };
        for (auto& b : r.bloques)
        {
            std::vector<std::string> quedan;
            for (const auto& id : b.sectionIds)
                if (contiene (ids, id)) quedan.push_back (id);
            // Ids are only ever removed, so a shorter list is proof of a change; an untouched
            // block keeps its own list and the flag stays as it was.
            if (quedan.size() < b.sectionIds.size())
            {
                b.sectionIds = std::move (quedan);
                r.cambiado = true;
            }
        }
        return r;
    }

    int bloquesSinVincular (const std::vector<BloqueDeAcordes>& bloques, const std::vector<std::string>& ids)
    {
        return static_cast<int> (std::count_if (bloques.begin(), bloques.end(), [&] (const BloqueDeAcordes& b) {
            return tieneContenido (b) && std::none_of (b.sectionIds.begin(), b.sectionIds.end(), [&] (const std::string& id) { return contiene (ids, id); });
        }));
    }

    int seccionesSinBloque (const std::vector<BloqueDeAcordes>& bloques, const std::vector<std::string>& ids)
    {
        std::set<std::string> enlazadas;
        // Dead ids may get in here, but they do no harm because only the current ids are counted
        // against the set.
        for (const auto& b : bloques)
            if (tieneContenido (b)) enlazadas.insert (b.sectionIds.begin(), b.sectionIds.end());
        return static_cast<int> (std::count_if (ids.begin(), ids.end(), [&] (const std::string& id) { return enlazadas.count (id) == 0; }));
    }

    std::vector<BloqueDeAcordes> paraCompartir (const std::vector<BloqueDeAcordes>& bloques, const std::vector<SeccionReal>& secciones)
    {
        std::vector<BloqueDeAcordes> r;
        for (const auto& b : bloques)
        {
            if (! tieneContenido (b)) continue;
            BloqueDeAcordes n;
            n.id = b.id;
            n.name = recortarBlancos (b.name);
            // Runs only while the name is blank, and takes the first linked section that exists
            // and has a visible name.
            for (std::size_t i = 0; n.name.empty() && i < b.sectionIds.size(); ++i)
            {
                const auto it = std::find_if (secciones.begin(), secciones.end(), [&] (const SeccionReal& s) { return s.id == b.sectionIds[i]; });
                if (it != secciones.end()) n.name = recortarBlancos (it->name);
            }
            // Numbered by place in the result, not in the input: if the first block was dropped,
            // an unnamed second one becomes "Bloque 1".
            if (n.name.empty()) n.name = "Bloque " + std::to_string (r.size() + 1);
            n.chordLyrics = b.chordLyrics;
            n.performanceNote = b.performanceNote;
            // A single pass is stored as 0, the same as no count at all.
            n.repeatCount = b.repeatCount >= 2 ? b.repeatCount : 0;
            r.push_back (std::move (n));
        }
        return r;
    }
}
