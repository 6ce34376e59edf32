/*
 * Converts between a flat count of beats and bars, beats and fraction, with the split rounded to
 * millionths of a beat.
 */
#include "core/song/MusicalPosition.h"

#include "core/song/NumberGuards.h"

#include <cmath>

namespace corvantix::state
{
    namespace
    {
        double roundToMicroBeat (double x) noexcept
        {
            return static_cast<double> (numeric::roundToInt64 (x * 1e6)) / 1e6;
        }
    }

    PosicionEnClick posicionDesdeGolpes (double q, std::int32_t beatsPerBar) noexcept
    {
        const double n = beatsPerBar < 1 ? 1.0 : static_cast<double> (beatsPerBar);
        // Rounding must come before the split: 3.9999999 in bars of 4 becomes 4.0, so bar 1, beat
        // 0. Splitting first would give beat 3 with a fraction rounded up to 1.0.
        const double b = roundToMicroBeat (q);
        const double bars = std::floor (b / n);
        const double beats = std::floor (b - bars * n);
        return { numeric::floorToInt32 (bars), numeric::floorToInt32 (beats), roundToMicroBeat (b - bars * n - beats) };
    }

    double golpesDeLaPosicion (std::int32_t bars, std::int32_t beats, double fraction, std::int32_t beatsPerBar) noexcept
    {
        return static_cast<double> (bars) * static_cast<double> (beatsPerBar) + static_cast<double> (beats) + fraction;
    }
}
