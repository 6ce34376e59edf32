#pragma once

#include "core/chords/lector/GramaticaDeAcordes.h"

#include <cstdint>
#include <string_view>

// Small tests the row splitter and the degree reader apply to one piece of a row.
namespace corvantix::acordes::lector
{
    /** Chords joined by hyphens ("C-D-E", "Do-Re"); empty when any piece is no chord. */
    Lectura leerCorrida (std::u32string_view texto);

    /** A chord quality written apart ("sus4", "maj7", "(add9)"). */
    bool esCalidadSuelta (std::u32string_view texto);

    /** A tension written apart ("b9", "#11", "add9"); a bare number is none. */
    bool esTensionSuelta (std::u32string_view texto);

    /** One of the sixteen mark characters (bars, slashes, dashes, arrows, bullets...). */
    bool esCaracterDeMarca (char32_t c);

    /** The count of "x2", "2x", "×3", "x12"; 0 when the text is no repeat count. */
    std::int32_t repeticionesDe (std::u32string_view texto);

    /** Without U+0020 at both ends. */
    std::u32string recortar (std::u32string_view texto);

    /** Reads a degree at `posicion`: an optional "b"/"#", then "1"-"7" or a Roman numeral. */
    bool leerNumeroDeGrado (std::u32string_view texto, std::size_t& posicion, std::int32_t& semitonos, bool& romano,
                            bool& minuscula);

    inline constexpr std::int32_t kEscalaMayor[7] = { 0, 2, 4, 5, 7, 9, 11 };
}
