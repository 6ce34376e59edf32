#pragma once

#include "core/song/TimeMaps.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/** Measuring and editing where a song's beat grid sits on its audio: an onset envelope of a
    mono mix, the grid offset that best lines the beats up with its attacks, the pulse of the
    audio before the grid (a recorded count or click), the ranking of track groups as pulse
    sources, shifting a grid with the points that sit on its beats, and the grid that results
    from an edit of tempo or metre or from accepting a detected grid. Pure and re-entrant.
*/
namespace corvantix::timing
{
    struct GridState
    {
        Beatmap beatmap;
        TempoMap tempoMap;
        TimeSignatureMap timeSignatureMap;
        double desfaseGrilla = 0.0;   // s: beat times are the tempo map's times plus this

        bool operator== (const GridState&) const = default;
    };

    struct GridEdit
    {
        bool hasDetectedGrid = false;
        Beatmap detectedBeatmap;
        TempoMap detectedTempoMap;
        TimeSignatureMap detectedTimeSignatureMap;
        bool bpmEdited = false;
        bool timeSignatureEdited = false;
    };

    struct GridResolution
    {
        GridState grid;
        bool replaced = false;   // false: the previous grid comes back unchanged
    };

    /** One value per hop of `salto` seconds: the rise of loudness from the hop before. */
    struct Envolvente
    {
        std::vector<float> valores;
        double salto = 0.0;
    };

    struct ParametrosFase
    {
        double paso = 0.001;        // s between tried offsets
        std::int32_t radio = 2;     // hops each side searched for a peak
        double umbral = 3.0;        // contrast for a reliable result
        std::int64_t minimoDeGolpes = 20;
    };

    struct ParametrosPulso
    {
        double tolerancia = 0.12;   // fraction of the expected beat searched each way
        double paso = 0.0005;       // s between tried periods
        std::int32_t radio = 2;
        double umbral = 3.0;
        std::int64_t minimoDeGolpes = 4;
    };

    struct MedidaDeFase
    {
        double desfase = 0.0, contraste = 0.0;
        bool confiable = false;
        std::uint64_t golpesUsados = 0;
    };

    struct MedidaDePulso
    {
        double pulsoSeg = 0.0, contraste = 0.0;
        bool confiable = false;
        std::int64_t golpesUsados = 0;
    };

    struct SeguimientoDeGrilla
    {
        std::vector<double> puntos;
        std::uint64_t movidos = 0;
    };

    /** Searches whose work (tries x beats x hops read) would pass this give no measure
        instead of stalling the analysis thread: absurd steps or radii come from bad input. */
    inline constexpr double kLecturasMaximasDeEnvolvente = 2.0e8;

    Envolvente envolventeDeAtaques (const float* muestras, std::size_t cuenta, double frecuencia);

    MedidaDeFase medirDesfaseDeGrilla (const Envolvente& envolvente, const std::vector<double>& golpes, const ParametrosFase& p);
    MedidaDeFase medirDesfaseDeGrilla (const float* muestras, std::size_t cuenta, double frecuencia,
                                       const std::vector<double>& golpes, const ParametrosFase& p);

    /** Beat length of the head (the audio before the grid), counted back from its end. */
    MedidaDePulso medirPulsoDeLaCabecera (const Envolvente& envolvente, double cabeceraSeg, double golpeEsperadoSeg,
                                          const ParametrosPulso& p);

    /** "CLICK" 3, "DRUMS" and "PERC" 2, "CUES" 0, anything else 1 (case-sensitive). */
    int prioridadComoFuenteDePulso (const std::string& grupo);

    /** Moves every beat that is not phantom by delta, dropping those that would fall below 0;
        beat numbers are kept. A delta that is not finite moves nothing. */
    Beatmap desplazarGrilla (const Beatmap& map, double delta);

    /** Moves with the grid the points that lie within `tolerancia` of a beat. */
    SeguimientoDeGrilla seguirLaGrilla (const std::vector<double>& puntos, const Beatmap& map, double delta, double tolerancia);

    GridResolution resolveEditedGrid (const GridState& previo, const GridEdit& edicion, double bpm, TimeSignature ts,
                                      double duracion);
}
