/*
 * Holds the records that the companion builders take and return, with the builders' declarations.
 * The In types are filled by the caller and the Out types and Bundle by the builders; they hold
 * their texts and lists by value, so a result does not depend on its input staying alive. The
 * builders fill many of the Out types by position in brace lists, so the order of members matters:
 * two strings swapped here would still compile and end up in each other's place.
 */
#pragma once

#include "core/chords/ChordData.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Companion bundles: a set list or an event described for the companion devices, songs in
// order with their arrangement, chords and notes. Pure builders over plain records.
namespace corvantix::companion
{
    // An empty color is allowed; buildArrangement replaces it with a grey.
    struct InSection { std::string id, name, type, color; };

    // With isClick set, buildArrangement reads the click fields and ignores sectionId; without it,
    // the reverse.
    struct InEntry
    {
        std::string id;
        bool isClick = false;
        std::string sectionId, clickName, clickChords, clickNote;
    };

    // One type serves both ways: buildBundle copies a song's list of these unchanged, and
    // buildVersionsForEvent creates them for sinVincular.
    struct InBloqueSinVincular
    {
        std::string id, name, chords, note;
        std::int32_t repeats = 0;
    };
    using OutBloqueSinVincular = InBloqueSinVincular;

    // If entries is empty, the order of sections is taken as the arrangement.
    struct InSong
    {
        std::string songId, title, artist, songKey, soundingKey;
        std::int32_t pitch = 0;
        double bpm = 0.0;
        std::vector<InSection> sections;
        std::vector<InEntry> entries;
        std::map<std::string, std::string> chords, notes;
        std::map<std::string, std::int32_t> repeats;
        std::vector<InBloqueSinVincular> unlinked;
    };

    // A kind of "song" brings in the song named by songId. Any other kind becomes a moment, made
    // from title, momentType and notes.
    struct InAnotacion
    {
        std::string id, kind;
        // The anchor fields and orderIndex only go to the ordering step; they do not appear in the
        // bundle.
        std::optional<std::string> anchorSongId;
        std::int32_t anchorIndex = 0, orderIndex = 0;
        std::optional<std::vector<std::string>> anchorSongOrder;
        std::string songId, title, momentType, notes;
    };

    // The id must be unique within its song, because chords and notes are also stored in maps
    // under it and a later block would overwrite an earlier one.
    struct InBloque
    {
        std::string id, nombre, type, color, sectionId, chords, note;
        std::int32_t repeats = 0;
    };

    struct InCancionDeCharts
    {
        std::string songId, title, artist, songKey;
        double bpm = 0.0;
        std::vector<InBloque> bloques;
    };

    // kind is "section", "click" or "block", depending on what the entry came from.
    struct OutEntry
    {
        std::string entryId, kind, sectionId, name, type, color;
        // Unset on section entries, set on click and block entries even if the text is empty.
        std::optional<std::string> chords, note;
        std::int32_t repeats = 0;   // 0 and 1: no repeat
    };

    // Songs of an event keep pitch at 0 and leave repeats and unlinked empty; their repeat counts
    // are in the arrangement's entries.
    struct OutSong
    {
        std::string songId, title, artist, songKey, soundingKey;
        std::int32_t pitch = 0;
        double bpm = 0.0;
        std::vector<OutEntry> arrangement;
        std::map<std::string, std::string> chords, notes;
        std::map<std::string, std::int32_t> repeats;
        std::vector<OutBloqueSinVincular> unlinked;
    };

    // A "song" item carries only its ids and kind, with the details in Bundle::songs under songId.
    // A "moment" item has no songId and brings its own title, type and notes.
    struct OutItem { std::string itemId, kind, songId, title, type, notes; };

    // Serves set lists and events alike: for an event, setlistId and setlistName hold the event's
    // id and name, evento is true and items gives the running order.
    struct Bundle
    {
        std::string setlistId, setlistName, hash;
        std::vector<OutSong> songs;
        bool evento = false;
        std::vector<OutItem> items;
    };

    // An entry that is not a click and has no sectionId is passed over and not counted when
    // versions are matched.
    struct InEntradaDelArreglo
    {
        std::string entryId;
        bool esClick = false;
        std::string sectionId, name, type, color, chords, note;
    };

    struct InVersionDeAcordes
    {
        std::string id, nombre;
        std::optional<std::string> autor;
        std::vector<acordes::BloqueDeAcordes> bloques;
    };

    // The director's version is found by comparing ids, so an id that matches none leaves every
    // version unmarked.
    struct InCancionConVersiones
    {
        std::string songId, versionDelDirectorId;
        std::vector<acordes::SeccionReal> secciones;
        std::vector<InEntradaDelArreglo> arreglo;
        std::vector<InVersionDeAcordes> versiones;
    };

    // entryId is the arrangement's id with "e:" before it. vinculadaASeccion is true for entries
    // matched to a chart block and false for clicks.
    struct OutEntradaDeVersion
    {
        std::string entryId;
        bool vinculadaASeccion = false;
        std::string sectionId, nombre, type, color, chords, note;
        std::int32_t repeats = 0;
    };

    struct OutVersion
    {
        std::string id, nombre;
        std::optional<std::string> autor;
        bool esDelDirector = false;
        std::string vinculada;   // "completa", "parcial" or "ninguna"
        // Both lists are empty for the director's version, so empty lists alone do not mean that
        // nothing was linked; vinculada tells.
        std::vector<OutEntradaDeVersion> entradas;
        std::vector<OutBloqueSinVincular> sinVincular;
    };

    struct OutVersionesDeCancion
    {
        std::string songId;
        std::vector<OutVersion> versiones;
    };

    /** What each chord-chart version gives the arrangement, for songs with two or more versions. */
    std::vector<OutVersionesDeCancion> buildVersionsForEvent (const std::vector<InCancionConVersiones>& canciones);
    /** The block's own name, else its first named real section, else "Bloque " and its place from 1. */
    std::string nombreDeBloque (const acordes::BloqueDeAcordes& bloque, std::size_t posicion, const std::vector<acordes::SeccionReal>& secciones);

    std::vector<OutEntry> buildArrangement (const InSong& song);
    Bundle buildBundle (const std::string& setlistId, const std::string& setlistName, const std::vector<std::string>& songIds,
                        const std::vector<InSong>& songs);
    Bundle buildEventBundle (const std::string& eventoId, const std::string& eventoName, const std::vector<std::string>& songIds,
                             const std::vector<InAnotacion>& anotaciones, const std::vector<InCancionDeCharts>& canciones);
    /** DJB2 of the bytes in unsigned 32-bit arithmetic, written in base 36. */
    std::string hashBundle (std::string_view text);
    /** Positions of the songs to drop, heaviest first, until the array of the rest fits. */
    std::vector<std::uint64_t> cancionesARecortar (const std::vector<std::uint64_t>& pesos, std::uint64_t tope);
}
