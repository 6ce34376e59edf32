/*
 * Plans trims and length matching in whole frames and applies the fades to audio in blocks. The
 * trim plan measures its cut points in source frames but its output length and fades in
 * destination frames, the unit the fade routine expects.
 */
#include "core/audio/TrimPlan.h"

#include <algorithm>
#include <cmath>

namespace corvantix::audio
{
    PlanDeRecorte planificarRecorte (std::int64_t total, double sourceRate, double destinationRate,
                                     double startSec, double endSec, double fadeMs)
    {
        PlanDeRecorte p;
        if (total <= 0 || ! (sourceRate > 0) || ! (destinationRate > 0))
            return p;

        // Seconds far beyond any file would overflow llround; they clamp to the file anyway.
        const auto frameOf = [&] (double sec) {
            const double f = sec * sourceRate;
            // Written as a negation so that infinity also returns the file length before llround
            // is reached.
            if (! (f < static_cast<double> (total)))
                return total;
            return std::clamp (static_cast<std::int64_t> (std::llround (f)), std::int64_t { 0 }, total);
        };
        std::int64_t start = 0, end = total;
        if (startSec > 0)
            start = frameOf (startSec);
        if (endSec > 0)
            end = frameOf (endSec);
        // Crossed or equal limits, such as start 5 s and end 3 s, keep the whole file instead of
        // giving an empty one.
        if (start >= end)
        {
            start = 0;
            end = total;
        }
        p.inicio = start;
        p.fin = end;
        p.largoFuente = end - start;
        // Rates within 1 Hz count as equal and keep the length exact; otherwise it is scaled and
        // truncated, so 48000 frames at 48 kHz become 44100 at 44.1 kHz.
        p.largoSalida = std::abs (sourceRate - destinationRate) <= 1.0
                            ? p.largoFuente
                            : static_cast<std::int64_t> (static_cast<double> (p.largoFuente) * destinationRate / sourceRate);

        std::int64_t fade = 0;
        if (! (fadeMs < 0))
        {
            // Short or non-finite fades become 10 ms, 441 frames at 44100 Hz; only a negative
            // value turns fading off.
            const double ms = std::isfinite (fadeMs) ? std::max (fadeMs, 10.0) : 10.0;
            // The cap stays below the 64-bit limit, so the cast cannot overflow.
            fade = static_cast<std::int64_t> (std::min (destinationRate * ms * 0.001, 9.0e18));
        }
        // Each fade gets at most half the output, so the two never overlap. Only an edge that was
        // really cut is faded.
        const auto half = p.largoSalida / 2;
        p.fundidoEntrada = start > 0 ? std::min (half, fade) : 0;
        p.fundidoSalida = end < total ? std::min (half, fade) : 0;
        p.recorta = start > 0 || end < total;
        return p;
    }

    void aplicarFundidos (float* const* channels, int numChannels, std::int64_t n, std::int64_t p0,
                          std::int64_t L, std::int64_t fi, std::int64_t fo)
    {
        if (n <= 0 || numChannels <= 0 || channels == nullptr || (fi <= 0 && fo <= 0))
            return;
        // Blocks lying wholly between the two fades are left untouched without a per-frame loop.
        if ((fi <= 0 || p0 >= fi) && (fo <= 0 || p0 + n <= L - fo))
            return;

        constexpr float pi = 3.1415927f;
        // Half a cosine from 0 to 1, passing 0.5 at the middle; positions past the end give a
        // negative h and thus silence.
        const auto rise = [] (float h) { return h < 0.0f ? 0.0f : (1.0f - std::cos (pi * std::min (h, 1.0f))) / 2.0f; };
        for (std::int64_t i = 0; i < n; ++i)
        {
            const auto p = p0 + i;
            float g = 1.0f;
            if (fi > 0 && p < fi)
                g = rise (static_cast<float> (p) / static_cast<float> (fi));
            if (fo > 0 && p >= L - fo)
                g *= rise (static_cast<float> (L - p) / static_cast<float> (fo));
            if (g < 1.0f)
                for (int c = 0; c < numChannels; ++c)
                    if (channels[c] != nullptr)
                        channels[c][i] *= g;
        }
    }

    namespace
    {
        // l x 100 < t x 95 without the products, which wrap for lengths near the 64-bit limit:
        // with t x 19 = 20 a + r (a = 19 (t / 20), r = 19 (t % 20) < 380) it is 20 (l - a) < r.
        bool shorterThan95Percent (std::int64_t l, std::int64_t t)
        {
            // For t = 110, a = 95 and r = 190: length 104 gives 9 x 20 = 180 < 190, so it is
            // shorter, while 105 gives 200 and is not.
            const std::int64_t a = 19 * (t / 20), r = 19 * (t % 20);
            if (l < a)
                return true;
            const std::int64_t d = l - a;
            // As r is at most 361, a difference of 19 or more can never pass; testing it first
            // keeps d * 20 from overflowing.
            return d < 19 && d * 20 < r;
        }
    }

    PlanIgualarLargos planificarIgualarLargos (const std::vector<std::int64_t>& largos)
    {
        PlanIgualarLargos plan;
        if (largos.size() < 2 || std::any_of (largos.begin(), largos.end(), [] (std::int64_t l) { return l < 1; }))
            return plan;

        plan.largoObjetivo = *std::max_element (largos.begin(), largos.end());
        // Equal lengths return with the target set but no padding list.
        if (std::all_of (largos.begin(), largos.end(), [&] (std::int64_t l) { return l == plan.largoObjetivo; }))
            return plan;

        for (std::size_t i = 0; i < largos.size(); ++i)
        {
            if (shorterThan95Percent (largos[i], plan.largoObjetivo))
                plan.sospechosas.push_back (static_cast<std::int32_t> (i));
            // One entry per input, 0 for the longest: lengths 1000 and 940 give padding 0 and 60,
            // and 940 is suspect because it is under 950.
            plan.relleno.push_back (plan.largoObjetivo - largos[i]);
        }
        plan.pareceIncompleto = ! plan.sospechosas.empty();
        plan.aplicar = true;
        return plan;
    }
}
