#pragma once

#include "core/chords/pegado/Registros.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

// A pasted chord sheet read into a chart of named and unnamed blocks. Accepts any text;
// the result holds "tonoDeOrigen", "sugerencias" and "bloques".
namespace corvantix::acordes::pegado
{
    /** A sheet read into its records, before any JSON is made of them. */
    struct HojaLeida
    {
        std::optional<std::u32string> tonoDeOrigen;
        std::vector<std::string> sugerencias;
        std::vector<BloqueP> bloques;
    };

    HojaLeida leerHoja (std::string_view texto, const Opciones& opciones);
    /** The same, giving the text up as soon as its lines are cut: a pasted sheet can be megabytes. */
    HojaLeida leerHojaSoltandoTexto (std::string texto, const Opciones& opciones);
    nlohmann::json leerPegado (std::string_view texto, const Opciones& opciones);

    /** The rules over the whole block list: empty headings borrow rows, repeated blocks
        point to their first copy, and the block and sheet suggestion codes. */
    void repeticionesYSugerencias (std::vector<BloqueP>& bloques, const std::optional<std::u32string>& tonoDeOrigen,
                                   std::vector<std::string>& sugerencias);

    nlohmann::json bloqueAJson (const BloqueP& bloque);
}
