#pragma once

#include <array>
#include <string>
#include <string_view>

/** The instrument families of the detector's group mixes. Pure. */
namespace corvantix::audio
{
    enum class GrupoDelDetector : int { bateria = 0, bajo = 1, armonia = 2, voz = 3, coros = 4 };

    inline constexpr std::array<GrupoDelDetector, 5> kOrdenDeLosGrupos { GrupoDelDetector::bateria, GrupoDelDetector::bajo,
                                                                        GrupoDelDetector::armonia, GrupoDelDetector::voz, GrupoDelDetector::coros };

    /** By exact instrument type; every type not listed (the empty one included) is harmony. */
    GrupoDelDetector grupoDeLaPista (std::string_view tipo);
    /** "bateria", "bajo", "armonia", "voz", "coros"; a value outside them is "armonia". */
    std::string nombreDelGrupo (GrupoDelDetector grupo);
}
