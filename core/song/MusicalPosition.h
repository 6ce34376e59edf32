#pragma once

#include "core/song/ClickShape.h"

#include <cstdint>

/** Turning a position counted in beats back into whole bars, whole beats and a fraction,
    the form in which markers and MIDI cues are stored inside sections and click boxes. */
namespace corvantix::state
{
    /** q rounded to 1e-6 beat (halves away from zero), split into bars of `beatsPerBar`
        beats; the fraction is rounded to 1e-6 again. Positions too large for the fields are
        held at the int32 limits (such a position fits no box). beatsPerBar below 1 counts as 1. */
    PosicionEnClick posicionDesdeGolpes (double q, std::int32_t beatsPerBar) noexcept;

    /** bars x beatsPerBar + beats + fraction, in double so that no field can overflow. */
    double golpesDeLaPosicion (std::int32_t bars, std::int32_t beats, double fraction, std::int32_t beatsPerBar) noexcept;
}
