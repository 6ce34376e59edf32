#pragma once

#include "core/chords/lector/Fila.h"
#include "core/chords/pegado/Registros.h"

#include <memory>
#include <optional>
#include <string_view>

// What each line of a pasted sheet is: blank, heading, chords, lyrics, an indication,
// tablature or a row of scale degrees; the sheet's key comes from its first key line.
namespace corvantix::acordes::pegado
{
    enum class TipoDeLinea : std::int32_t { vacia = 0, encabezado, acordes, letra, indicacion, tablatura, grados };

    struct Linea
    {
        TipoDeLinea tipo = TipoDeLinea::vacia;
        std::u32string texto;                 // as it came, untrimmed
        lector::Fila fila;                    // the row reading (chords, lyrics, indications)
        std::shared_ptr<const Encabezado> encabezado;   // headings only: most lines of a long sheet have none
        bool indicacionReconocida = false;
        bool textoDelSitio = false;
        std::int32_t repeticiones = 0;
        std::u32string textoDeIndicacion;
        bool gradosDeSuSeccion = false;       // set by the driver for a lone degree row under a heading
        // The lyric suggestion of the reading, taken before its elements are dropped; null
        // where the line was not read as a row past the degree test.
        const char* sugerenciaDeLectura = nullptr;
    };

    Linea clasificar (std::u32string_view linea, std::optional<std::u32string>& tono);
    /** The same, keeping the line's own text instead of a copy. */
    Linea clasificar (std::u32string linea, std::optional<std::u32string>& tono);
    bool esTextoDelSitio (std::u32string_view texto);
    bool esIndicacionSuelta (std::u32string_view texto);
}
