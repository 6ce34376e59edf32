/*
 * Reads chord charts from JSON in two layouts, writes them back in the newer one, and answers
 * small questions about the blocks. normalizarChordData picks the layout: a list of blocks goes
 * through formaActual, an object keyed by section id through formaAntigua, and both end as the
 * same vector of blocks. Input of the wrong type is skipped or replaced by a default instead of
 * raising an error. What serializarChordData writes is read back by the list path.
 */
#include "core/chords/ChordData.h"

#include <algorithm>
#include <limits>
#include <set>

namespace corvantix::acordes
{
    namespace
    {
        using nlohmann::json;

        // A missing key and a value of another type both give an empty string, so callers cannot
        // tell them apart.
        std::string leerTexto (const json& o, const char* clave)
        {
            if (! o.is_object()) return {};
            const auto it = o.find (clave);
            return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
        }

        // Only a JSON integer counts; it is clamped into 32 bits rather than wrapped.
        std::optional<std::int32_t> leerEntero (const json& o, const char* clave)
        {
            const auto it = o.find (clave);
            if (it == o.end()) return std::nullopt;
            constexpr auto lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
            // Has to come before the signed test, which nlohmann also answers with true for
            // unsigned values; anything above the signed 64-bit range would then turn negative.
            // Here 3000000000 becomes 2147483647, while a float such as 2.0 gives no value.
            if (it->is_number_unsigned())
                return static_cast<std::int32_t> (std::min<std::uint64_t> (it->get<std::uint64_t>(), static_cast<std::uint64_t> (hi)));
            if (it->is_number_integer())
                return static_cast<std::int32_t> (std::clamp<std::int64_t> (it->get<std::int64_t>(), lo, hi));
            return std::nullopt;
        }

        std::vector<BloqueDeAcordes> formaActual (const json& lista)
        {
            std::vector<BloqueDeAcordes> r;
            std::set<std::string> tomados;
            for (const auto& e : lista)
            {
                if (! e.is_object()) continue;
                // Counts the blocks kept so far, not the position in the input, so skipped
                // elements leave no gap in the numbers.
                const auto generado = "bloque-" + std::to_string (r.size() + 1);
                BloqueDeAcordes b;
                b.id = leerTexto (e, "id");
                if (b.id.empty()) b.id = generado;
                b.name = leerTexto (e, "name");
                b.chordLyrics = leerTexto (e, "chordLyrics");
                b.performanceNote = leerTexto (e, "performanceNote");
                // Keeps non-empty strings in the order they first appear and drops repeats: ["a",
                // "", "a", 3, "b"] becomes a, b.
                if (const auto it = e.find ("sectionIds"); it != e.end() && it->is_array())
                    for (const auto& s : *it)
                        if (s.is_string() && ! s.get_ref<const std::string&>().empty()
                            && std::find (b.sectionIds.begin(), b.sectionIds.end(), s.get_ref<const std::string&>()) == b.sectionIds.end())
                            b.sectionIds.push_back (s.get<std::string>());
                // Missing, non-integer and negative counts all become 0.
                b.repeatCount = std::max (0, leerEntero (e, "repeatCount").value_or (0));
                // Carried through as it stands, whatever its JSON type, so that saving the chart
                // again does not lose it.
                if (const auto it = e.find ("indicacionesPorVez"); it != e.end()) b.indicacionesPorVez = *it;
                if (tomados.count (b.id)) b.id = generado;
                tomados.insert (b.id);
                r.push_back (std::move (b));
            }
            return r;
        }

        std::vector<BloqueDeAcordes> formaAntigua (const json& secciones, const std::vector<SeccionReal>& reales)
        {
            if (! secciones.is_object()) return {};
            std::vector<BloqueDeAcordes> porClave;   // nlohmann objects iterate in key order
            for (const auto& [clave, valor] : secciones.items())
            {
                if (! valor.is_object()) continue;
                BloqueDeAcordes b;
                b.chordLyrics = leerTexto (valor, "chordLyrics");
                b.performanceNote = leerTexto (valor, "performanceNote");
                // A section with neither chords nor note gives no block.
                if (b.chordLyrics.empty() && b.performanceNote.empty()) continue;
                // In this layout the key is the section's id, so it serves both as the block's own
                // id and as its one link.
                b.id = clave;
                b.sectionIds = { clave };
                porClave.push_back (std::move (b));
            }
            std::vector<BloqueDeAcordes> r;
            std::vector<bool> usado (porClave.size(), false);
            // Puts the blocks in song order and takes their names from the sections. With the keys
            // a, b, c and the sections c, a, the result is c, a, b.
            for (const auto& s : reales)
                for (std::size_t i = 0; i < porClave.size(); ++i)
                    if (! usado[i] && porClave[i].id == s.id)
                    {
                        usado[i] = true;
                        porClave[i].name = s.name;
                        r.push_back (porClave[i]);
                        break;
                    }
            // Blocks whose section is gone are not lost: they follow in key order, without a name
            // and still holding the old id.
            for (std::size_t i = 0; i < porClave.size(); ++i)
                if (! usado[i]) r.push_back (std::move (porClave[i]));
            return r;
        }
    }

    std::vector<BloqueDeAcordes> normalizarChordData (const json& chordData, const std::vector<SeccionReal>& secciones)
    {
        if (! chordData.is_object()) return {};
        const auto v = leerEntero (chordData, "v");
        const auto blocks = chordData.find ("blocks");
        const bool hayBlocks = blocks != chordData.end() && blocks->is_array();
        // A version above 1 without a list of blocks means an empty chart, even if old sections
        // are present. A list of blocks wins whatever the version says, and a version that is not
        // an integer counts as absent.
        if ((v && *v > 1) || hayBlocks)
            return hayBlocks ? formaActual (*blocks) : std::vector<BloqueDeAcordes> {};
        const auto sections = chordData.find ("sections");
        return sections == chordData.end() ? std::vector<BloqueDeAcordes> {} : formaAntigua (*sections, secciones);
    }

    json serializarChordData (const std::vector<BloqueDeAcordes>& bloques)
    {
        json lista = json::array();
        for (const auto& b : bloques)
        {
            // Only the id is written unconditionally; other fields are left out when they hold the
            // default that formaActual would restore anyway.
            json o = { { "id", b.id } };
            if (! b.name.empty()) o["name"] = b.name;
            if (! b.chordLyrics.empty()) o["chordLyrics"] = b.chordLyrics;
            if (! b.performanceNote.empty()) o["performanceNote"] = b.performanceNote;
            if (! b.sectionIds.empty()) o["sectionIds"] = b.sectionIds;
            if (b.repeatCount > 0) o["repeatCount"] = b.repeatCount;
            if (! b.indicacionesPorVez.is_null()) o["indicacionesPorVez"] = b.indicacionesPorVez;
            lista.push_back (std::move (o));
        }
        // The version 2 keeps even an empty chart on the path of the newer layout when it is read
        // again.
        return { { "v", 2 }, { "blocks", std::move (lista) } };
    }

    // Never below 1, so it can be used directly as a number of passes: 0 and 1 both mean once.
    int repeticiones (const BloqueDeAcordes& bloque) { return bloque.repeatCount >= 2 ? bloque.repeatCount : 1; }

    // The first block in order that links the section wins. A linked block with empty texts still
    // returns a pair, so nullopt means strictly that no block holds the id.
    std::optional<std::pair<std::string, std::string>> acordesDeSeccion (const std::vector<BloqueDeAcordes>& bloques, const std::string& sectionId)
    {
        for (const auto& b : bloques)
            for (const auto& s : b.sectionIds)
                if (s == sectionId) return std::pair { b.chordLyrics, b.performanceNote };
        return std::nullopt;
    }
}
