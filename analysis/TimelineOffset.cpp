/*
 * Measures by how many samples one signal lags another, with a cross-correlation taken in the
 * frequency domain. Both signals are zero-padded and transformed, one spectrum is multiplied by
 * the conjugate of the other, the product's magnitudes are partly flattened, and the inverse
 * transform gives one value per lag. The highest value within the allowed range sets the lag, and
 * its height over the rest sets the sharpness. The correlation is then measured again on the raw
 * samples at that lag. An early return hands back the default result, marked as not reliable.
 */
#include "analysis/TimelineOffset.h"

#include <algorithm>
#include <cmath>

namespace corvantix::audio
{
    void fft (std::vector<float>& re, std::vector<float>& im, bool inverse)
    {
        const std::size_t n = re.size();
        if (n < 2 || im.size() != n)
            return;
        // Puts the input in bit-reversed order, which the in-place stages below need. j counts
        // with its carry running from the top bit down: for n = 8 it goes 4, 2, 6, 1, 5, 3, 7.
        // Swapping when i < j moves each pair once (1 with 4, 3 with 6); without the test a second
        // swap would undo the first.
        for (std::size_t i = 1, j = 0; i < n; ++i)
        {
            std::size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
            {
                std::swap (re[i], re[j]);
                std::swap (im[i], im[j]);
            }
        }
        // The twiddle table of the last length, per thread: a fingerprint makes thousands of
        // transforms of one length.
        struct Table { std::size_t n = 0; std::vector<float> cos, sin; };
        thread_local Table table;
        if (table.n != n)
        {
            table.n = n;
            table.cos.resize (n / 2);
            table.sin.resize (n / 2);
            for (std::size_t k = 0; k < n / 2; ++k)
            {
                const double angle = -2.0 * M_PI * static_cast<double> (k) / static_cast<double> (n);
                table.cos[k] = static_cast<float> (std::cos (angle));
                table.sin[k] = static_cast<float> (std::sin (angle));
            }
        }
        const auto& cosT = table.cos;
        const auto& sinT = table.sin;
        const float sign = inverse ? -1.0f : 1.0f;  // the inverse turns the other way
        for (std::size_t size = 2; size <= n; size <<= 1)
        {
            // A stage of this size uses every step-th entry of the full table: with n = 8 and size
            // 4, step is 2 and k reads entries 0 and 2.
            const std::size_t half = size / 2, step = n / size;
            for (std::size_t start = 0; start < n; start += size)
                for (std::size_t k = 0; k < half; ++k)
                {
                    const float wr = cosT[k * step], wi = sign * sinT[k * step];
                    const std::size_t p = start + k, q = p + half;
                    const float tr = re[q] * wr - im[q] * wi;
                    const float ti = re[q] * wi + im[q] * wr;
                    // The q half is written first because it needs the old value at p.
                    re[q] = re[p] - tr;
                    im[q] = im[p] - ti;
                    re[p] += tr;
                    im[p] += ti;
                }
        }
        if (inverse)
        {
            const float scale = 1.0f / static_cast<float> (n);
            for (std::size_t i = 0; i < n; ++i)
            {
                re[i] *= scale;
                im[i] *= scale;
            }
        }
    }

    EstimacionDesfase estimarDesfase (const float* a, std::int64_t na, const float* b, std::int64_t nb, const ParametrosDesfase& p)
    {
        EstimacionDesfase r;
        if (a == nullptr || b == nullptr)
            return r;
        // Both signals are taken from their start, and the tail of the longer one is ignored.
        const std::int64_t n = std::min (na, nb);
        if (n < 4096)
            return r;
        double ea = 0, eb = 0;
        for (std::int64_t i = 0; i < n; ++i)
        {
            ea += static_cast<double> (a[i]) * a[i];
            eb += static_cast<double> (b[i]) * b[i];
        }
        // Written as a negated test so that a NaN energy leaves here as silence does; past this
        // point the square root below divides by a positive number.
        if (! (ea > 0) || ! (eb > 0))
            return r;

        // K stays between 1 and n / 2, so at the largest lag tried half of the samples still
        // overlap.
        const std::int64_t K = std::max<std::int64_t> (1, std::min (p.maxDesfaseMuestras, n / 2));
        // The transform's correlation is circular. With N of at least n + K + 1, the far end of
        // the signals cannot wrap into the lags searched: n = 4096 and K = 2048 need 6145, which
        // gives N = 8192.
        std::size_t N = 1;
        while (static_cast<std::int64_t> (N) < n + K + 1)
            N <<= 1;

        std::vector<float> ar (N, 0.0f), ai (N, 0.0f), br (N, 0.0f), bi (N, 0.0f);
        std::copy (a, a + n, ar.begin());
        std::copy (b, b + n, br.begin());
        fft (ar, ai, false);
        fft (br, bi, false);
        for (std::size_t i = 0; i < N; ++i)
        {
            // A times the conjugate of B. This order makes a positive lag mean that a is late;
            // swapping the two would flip the sign.
            const float xr = ar[i] * br[i] + ai[i] * bi[i];
            const float xi = ai[i] * br[i] - ar[i] * bi[i];
            ar[i] = xr;
            ai[i] = xi;
        }
        // Swapping with an empty vector gives the memory back now, where clear() would keep the
        // capacity.
        std::vector<float>().swap (br);
        std::vector<float>().swap (bi);

        const double beta = std::clamp (p.exponenteFase, 0.0, 1.0);
        if (beta > 0)
        {
            double m = 0;
            for (std::size_t i = 0; i < N; ++i)
                m = std::max (m, std::hypot (static_cast<double> (ar[i]), static_cast<double> (ai[i])));
            if (m > 0)
            {
                // Dividing by the magnitude to the power beta narrows the spread: at 0.8,
                // magnitudes 100 and 1 become about 2.5 and 1. The floor keeps an empty bin from
                // dividing zero by zero.
                const double floorW = std::pow (m * 1e-9, beta);
                for (std::size_t i = 0; i < N; ++i)
                {
                    const double w = std::max (std::pow (std::hypot (static_cast<double> (ar[i]), static_cast<double> (ai[i])), beta), floorW);
                    ar[i] = static_cast<float> (ar[i] / w);
                    ai[i] = static_cast<float> (ai[i] / w);
                }
            }
        }
        fft (ar, ai, true);
        // Negative lags sit at the end of the buffer: with N = 8192, lag -3 is at index 8189.
        const auto at = [&] (std::int64_t tau) { return ar[static_cast<std::size_t> (tau >= 0 ? tau : static_cast<std::int64_t> (N) + tau)]; };

        float best = -1.0f;
        std::int64_t lag = 0;
        for (std::int64_t tau = -K; tau <= K; ++tau)
            if (at (tau) > best)
            {
                best = at (tau);
                lag = tau;
            }
        if (! (best > 0))
            return r;
        float side = 0.0f;
        for (std::int64_t tau = -K; tau <= K; ++tau)
            if (std::abs (tau - lag) > p.radioExclusion)
                side = std::max (side, at (tau));

        double dot = 0;
        // The bounds keep both k and k + lag inside 0..n-1: with n = 4096, lag 100 runs k from 0
        // to 3995 and lag -100 from 100 to 4095. The energies cover the whole stretch, so a large
        // lag lowers the correlation even for a perfect match.
        for (std::int64_t k = std::max<std::int64_t> (0, -lag); k < std::min (n, n - lag); ++k)
            dot += static_cast<double> (b[k]) * a[k + lag];
        r.correlacion = dot / std::sqrt (ea * eb);
        r.nitidez = side > 0 ? std::min (static_cast<double> (best) / side, 1.0e6) : 1.0e6;
        r.confiable = r.nitidez >= p.nitidezMinima && r.correlacion >= p.correlacionMinima;
        // The lag is filled in even when the estimate is not reliable, so callers have to look at
        // confiable first.
        r.desfase = lag;
        return r;
    }
}
