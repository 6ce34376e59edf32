#pragma once

#include <cstdint>

// Trimming an imported file and fading its cut edges. Free of framework types.
namespace corvantix::audio
{
struct PlanDeRecorte
{
    int64_t primero = 0;       // first kept source frame
    int64_t fin = 0;           // end source frame (exclusive)
    int64_t conservados = 0;   // kept source frames
    int64_t salida = 0;        // output frames at the target rate
    int64_t fundidoEntrada = 0;
    int64_t fundidoSalida = 0;
    bool recortado = false;
};

/** Which part of a source of totalFrames at sourceRate an import keeps, how long it is at
    targetRate and how long its fades are (only at trimmed edges, 10 ms at least, at most half the
    output, none when fadeMs is negative). A start not before the end keeps the whole file. */
PlanDeRecorte planificarRecorte (int64_t totalFrames, double sourceRate, double targetRate, double startSec, double endSec,
                                 double fadeMs);

/** Raised-cosine fades applied in place to a block starting at output frame blockStart of total. */
void aplicarFundidos (float* const* channels, int numChannels, int numFrames, int64_t blockStart, int64_t total, int64_t fadeIn,
                      int64_t fadeOut);
} // namespace corvantix::audio
