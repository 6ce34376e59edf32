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
    enum class TipoDeLinea : std::uint8_t { vacia = 0, encabezado, acordes, letra, indicacion, tablatura, grados };

    // A chord line as the row it becomes and the few facts of its reading the later stages
    // use: the reading itself, a record per piece, is let go once the row is made.
    struct LineaDeAcordes
    {
        FilaP fila;
        std::int32_t repeticiones = 0;     // the repeat count stated at the row's end
        std::uint64_t columnaDeLaCuenta = 0;
        bool hayCuenta = false;            // a mark stating a count stands at columnaDeLaCuenta
        bool acordeAmbiguo = false;
        bool latina = false;
    };

    // A long sheet holds every line until its blocks are built: what only some lines carry
    // (a chord reading, a heading, an indication's text) is kept apart, so most lines stay small.
    // A chord line's reading and a heading are shared by the lines of the same text.
    struct Linea
    {
        std::string texto;                    // as it came, untrimmed, in UTF-8
        std::shared_ptr<const LineaDeAcordes> acordes;    // chord lines only
        std::unique_ptr<const lector::Fila> lectura;      // lines with a "*" tail only
        std::shared_ptr<const Encabezado> encabezado;      // headings only
        std::unique_ptr<const std::u32string> indicacion;  // recognised indications only
        // The lyric suggestion of the reading, taken before its elements are dropped; null
        // where the line was not read as a row past the degree test.
        const char* sugerenciaDeLectura = nullptr;
        std::int32_t repeticiones = 0;
        TipoDeLinea tipo = TipoDeLinea::vacia;
        bool indicacionReconocida = false;
        bool textoDelSitio = false;
        bool gradosDeSuSeccion = false;       // set by the driver for a lone degree row under a heading

        /** The row reading (chords, lyrics, indications); an empty one where none was kept. */
        const lector::Fila& fila() const;
        /** A recognised indication's text without its repeat count. */
        std::u32string_view textoDeIndicacion() const;
    };

    Linea clasificar (std::u32string_view linea, std::optional<std::u32string>& tono);
    /** The same over a UTF-8 line, kept as the line's text. */
    Linea clasificar (std::string linea, std::optional<std::u32string>& tono);
    bool esTextoDelSitio (std::u32string_view texto);
    bool esIndicacionSuelta (std::u32string_view texto);
}
