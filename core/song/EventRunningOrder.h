#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** The running order of an event: its songs plus annotations (a welcome, a prayer, a break)
    anchored between them. An annotation records the song it followed and the song order at
    the time, so it can be re-anchored where it belongs after songs are reordered, inserted or
    removed. Also the edits built on that order: an anchor at the end, moving an annotation,
    turning an annotation into a song and a song into an annotation. Pure functions.
*/
namespace corvantix::planeacion
{
    struct AnotacionAnclada
    {
        std::string id;
        std::string kind;
        std::optional<std::string> anchorSongId;   // absent: before every song
        std::int32_t anchorIndex = 0;              // songs before it
        std::int32_t orderIndex = 0;               // among the annotations at the same place
        std::optional<std::vector<std::string>> anchorSongOrder;

        bool operator== (const AnotacionAnclada&) const = default;
    };

    struct ItemDelOrden
    {
        std::int32_t tipo = 0;      // 0 song, 1 annotation
        std::int32_t indice = -1;   // the song's index, -1 for an annotation
        std::string songId, anotacionId;

        bool operator== (const ItemDelOrden&) const = default;
    };

    struct OrdenDelEvento
    {
        std::vector<ItemDelOrden> items;
        std::vector<AnotacionAnclada> anotaciones;   // re-anchored, in running order
        bool cambiado = false;
    };

    struct Ancla
    {
        std::optional<std::string> anchorSongId;
        std::int32_t anchorIndex = 0, orderIndex = 0;
        std::vector<std::string> anchorSongOrder;

        bool operator== (const Ancla&) const = default;
    };

    struct Promocion
    {
        std::int32_t indice = 0;
        std::vector<std::string> canciones;
        std::vector<AnotacionAnclada> anotaciones;
    };

    struct Degradacion
    {
        std::vector<std::string> canciones;
        std::vector<AnotacionAnclada> anotaciones;
        bool degradada = false;
    };

    using Canciones = std::vector<std::string>;
    using Anotaciones = std::vector<AnotacionAnclada>;

    OrdenDelEvento ordenDelEvento (const Canciones& canciones, const Anotaciones& anotaciones);

    Ancla anclaAlFinal (const Canciones& canciones, const Anotaciones& anotaciones);

    Anotaciones moverAnotacion (const Canciones& canciones, const Anotaciones& anotaciones, const std::string& id,
                                std::int32_t destino);

    Promocion promoverAnotacion (const Canciones& canciones, const Anotaciones& anotaciones, const std::string& id,
                                 const std::string& nuevaCancion);

    Degradacion degradarCancion (const Canciones& canciones, const Anotaciones& anotaciones, const std::string& songId,
                                 const AnotacionAnclada& plantilla);
}
