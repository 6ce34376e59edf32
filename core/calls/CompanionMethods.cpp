/*
 * Serves the companion calls that build song bundles, list chord versions and pick songs to trim.
 * Each m_ function reads its JSON parameters into input structs, hands them to a builder and turns
 * the builder's result back into JSON. The small readers and writers in the anonymous namespace
 * are shared, so a field changed there can change several calls. Both bundle calls finish in
 * conHash, which must run last because its hash covers the whole document. No state is kept
 * between calls.
 */
#include "core/calls/Companion.h"
#include "core/calls/FieldReaders.h"
#include "core/calls/Methods.h"
#include "core/song/JsonReaders.h"

namespace corvantix::cloud
{
    namespace
    {
        using namespace corvantix::companion;

        // Texts read through here share one fallback, so absence is lost. Where it matters, as for
        // anchorSongId and autor, the code uses getOptionalString instead.
        std::string texto (const Json& o, const char* k) { return getString (o, k, ""); }

        // Reads an array member by running leer on its elements in order, one result per element
        // and none skipped. The readers passed in therefore have to cope with elements of the
        // wrong shape.
        template <class F>
        auto lista (const Json& o, const char* k, F leer)
        {
            // The element type is whatever leer returns. decltype only names that type, so leer is
            // not run on the null Json.
            std::vector<decltype (leer (Json()))> r;
            for (const auto& e : getArray (o, k)) r.push_back (leer (e));
            return r;
        }

        std::map<std::string, std::string> mapaDeTextos (const Json& o, const char* k)
        {
            const auto* m = findMember (o, k);
            // A missing member and one that is not an object both give an empty map, and
            // parseStringMap drops values that are not strings.
            return m ? parseStringMap (*m) : std::map<std::string, std::string> {};
        }

        InSong leerInSong (const Json& s)
        {
            InSong r;
            r.songId = texto (s, "songId");
            r.title = texto (s, "title");
            r.artist = texto (s, "artist");
            r.songKey = texto (s, "songKey");
            r.soundingKey = texto (s, "soundingKey");
            r.pitch = getInt (s, "pitch", 0);
            r.bpm = getDouble (s, "bpm", 0.0);
            // The struct is filled by position, so the order here must follow its declaration. Its
            // members are read as texts, and swapping two of them would still compile.
            r.sections = lista (s, "sections", [] (const Json& e) { return InSection { texto (e, "id"), texto (e, "name"), texto (e, "type"), texto (e, "color") }; });
            r.entries = lista (s, "entries", [] (const Json& e) {
                const auto* click = findMember (e, "isClick");
                // The kind is checked before get<bool>, which throws on any other kind. Only a
                // real true marks a click: 1 or "true" reads as false.
                return InEntry { texto (e, "id"), click && click->is_boolean() && click->get<bool>(), texto (e, "sectionId"), texto (e, "clickName"),
                                 texto (e, "clickChords"), texto (e, "clickNote") };
            });
            r.chords = mapaDeTextos (s, "chords");
            r.notes = mapaDeTextos (s, "notes");
            // Keeps whole counts of 2 or more; 1, -3 and 3.0 are dropped. Unsigned values are
            // compared as unsigned because one above the signed 64-bit maximum would turn negative
            // as int64 and be lost. getInt then brings the kept value into int range.
            for (const auto& [k, v] : getObject (s, "repeats").items())
                if (v.is_number_integer() && (v.is_number_unsigned() ? v.get<std::uint64_t>() >= 2 : v.get<std::int64_t>() >= 2))
                    r.repeats[k] = getInt (getObject (s, "repeats"), k, 0);
            r.unlinked = lista (s, "unlinked", [] (const Json& e) {
                return InBloqueSinVincular { texto (e, "id"), texto (e, "name"), texto (e, "chords"), texto (e, "note"), getInt (e, "repeats", 0) };
            });
            return r;
        }

        InAnotacion leerAnotacion (const Json& a)
        {
            InAnotacion r;
            r.id = texto (a, "id");
            r.kind = texto (a, "kind");
            r.anchorSongId = getOptionalString (a, "anchorSongId");
            r.anchorIndex = getInt (a, "anchorIndex", 0);
            r.orderIndex = getInt (a, "orderIndex", 0);
            // The field is assigned only when the member is an array, and otherwise keeps its
            // default. Without this test leerTextos would return an empty list for a missing
            // member, just as it does for an empty array.
            if (const auto* o = findMember (a, "anchorSongOrder"); o && o->is_array()) r.anchorSongOrder = leerTextos (a, "anchorSongOrder");
            r.songId = texto (a, "songId");
            r.title = texto (a, "title");
            r.momentType = texto (a, "momentType");
            r.notes = texto (a, "notes");
            return r;
        }

        InCancionDeCharts leerCancionDeCharts (const Json& c)
        {
            InCancionDeCharts r;
            r.songId = texto (c, "songId");
            r.title = texto (c, "title");
            r.artist = texto (c, "artist");
            r.songKey = texto (c, "songKey");
            r.bpm = getDouble (c, "bpm", 0.0);
            r.bloques = lista (c, "bloques", [] (const Json& b) {
                return InBloque { texto (b, "id"), texto (b, "nombre"), texto (b, "type"), texto (b, "color"), texto (b, "sectionId"),
                                  texto (b, "chords"), texto (b, "note"), getInt (b, "repeats", 0) };
            });
            return r;
        }

        // Writes one arrangement entry. A missing section is an explicit null, while chords and
        // note are left out when the entry holds none.
        Json entradaAJson (const OutEntry& e)
        {
            Json o = { { "entryId", e.entryId }, { "kind", e.kind }, { "sectionId", e.sectionId.empty() ? Json (nullptr) : Json (e.sectionId) },
                       { "name", e.name }, { "type", e.type }, { "color", e.color } };
            if (e.chords) o["chords"] = *e.chords;
            if (e.note) o["note"] = *e.note;
            // Counts of 0 and 1 are left out, so a reader must take a missing "repeats" as no
            // repetition; 2 is the first count written.
            if (e.repeats > 1) o["repeats"] = e.repeats;
            return o;
        }

        // Adds the hash of the document's own text. The right side of the assignment is evaluated
        // first, so the dump does not yet contain "hash"; whoever recomputes it must remove that
        // member first. dump() throws on text that is not valid UTF-8, and the call then fails
        // here.
        Json conHash (Json documento)
        {
            documento["hash"] = hashBundle (documento.dump());
            return documento;
        }

        Json cancionesAJson (const Bundle& b)
        {
            Json r = Json::array();
            for (const auto& s : b.songs) r.push_back (outSongToJson (s));
            return r;
        }
    }

    // Arrangement, chords and notes are written even when empty. Artist, repeats and
    // unlinkedBlocks appear only when they have content, so readers must accept their absence.
    Json outSongToJson (const OutSong& s)
    {
        Json o = { { "songId", s.songId }, { "title", s.title }, { "songKey", s.songKey }, { "soundingKey", s.soundingKey },
                   { "pitch", s.pitch }, { "bpm", s.bpm } };
        if (! s.artist.empty()) o["artist"] = s.artist;
        Json arreglo = Json::array();
        for (const auto& e : s.arrangement) arreglo.push_back (entradaAJson (e));
        o["arrangement"] = std::move (arreglo);
        o["chords"] = mapToJson (s.chords);
        o["notes"] = mapToJson (s.notes);
        if (! s.repeats.empty())
        {
            Json r = Json::object();
            // Counts go out as they stand, without the lower limit that entries and unlinked
            // blocks apply.
            for (const auto& [k, v] : s.repeats) r[k] = v;
            o["repeats"] = std::move (r);
        }
        if (! s.unlinked.empty())
        {
            Json u = Json::array();
            for (const auto& b : s.unlinked)
            {
                Json x = { { "id", b.id }, { "name", b.name }, { "chords", b.chords }, { "note", b.note } };
                if (b.repeats > 1) x["repeats"] = b.repeats;
                u.push_back (std::move (x));
            }
            // The output key is "unlinkedBlocks" while leerInSong reads "unlinked", so this JSON
            // cannot be fed back as input without losing these blocks.
            o["unlinkedBlocks"] = std::move (u);
        }
        return o;
    }

    Json m_companionBuildBundle (const Json& p)
    {
        // leerTextos drops ids that are not strings, so the id list can be shorter than the array
        // that was sent.
        const auto b = buildBundle (texto (p, "setlistId"), texto (p, "setlistName"), leerTextos (p, "songIds"), lista (p, "songs", leerInSong));
        return conHash ({ { "setlistId", b.setlistId }, { "setlistName", b.setlistName }, { "songs", cancionesAJson (b) } });
    }

    // Answers under the same setlistId and setlistName keys as the setlist bundle, and adds
    // "items" for the running order.
    Json m_companionBuildEventBundle (const Json& p)
    {
        const auto b = buildEventBundle (texto (p, "eventoId"), texto (p, "eventoName"), leerTextos (p, "songIds"), lista (p, "anotaciones", leerAnotacion),
                                         lista (p, "canciones", leerCancionDeCharts));
        Json items = Json::array();
        for (const auto& i : b.items)
        {
            Json o = { { "itemId", i.itemId }, { "kind", i.kind } };
            // A song item carries just its id, and the song's content is in "songs". Every other
            // kind carries its own title, type and notes.
            if (i.kind == "song")
                o["songId"] = i.songId;
            else
            {
                o["title"] = i.title;
                o["type"] = i.type;
                o["notes"] = i.notes;
            }
            items.push_back (std::move (o));
        }
        return conHash ({ { "setlistId", b.setlistId }, { "setlistName", b.setlistName }, { "items", std::move (items) }, { "songs", cancionesAJson (b) } });
    }

    Json m_companionBuildVersionsForEvent (const Json& p)
    {
        const auto canciones = lista (p, "canciones", [] (const Json& c) {
            InCancionConVersiones r;
            r.songId = texto (c, "songId");
            r.versionDelDirectorId = texto (c, "versionDelDirectorId");
            r.secciones = lista (c, "secciones", [] (const Json& s) { return acordes::SeccionReal { texto (s, "id"), texto (s, "name") }; });
            r.arreglo = lista (c, "arreglo", [] (const Json& e) {
                return InEntradaDelArreglo { texto (e, "entryId"), texto (e, "kind") == "click", texto (e, "sectionId"), texto (e, "name"),
                                             texto (e, "type"), texto (e, "color"), texto (e, "chords"), texto (e, "note") };
            });
            // The sections must be read before the versions, because normalizarChordData needs
            // them for each one. The reference stays valid since lista runs the lambda at once,
            // while r is alive.
            const auto& secciones = r.secciones;
            r.versiones = lista (c, "versiones", [&secciones] (const Json& v) {
                const auto* datos = findMember (v, "chordData");
                // Without "chordData" a null Json is normalised instead, so the version still
                // appears in the list.
                return InVersionDeAcordes { texto (v, "id"), texto (v, "nombre"), getOptionalString (v, "autor"),
                                            acordes::normalizarChordData (datos ? *datos : Json(), secciones) };
            });
            return r;
        });

        Json resultado = Json::array();
        for (const auto& c : buildVersionsForEvent (canciones))
        {
            Json versiones = Json::array();
            for (const auto& v : c.versiones)
            {
                Json entradas = Json::array(), sueltos = Json::array();
                for (const auto& e : v.entradas)
                {
                    // The flag decides whether the section is null, not an empty id as in
                    // entradaAJson. Chords and note are written in every case here.
                    Json o = { { "entryId", e.entryId }, { "sectionId", e.vinculadaASeccion ? Json (e.sectionId) : Json (nullptr) }, { "nombre", e.nombre },
                               { "type", e.type }, { "color", e.color }, { "chords", e.chords }, { "note", e.note } };
                    if (e.repeats >= 2) o["repeats"] = e.repeats;
                    entradas.push_back (std::move (o));
                }
                for (const auto& b : v.sinVincular)
                {
                    Json o = { { "id", b.id }, { "nombre", b.name }, { "chords", b.chords }, { "note", b.note } };
                    if (b.repeats >= 2) o["repeats"] = b.repeats;
                    sueltos.push_back (std::move (o));
                }
                versiones.push_back ({ { "id", v.id }, { "nombre", v.nombre }, { "autor", v.autor ? Json (*v.autor) : Json (nullptr) },
                                       { "esDelDirector", v.esDelDirector }, { "vinculada", v.vinculada }, { "entradas", std::move (entradas) },
                                       { "sinVincular", std::move (sueltos) } });
            }
            resultado.push_back ({ { "songId", c.songId }, { "versiones", std::move (versiones) } });
        }
        return { { "canciones", std::move (resultado) } };
    }

    Json m_companionCancionesARecortar (const Json& p)
    {
        // Turns any JSON value into an unsigned size: fractions are cut (3.9 gives 3), and
        // negatives and non-numbers give 0. Unsigned is tested first because is_number_integer is
        // also true for unsigned values, and the largest would wrap if read as int64.
        auto aEntero = [] (const Json& v) -> std::uint64_t {
            if (v.is_number_unsigned()) return v.get<std::uint64_t>();
            if (v.is_number_integer()) return static_cast<std::uint64_t> (std::max<std::int64_t> (0, v.get<std::int64_t>()));
            if (v.is_number_float())
            {
                const double d = v.get<double>();
                // negative, NaN and values past the 64-bit range are held at the ends
                if (! (d > 0.0)) return 0;
                // As a double this literal is 2 to the 64th, the first value that does not fit, so
                // the cast below stays within range.
                if (d >= 18446744073709551615.0) return UINT64_MAX;
                return static_cast<std::uint64_t> (d);
            }
            return 0;
        };
        std::vector<std::uint64_t> pesos;
        // An unusable weight becomes 0 instead of being skipped, which keeps each position equal
        // to its position in "pesos".
        for (const auto& e : getArray (p, "pesos")) pesos.push_back (aEntero (e));
        const auto* tope = findMember (p, "topeBytes");
        return { { "quitar", cancionesARecortar (pesos, tope ? aEntero (*tope) : 0) } };
    }
}
