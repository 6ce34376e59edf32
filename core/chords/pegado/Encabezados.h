#pragma once

#include "core/chords/pegado/Registros.h"

#include <optional>
#include <string_view>

// Heading lines of pasted sheets: "[Coro]", "== Puente ==", "# Verso 2", "CORO 2 x2",
// "Intro: Am G C". A line that is no heading gives the empty optional.
namespace corvantix::acordes::pegado
{
    std::optional<Encabezado> leerEncabezado (std::u32string_view linea);
}
