#pragma once

#include "core/chords/pegado/Registros.h"

#include <optional>
#include <string_view>
#include <vector>

// Section names inside a heading ("Coro 2", "PRE-CORO", "Primera parte", "Refrão x2"):
// the family from a fixed vocabulary, the number, a repeat count and the words left over.
namespace corvantix::acordes::pegado
{
    struct Seccion
    {
        std::string_view palabra;   // comparison form, ASCII
        std::string_view familia;
        std::int32_t numero = 0;
    };

    const std::vector<Seccion>& vocabulario();

    /** Looks a comparison-form text up in the vocabulary. */
    const Seccion* buscarEnVocabulario (std::u32string_view normal);

    /** Whether analizarNombre could find the name in the vocabulary, told without a copy:
        false means it gives no heading unless it accepts unknown names. */
    bool puedeSerNombre (std::u32string_view nombre, bool tolerarErrata);

    std::optional<Encabezado> analizarNombre (std::u32string_view nombre, bool aceptarDesconocido, bool soloNombre, bool tolerarErrata);
}
