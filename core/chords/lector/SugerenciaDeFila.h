#pragma once

#include "core/chords/lector/Fila.h"

#include <string>
#include <string_view>

namespace corvantix::acordes::lector
{
    /** A suggestion for a row the reader takes as lyrics: "grados_sin_tono",
        "posible_indicacion", "fila_revuelta", or empty for none. */
    std::string sugerenciaDeFila (std::string_view fila, std::string_view tono);
    /** The part of it that comes from the row's reading alone (no degree row): a code or "". */
    const char* sugerenciaDeLectura (const Fila& fila);
}
