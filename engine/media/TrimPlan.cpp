/*
 * Works out in frames which part of a source an import keeps, and shapes the cut edges. The plan
 * counts the kept range at the source rate but the output length and fades at the target rate, and
 * the fade routine expects those output counts.
 */
#include "engine/media/TrimPlan.h"

#include <algorithm>
#include <cmath>

namespace corvantix::audio
{
PlanDeRecorte planificarRecorte (int64_t totalFrames, double sourceRate, double targetRate, double startSec, double endSec,
                                 double fadeMs)
{
    PlanDeRecorte p;
    if (totalFrames <= 0 || ! (sourceRate > 0) || ! (targetRate > 0))
        return p;
    const auto enCuadro = [&] (double sec) {
        const double v = std::round (sec * sourceRate);
        // A non-finite product becomes 0, and the clamp to 9.0e18 keeps the cast within int64_t.
        return std::clamp<int64_t> (std::isfinite (v) ? (int64_t) std::clamp (v, -9.0e18, 9.0e18) : 0, 0, totalFrames);
    };
    int64_t inicio = startSec > 0 ? enCuadro (startSec) : 0;
    int64_t fin = endSec > 0 ? enCuadro (endSec) : totalFrames;
    if (inicio >= fin)
    {
        inicio = 0;
        fin = totalFrames;
    }
    p.primero = inicio;
    p.fin = fin;
    p.conservados = fin - inicio;
    // Rates within 1 Hz count as equal. Otherwise 48000 kept frames at 48000 Hz become 44100 at
    // 44100 Hz.
    p.salida = std::abs (sourceRate - targetRate) > 1.0 ? (int64_t) ((double) p.conservados * targetRate / sourceRate) : p.conservados;
    const int64_t largo = fadeMs < 0 ? 0 : (int64_t) std::round (targetRate * std::max (fadeMs, 10.0) / 1000.0);
    // Half the output at most, so the two fades cannot overlap: 600 output frames limit a
    // 441-frame fade to 300.
    const int64_t tope = std::min (p.salida / 2, largo);
    p.fundidoEntrada = inicio > 0 ? tope : 0;
    p.fundidoSalida = fin < totalFrames ? tope : 0;
    p.recortado = inicio > 0 || fin < totalFrames;
    return p;
}

void aplicarFundidos (float* const* channels, int numChannels, int numFrames, int64_t blockStart, int64_t total, int64_t fadeIn,
                      int64_t fadeOut)
{
    if ((fadeIn <= 0 && fadeOut <= 0) || numFrames <= 0)
        return;
    const bool tocaEntrada = fadeIn > 0 && blockStart < fadeIn;
    const bool tocaSalida = fadeOut > 0 && blockStart + numFrames > total - fadeOut;
    if (! tocaEntrada && ! tocaSalida)
        return;
    constexpr double pi = 3.14159265358979323846;
    for (int i = 0; i < numFrames; ++i)
    {
        const int64_t pos = blockStart + i;
        double g = 1.0;
        // The gain is 0 at the first frame and 0.5 halfway through the fade.
        if (fadeIn > 0 && pos < fadeIn)
            g *= (1.0 - std::cos (pi * std::min (1.0, (double) pos / (double) fadeIn))) / 2.0;
        if (fadeOut > 0 && pos >= total - fadeOut)
            g *= (1.0 - std::cos (pi * std::min (1.0, (double) (total - pos) / (double) fadeOut))) / 2.0;
        if (g == 1.0)
            continue;
        for (int c = 0; c < numChannels; ++c)
            if (channels[c] != nullptr)
                channels[c][i] = (float) (channels[c][i] * g);
    }
}
} // namespace corvantix::audio
