#pragma once

#include "core/chords/lector/Fila.h"

#include <string>
#include <string_view>
#include <vector>

// Two rewrites of chart lines that keep the columns of a chart intact.
namespace corvantix::acordes::lector
{
    /** A chord row with every chord in letter notation; later columns stay where they were. */
    std::string filaEnAmericano (std::string_view linea);
    /** The same over a decoded row and its reading. */
    std::u32string filaEnAmericano (std::u32string_view linea, const Fila& fila);

    /** The lyric line with the syllables split under chords joined by U+2007 fills. */
    std::string rellenoDeLaLetra (std::string_view acordes, std::string_view letra);
    /** The same from the chord row's reading and the decoded lyric line. */
    std::u32string rellenoDeLaLetra (const Fila& acordes, std::u32string letra);
    /** The same from the columns of the chord row's chords, in any order. */
    std::u32string rellenoDeLaLetra (std::vector<std::uint64_t> columnas, std::u32string letra);
}
