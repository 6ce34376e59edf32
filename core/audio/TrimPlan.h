#pragma once

#include <cstdint>
#include <vector>

/** Edits of imported stems: trimming one file to a range with fades at the cut edges, and
    padding a song's stems to one length. Pure. */
namespace corvantix::audio
{
    /** Lengths in frames; all zeros (trims false) means nothing to do. */
    struct PlanDeRecorte
    {
        std::int64_t inicio = 0;          // first source frame kept
        std::int64_t fin = 0;             // one past the last source frame kept
        std::int64_t largoFuente = 0;     // fin - inicio
        std::int64_t largoSalida = 0;     // the kept length at the destination rate
        std::int64_t fundidoEntrada = 0;  // at the destination rate
        std::int64_t fundidoSalida = 0;   // at the destination rate
        bool recorta = false;
    };

    PlanDeRecorte planificarRecorte (std::int64_t totalFrames, double sourceRate, double destinationRate,
                                     double startSec, double endSec, double fadeMs);

    /** Raised-cosine fades on one block of planar audio whose first frame sits at `posicion` of
        an output of `largo` frames. Null channels are skipped. */
    void aplicarFundidos (float* const* channels, int numChannels, std::int64_t frames, std::int64_t posicion,
                          std::int64_t largo, std::int64_t fundidoEntrada, std::int64_t fundidoSalida);

    struct PlanIgualarLargos
    {
        std::int64_t largoObjetivo = 0;
        std::vector<std::int64_t> relleno;
        bool aplicar = false;
        bool pareceIncompleto = false;
        std::vector<std::int32_t> sospechosas;
    };

    /** Pads every stem to the longest; a stem shorter than 95 % of it looks cut short. */
    PlanIgualarLargos planificarIgualarLargos (const std::vector<std::int64_t>& largos);
}
