#pragma once

#include "core/chords/lector/Fila.h"

#include <cstdint>
#include <optional>
#include <string_view>

// The entry point of the chart-row reader: what kind of row a line is, with its
// elements, its tail indication and its summary fields.
namespace corvantix::acordes::lector
{
    struct Cola
    {
        std::u32string texto;
        std::uint64_t columna = 0;
    };

    Fila leerFila (std::string_view linea);
    /** The same over a row already decoded. */
    Fila leerFila (std::u32string_view linea);

    /** Length of the tail mark ("*", "//", ">>", ">", "→") at the start of the text, or 0. */
    std::size_t marcaDeCola (std::u32string_view texto);

    /** The short indication after a tail mark: at most 6 words and 40 code points, with a
        letter and no "*". */
    std::optional<Cola> colaTrasLaMarca (std::u32string_view fila, std::uint64_t desde);

    std::u32string recortarDerecha (std::u32string_view texto);
}
