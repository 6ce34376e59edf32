#pragma once

#include <string>
#include <string_view>

// Two rewrites of chart lines that keep the columns of a chart intact.
namespace corvantix::acordes::lector
{
    /** A chord row with every chord in letter notation; later columns stay where they were. */
    std::string filaEnAmericano (std::string_view linea);

    /** The lyric line with the syllables split under chords joined by U+2007 fills. */
    std::string rellenoDeLaLetra (std::string_view acordes, std::string_view letra);
}
