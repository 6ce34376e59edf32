#pragma once

#include <array>

namespace corvantix::state
{
    /** The eighth and sixteenth ticks that fall between the start of playback and the first beat
        of the map, as if one more beat lay before it. */
    struct SubdivisionesPrevias
    {
        struct Entrada { double time = 0.0; int layer = 2; };
        std::array<Entrada, 3> entries {};
        int count = 0;
    };

    /** Allocation-free; a tolerance below 0 means 0.05 s. Layers: 2 eighth, 3 sixteenth. */
    SubdivisionesPrevias subdivisionesAntesDelPrimerGolpe (double firstBeat, double secondBeat, double anchor,
                                                          bool eighths, bool sixteenths, double tolerance) noexcept;
}
