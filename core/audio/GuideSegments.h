#pragma once

#include <vector>

/** The spoken blocks of a guide track found in its energy envelope, and their places in a
    trimmed guide where the blocks follow one another with a fixed separator. Pure. */
namespace corvantix::audio
{
    struct OpcionesSegmentacion
    {
        double hopSeg = 0.02;              // time between two envelope values
        double silencioInternoSeg = 0.6;   // shorter silences do not split two runs
        double duracionMinimaSeg = 0.12;   // shorter merged runs are dropped
        double margenSeg = 0.15;           // each block widened by this on both sides
        double factorSobrePiso = 8.0;      // threshold at least this times the 20th percentile
        double fraccionDelPico = 0.02;     // threshold at least this fraction of the 99th percentile
        double separadorSeg = 0.4;         // silence between two blocks in the trimmed guide
        double duracionTotalSeg = 0.0;     // when above 0, no block ends after it
    };

    struct BloqueHablado
    {
        double inicioSeg = 0.0;
        double finSeg = 0.0;
        double offsetEnRecorteSeg = 0.0;
    };

    std::vector<BloqueHablado> segmentarGuia (const std::vector<float>& envolvente, const OpcionesSegmentacion& opciones);

    /** A time of the trimmed guide back in the original guide; a time in a separator maps to
        the start of the next block. */
    double tiempoOriginalDesdeRecorte (const std::vector<BloqueHablado>& bloques, double t);
}
