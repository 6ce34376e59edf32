#pragma once

#include <cstdint>
#include <vector>

/** The lag of one signal against another by a spectrally weighted cross-correlation. Pure. */
namespace corvantix::audio
{
    struct ParametrosDesfase
    {
        std::int64_t maxDesfaseMuestras = 88200;  // largest lag searched either way
        double exponenteFase = 0.8;               // spectral weighting, 0 (off) to 1 (phase transform)
        double correlacionMinima = 0.2;
        double nitidezMinima = 3.0;               // peak over the largest sidelobe
        std::int32_t radioExclusion = 8;          // lags this close to the peak are no sidelobe
    };

    struct EstimacionDesfase
    {
        std::int64_t desfase = 0;  // positive when `a` is late against `b`
        double correlacion = 0.0;
        double nitidez = 0.0;
        bool confiable = false;
    };

    EstimacionDesfase estimarDesfase (const float* a, std::int64_t na, const float* b, std::int64_t nb, const ParametrosDesfase& params);

    /** In-place radix-2 complex transform; the inverse is scaled by 1/N. Length a power of two. */
    void fft (std::vector<float>& real, std::vector<float>& imaginary, bool inverse);
}
