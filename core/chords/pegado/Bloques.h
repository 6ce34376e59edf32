#pragma once

#include "core/chords/pegado/Clasificacion.h"
#include "core/chords/pegado/Registros.h"

#include <vector>

// Stretches of a sheet without headings cut into blocks: by blank lines, and inside a
// stretch by the lyric runs that come back later.
namespace corvantix::acordes::pegado
{
    struct Unidad
    {
        std::uint64_t desde = 0, hasta = 0;
        std::u32string clave;   // lyric key of its lyric row, empty when none
    };

    void bloquesSinNombre (const std::vector<Linea>& lineas, std::size_t desde, std::size_t hasta, const Contexto& contexto,
                           std::vector<BloqueP>& bloques);
    std::vector<Unidad> unidadesDe (const std::vector<FilaP>& filas);
    std::u32string claveDeLetra (std::u32string_view texto);
    /** The same key appended to a text, as if built apart and then added. */
    void anadirClaveDeLetra (std::u32string& destino, std::u32string_view texto);
    /** The same over a UTF-8 text, decoded as it is read. */
    void anadirClaveDeLetra (std::u32string& destino, std::string_view texto);
    std::u32string claveDeLetra (std::string_view texto);
    bool mismoContenido (const std::vector<FilaP>& a, std::size_t desdeA, const std::vector<FilaP>& b, std::size_t desdeB, std::size_t n);
    void agregarSugerencia (std::vector<std::string>& sugerencias, const std::string& codigo);

    /** The cut points the repeat search adds to {0, N} over units' lyric keys (5 to 1500 units). */
    std::vector<std::size_t> cortesDeRepeticion (const std::vector<std::u32string>& claves);
}
