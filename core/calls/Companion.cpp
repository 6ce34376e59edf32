/*
 * Builds set lists, events and chord-chart versions as plain records for the companion devices.
 * buildBundle looks up each song id and lays the song out through buildArrangement;
 * buildEventBundle takes its running order from planeacion::ordenDelEvento and fills a list of
 * items beside the songs. buildVersionsForEvent works on its own input records and matches chart
 * blocks to arrangement entries. No function keeps state between calls. The builders leave the
 * bundle's hash empty and cancionesARecortar only names positions, so storing the hash and
 * dropping the songs are up to the caller.
 */
#include "core/calls/Companion.h"

#include "core/chords/ChartSections.h"
#include "core/song/EventRunningOrder.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace corvantix::companion
{
    namespace
    {
        // Returns a reference to the argument or to the static grey, so the argument must outlive
        // the use. The callers here copy it into a record in the same statement.
        const std::string& oGris (const std::string& color)
        {
            static const std::string gris = "#666";
            return color.empty() ? gris : color;
        }
    }

    std::vector<OutEntry> buildArrangement (const InSong& song)
    {
        std::vector<OutEntry> r;
        // Without entries the sections themselves are the arrangement, in stored order, and each
        // section's id serves as both entryId and sectionId.
        if (song.entries.empty())
        {
            for (const auto& s : song.sections)
                r.push_back ({ s.id, "section", s.id, s.name, s.type, oGris (s.color), std::nullopt, std::nullopt, 0 });
            return r;
        }
        for (const auto& e : song.entries)
        {
            if (e.isClick)
            {
                // Chords and note are set here even when they are empty texts, while section
                // entries leave them unset.
                r.push_back ({ e.id, "click", "", e.clickName.empty() ? "Click" : e.clickName, "CLICK", "#3b82f6", e.clickChords, e.clickNote, 0 });
                continue;
            }
            const auto it = std::find_if (song.sections.begin(), song.sections.end(), [&] (const InSection& s) { return s.id == e.sectionId; });
            // An entry whose section is not found is kept with a blank name and type, so the
            // arrangement still matches song.entries position by position.
            if (it == song.sections.end())
                r.push_back ({ e.id, "section", e.sectionId, "", "", "#666", std::nullopt, std::nullopt, 0 });
            else
                r.push_back ({ e.id, "section", e.sectionId, it->name, it->type, oGris (it->color), std::nullopt, std::nullopt, 0 });
        }
        return r;
    }

    Bundle buildBundle (const std::string& setlistId, const std::string& setlistName, const std::vector<std::string>& songIds,
                        const std::vector<InSong>& songs)
    {
        Bundle b;
        b.setlistId = setlistId;
        b.setlistName = setlistName;
        // The ids set the order. An id listed twice gives the song twice, and one without a
        // matching song is skipped.
        for (const auto& id : songIds)
        {
            const auto it = std::find_if (songs.begin(), songs.end(), [&] (const InSong& s) { return s.songId == id; });
            if (it == songs.end()) continue;
            OutSong o;
            o.songId = it->songId;
            o.title = it->title;
            o.artist = it->artist;
            o.songKey = it->songKey;
            // Falls back to the written key when no sounding key was given.
            o.soundingKey = it->soundingKey.empty() ? it->songKey : it->soundingKey;
            o.pitch = it->pitch;
            o.bpm = it->bpm;
            o.arrangement = buildArrangement (*it);
            o.chords = it->chords;
            o.notes = it->notes;
            o.repeats = it->repeats;
            o.unlinked = it->unlinked;
            b.songs.push_back (std::move (o));
        }
        return b;
    }

    Bundle buildEventBundle (const std::string& eventoId, const std::string& eventoName, const std::vector<std::string>& songIds,
                             const std::vector<InAnotacion>& anotaciones, const std::vector<InCancionDeCharts>& canciones)
    {
        Bundle b;
        b.setlistId = eventoId;
        b.setlistName = eventoName;
        b.evento = true;

        planeacion::Anotaciones ancladas;
        // Only the fields that ordering needs are passed on, by position. The rest of the
        // annotation is looked up again by id in the loop over the items.
        for (const auto& a : anotaciones)
            ancladas.push_back ({ a.id, a.kind, a.anchorSongId, a.anchorIndex, a.orderIndex, a.anchorSongOrder });
        const auto orden = planeacion::ordenDelEvento (songIds, ancladas);

        // Ids of the songs already in b.songs. A song may come up in several items, but its chart
        // goes out once.
        std::set<std::string> agregadas;
        // The pointer leads into canciones. Null means an empty id or a song without a chart, and
        // the item is then left out altogether.
        auto cancion = [&] (const std::string& id) -> const InCancionDeCharts* {
            if (id.empty()) return nullptr;
            const auto it = std::find_if (canciones.begin(), canciones.end(), [&] (const InCancionDeCharts& c) { return c.songId == id; });
            return it == canciones.end() ? nullptr : &*it;
        };
        auto agregar = [&] (const InCancionDeCharts& c) {
            // insert reports false for an id already present. A running order of A, B, A thus
            // gives three items and two songs, in order of first appearance.
            if (! agregadas.insert (c.songId).second) return;
            OutSong o;
            o.songId = c.songId;
            o.title = c.title;
            o.artist = c.artist;
            o.songKey = c.songKey;
            // The input has a single key, so both keys are the same here.
            o.soundingKey = c.songKey;
            o.bpm = c.bpm;
            for (const auto& bl : c.bloques)
            {
                // Counts below 2 are written as 0, so 1 becomes 0 and 3 stays 3.
                o.arrangement.push_back ({ bl.id, "block", bl.sectionId, bl.nombre, bl.type, oGris (bl.color), bl.chords, bl.note, bl.repeats >= 2 ? bl.repeats : 0 });
                // The chart goes out twice: inside the entry and in the song's maps under the
                // block's id, which is also the entryId.
                o.chords[bl.id] = bl.chords;
                o.notes[bl.id] = bl.note;
            }
            b.songs.push_back (std::move (o));
        };

        for (const auto& item : orden.items)
        {
            // Type 0 is a song from the event's list; anything else refers to an annotation.
            if (item.tipo == 0)
            {
                if (const auto* c = cancion (item.songId))
                {
                    // The prefixes "c:" and "a:" keep positions in the order and annotation ids
                    // from colliding as item ids.
                    b.items.push_back ({ "c:" + std::to_string (item.indice), "song", c->songId, "", "", "" });
                    agregar (*c);
                }
                continue;
            }
            const auto it = std::find_if (anotaciones.begin(), anotaciones.end(), [&] (const InAnotacion& a) { return a.id == item.anotacionId; });
            if (it == anotaciones.end()) continue;
            // An annotation can bring in a song of its own, which need not be among songIds. It
            // shares the duplicate check with the listed songs.
            if (it->kind == "song")
            {
                if (const auto* c = cancion (it->songId))
                {
                    b.items.push_back ({ "a:" + it->id, "song", c->songId, "", "", "" });
                    agregar (*c);
                }
                continue;
            }
            // The title falls back in steps. A title of blanks with momentType "Lectura" shows
            // "Lectura"; with momentType empty too it shows "Momento".
            auto titulo = acordes::recortarBlancos (it->title);
            if (titulo.empty()) titulo = it->momentType;
            if (titulo.empty()) titulo = "Momento";
            b.items.push_back ({ "a:" + it->id, "moment", "", titulo, it->momentType, it->notes });
        }
        return b;
    }

    std::string hashBundle (std::string_view text)
    {
        std::uint32_t h = 5381;
        // Reading as unsigned char adds bytes above 127 as 128 to 255; a plain char may be signed,
        // and the hash would then differ between platforms. For "a" this gives 5381 * 33 + 97 =
        // 177670, written "3t3a".
        for (unsigned char c : text) h = h * 33u + c;
        static constexpr char digitos[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string r;
        // The body runs at least once, so a hash of 0 gives "0" and not an empty text. Digits come
        // out lowest first, hence the reversal.
        do
        {
            r.push_back (digitos[h % 36]);
            h /= 36;
        } while (h != 0);
        std::reverse (r.begin(), r.end());
        return r;
    }

    std::vector<std::uint64_t> cancionesARecortar (const std::vector<std::uint64_t>& pesos, std::uint64_t tope)
    {
        std::vector<std::uint64_t> r;
        const auto n = pesos.size();
        if (n == 0) return r;
        // The weights plus n - 1 commas and two brackets, which is n + 1. Weights 10, 30 and 20
        // make 64; with a limit of 40, dropping position 1 takes off 30 and a comma, leaves 33 and
        // ends the loop.
        std::uint64_t talla = std::accumulate (pesos.begin(), pesos.end(), std::uint64_t { 0 }) + n + 1;
        if (talla <= tope) return r;
        std::vector<std::uint64_t> orden (n);
        std::iota (orden.begin(), orden.end(), 0);
        // Among equal weights the later song goes first. The position settles every tie, so the
        // result does not depend on how std::sort treats equals.
        std::sort (orden.begin(), orden.end(), [&] (std::uint64_t a, std::uint64_t b) { return pesos[a] != pesos[b] ? pesos[a] > pesos[b] : a > b; });
        std::uint64_t comas = n - 1;
        for (const auto p : orden)
        {
            if (talla <= tope) break;
            // Positions are listed in the order of dropping, not ascending, so erasing them one by
            // one in this order would shift the ones still to come.
            r.push_back (p);
            talla -= pesos[p];
            // The last song left has no comma to take with it. Once all are dropped the size is 2,
            // the bare brackets, even if the limit is smaller still.
            if (comas > 0)
            {
                --talla;
                --comas;
            }
        }
        return r;
    }

    std::string nombreDeBloque (const acordes::BloqueDeAcordes& bloque, std::size_t posicion, const std::vector<acordes::SeccionReal>& secciones)
    {
        // A name made only of blanks counts as no name.
        if (auto propio = acordes::recortarBlancos (bloque.name); ! propio.empty()) return propio;
        // Follows the block's own order of sections and passes over ids that are unknown or have
        // no name.
        for (const auto& id : bloque.sectionIds)
        {
            const auto it = std::find_if (secciones.begin(), secciones.end(), [&] (const acordes::SeccionReal& s) { return s.id == id; });
            if (it != secciones.end() && ! it->name.empty()) return it->name;
        }
        return "Bloque " + std::to_string (posicion + 1);
    }

    std::vector<OutVersionesDeCancion> buildVersionsForEvent (const std::vector<InCancionConVersiones>& canciones)
    {
        std::vector<OutVersionesDeCancion> r;
        for (const auto& c : canciones)
        {
            // With a single version there is nothing to choose between, so the song is left out of
            // the result.
            if (c.versiones.size() < 2) continue;
            OutVersionesDeCancion out { c.songId, {} };
            // The total that vinculadas is measured against. Both count entries, not sections, so
            // a section played twice counts twice on each side.
            const auto deSeccion = std::count_if (c.arreglo.begin(), c.arreglo.end(), [] (const InEntradaDelArreglo& e) { return ! e.esClick && ! e.sectionId.empty(); });
            for (const auto& v : c.versiones)
            {
                OutVersion o;
                o.id = v.id;
                o.nombre = v.nombre;
                o.autor = v.autor;
                o.esDelDirector = v.id == c.versionDelDirectorId;
                std::ptrdiff_t vinculadas = 0;
                for (const auto& e : c.arreglo)
                {
                    if (e.esClick)
                    {
                        // A click's chords and note come from the arrangement, so they are alike
                        // in each version. A click with neither is left out, and none counts as
                        // linked.
                        if (! e.chords.empty() || ! e.note.empty())
                            o.entradas.push_back ({ "e:" + e.entryId, false, "", e.name, e.type, e.color, e.chords, e.note, 0 });
                        continue;
                    }
                    if (e.sectionId.empty()) continue;
                    // The first block that lists the section wins, even if a later one lists it
                    // too.
                    const auto it = std::find_if (v.bloques.begin(), v.bloques.end(), [&] (const acordes::BloqueDeAcordes& b) {
                        return std::find (b.sectionIds.begin(), b.sectionIds.end(), e.sectionId) != b.sectionIds.end();
                    });
                    if (it == v.bloques.end()) continue;
                    ++vinculadas;
                    const auto veces = acordes::repeticiones (*it);
                    // The entry's own name comes first; the block's name only fills in for an
                    // empty one.
                    o.entradas.push_back ({ "e:" + e.entryId, true, e.sectionId,
                                            e.name.empty() ? nombreDeBloque (*it, static_cast<std::size_t> (it - v.bloques.begin()), c.secciones) : e.name,
                                            e.type, e.color, it->chordLyrics, it->performanceNote, veces >= 2 ? veces : 0 });
                }
                for (std::size_t k = 0; k < v.bloques.size(); ++k)
                {
                    const auto& b = v.bloques[k];
                    // One existing section is enough to keep a block out of sinVincular, whether
                    // or not the arrangement uses that section.
                    const bool real = std::any_of (b.sectionIds.begin(), b.sectionIds.end(), [&] (const std::string& id) {
                        return std::any_of (c.secciones.begin(), c.secciones.end(), [&] (const acordes::SeccionReal& s) { return s.id == id; });
                    });
                    if (real) continue;
                    const auto veces = acordes::repeticiones (b);
                    o.sinVincular.push_back ({ b.id, nombreDeBloque (b, k, c.secciones), b.chordLyrics, b.performanceNote, veces >= 2 ? veces : 0 });
                }
                // Zero is tested first, so an arrangement without section entries gives "ninguna"
                // although both counts are equal. With 4 entries, 4 linked is "completa" and 3 is
                // "parcial".
                o.vinculada = vinculadas == 0 ? "ninguna" : vinculadas == deSeccion ? "completa" : "parcial";
                // The director's version goes out with its status but without contents. The status
                // comes from the counter, so clearing the lists does not touch it.
                if (o.esDelDirector)
                {
                    o.entradas.clear();
                    o.sinVincular.clear();
                }
                out.versiones.push_back (std::move (o));
            }
            r.push_back (std::move (out));
        }
        return r;
    }
}
