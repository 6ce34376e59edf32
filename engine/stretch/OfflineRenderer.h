#pragma once

#include "engine/stretch/SilenceSkips.h"

#include <functional>

// Renders a whole track at a new tempo and key with the stretch library's offline mode, faster
// than real time, on the calling thread. Long silences are skipped (written as zeros) and the
// output always has exactly ceil (inputFrames / ratio) frames.
namespace corvantix::audio
{
struct EstadisticasDeEstiramiento
{
    int32_t inputLatency = 0, outputLatency = 0;
    int32_t flushFrames = 0;   // frames that came out after the end of the last segment's input
    int32_t segments = 0;
    int32_t skippedFrames = 0;
};

/** Reads up to maxFrames frames from input frame position into every channel; returns how many
    (0 at the end, negative on failure). Reads are positioned: the silence scan reads the whole
    input first, then each segment is read once, from where it starts. */
using LecturaPosicionada = std::function<int (int64_t position, float* const* destination, int maxFrames)>;
/** Takes frames of output; false stops the render. */
using EscrituraDeSalida = std::function<bool (const float* const* channels, int frames)>;

/** The stretcher's analysis window for a render at ratio: the short one at or below the song's
    own tempo, the standard one above it. Measured on click tracks (onsets against the scaled
    beat map), the short window re-synthesises an onset up to 3 ms early when the render is
    faster, the standard one up to 2 ms early when it is slower; each holds 1 ms on its side. */
bool ventanaCortaPara (double ratio) noexcept;

/** True only when exactly muestrasDeSalidaPara (inputFrames, ratio) frames were written.
    A null criterio or perfil is derived from sampleRate. */
bool renderizarEstiradoPorTrozos (int32_t channels, int32_t inputFrames, double ratio, float semitones, double sampleRate,
                                  const LecturaPosicionada& read, const EscrituraDeSalida& write,
                                  const std::function<bool()>& shouldCancel, const std::function<void (double)>& progress,
                                  EstadisticasDeEstiramiento* estadisticas, const CriterioDeSilencio* criterio,
                                  const PerfilDeEstiramiento* perfil, bool identicalChannels);

/** The same on whole buffers; outputs hold muestrasDeSalidaPara (frames, ratio) frames per channel. */
bool renderizarEstirado (const float* const* inputs, int32_t channels, int32_t frames, double ratio, float semitones,
                         double sampleRate, float* const* outputs, const std::function<bool()>& shouldCancel,
                         const std::function<void (double)>& progress, EstadisticasDeEstiramiento* estadisticas,
                         const CriterioDeSilencio* criterio, const PerfilDeEstiramiento* perfil, bool identicalChannels);
} // namespace corvantix::audio
