#pragma once

#include <cstdint>
#include <vector>

/** The shape of a click section's own grid (tempo, metre, bars of one iteration, loop, an
    optional tempo ramp) and everything derived from it: beat, iteration and last-bar lengths,
    the time of any beat or quarter-beat tick and the inverse, transition lengths, and the
    sample offsets of cues placed at bar/beat positions.

    Everything but programarCuesDeClick and prepararFormaDeClick is allocation-free. Under a ramp
    the functions of a plain shape sum its beats one by one, so their cost grows with the shape:
    the audio thread uses a FormaDeClickPreparada (below), whose lookups do not. An invalid shape
    (tempo not above 0, no beats, denominator below 2) gives 0, an empty list or false throughout.
*/
namespace corvantix::state
{
    struct FormaDeClick
    {
        double bpm = 120.0;             // quarter notes per minute
        std::int32_t numerador = 4;     // beats per bar
        std::int32_t denominador = 4;   // note value of a beat
        std::int32_t compases = 1;      // bars of one iteration when not looping
        bool enBucle = false;           // loop shape: always 2 bars, never ramps
        bool conRampa = false;
        double rampaDesdeBpm = 0.0;
        double rampaHastaBpm = 0.0;
    };

    /** A bar/beat position inside an iteration, all zero-based. */
    struct PosicionEnClick
    {
        std::int32_t compas = 0;
        std::int32_t golpe = 0;
        double fraccion = 0.0;
    };

    struct CueProgramado
    {
        std::int32_t indice = 0;    // index of the position in the list given
        std::int64_t muestra = 0;   // samples from the start of the iteration

        bool operator== (const CueProgramado&) const = default;
    };

    /** Beats of one iteration (G); 0 for an invalid shape. */
    std::int64_t golpesPorIteracion (const FormaDeClick& forma) noexcept;

    /** Whether the ramp is in force: the tempo steps once per beat from rampaDesdeBpm towards
        rampaHastaBpm, and anything past the iteration runs at rampaHastaBpm. */
    bool tieneRampa (const FormaDeClick& forma) noexcept;

    double segundosDelGolpe (const FormaDeClick& forma, std::int64_t golpe) noexcept;
    double segundosDeLaIteracion (const FormaDeClick& forma) noexcept;
    double segundosHastaElGolpe (const FormaDeClick& forma, double golpeFraccionario) noexcept;
    double golpesEnElSegundo (const FormaDeClick& forma, double segundos) noexcept;
    std::int64_t muestrasPorIteracion (const FormaDeClick& forma, double frecuencia) noexcept;

    /** Seconds to a tick (a quarter of a beat) and back. */
    double segundosDelTick (const FormaDeClick& forma, double tickFraccionario) noexcept;
    double ticksEnElSegundo (const FormaDeClick& forma, double segundos) noexcept;

    /** Samples of the iteration's last bar; the whole iteration's rounding lands here, so the
        earlier bars plus this one add up to muestrasPorIteracion exactly. */
    std::int64_t muestrasDelUltimoCompas (const FormaDeClick& forma, double frecuencia) noexcept;

    /** Seconds that `golpes` beats take from `desde` seconds into the iteration. */
    double segundosDeUnaTransicion (const FormaDeClick& forma, double desde, double golpes) noexcept;

    /** Sample offsets of the positions that fall inside one iteration, sorted by offset
        (stable: equal offsets keep the order given). Allocates its result. */
    std::vector<CueProgramado> programarCuesDeClick (const FormaDeClick& forma,
                                                     const std::vector<PosicionEnClick>& posiciones,
                                                     double frecuencia);

    /** Whether the position lies inside one iteration at 48,000 Hz. */
    bool entraEnElRecuadro (const FormaDeClick& forma, const PosicionEnClick& posicion) noexcept;

    /** A shape with the starts of its ramped beats summed once, so that the audio thread looks a
        time or a beat up (a binary search over the starts, at most 21 steps at the 2^20-beat
        cap) instead of summing every beat before it. Built off the audio thread: it allocates
        G + 1 doubles under a ramp (8 MiB at the cap) and nothing without one. The functions
        below give exactly what the same functions of the plain shape give. */
    struct FormaDeClickPreparada
    {
        FormaDeClick forma;
        std::vector<double> iniciosDeGolpe;   // start of beat k of the ramp, k = 0 .. G; empty without a ramp
    };

    FormaDeClickPreparada prepararFormaDeClick (const FormaDeClick& forma);

    double segundosDeLaIteracion (const FormaDeClickPreparada& forma) noexcept;
    double segundosHastaElGolpe (const FormaDeClickPreparada& forma, double golpeFraccionario) noexcept;
    double golpesEnElSegundo (const FormaDeClickPreparada& forma, double segundos) noexcept;
    double segundosDelTick (const FormaDeClickPreparada& forma, double tickFraccionario) noexcept;
    double ticksEnElSegundo (const FormaDeClickPreparada& forma, double segundos) noexcept;
}
