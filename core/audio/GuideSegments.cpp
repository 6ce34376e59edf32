/*
 * Finds the spoken stretches of an envelope by a threshold taken from the envelope itself, then
 * lays them end to end as a trimmed timeline. Runs above the threshold are joined across short
 * gaps, filtered by length, widened and finally given offsets. The inverse mapping walks the same
 * list, so it needs the blocks in ascending order with their offsets filled in.
 */
#include "core/audio/GuideSegments.h"

#include <algorithm>

namespace corvantix::audio
{
    namespace
    {
        // Nearest rank, without interpolation: 10 values at 0.2 give 9 x 0.2 + 0.5 = 2.3, so index
        // 2. The input must be sorted and not empty, since the clamp has no valid range for size
        // 0.
        float percentile (const std::vector<float>& sorted, double fraction)
        {
            const auto n = static_cast<double> (sorted.size());
            auto index = static_cast<long long> ((n - 1.0) * fraction + 0.5);
            index = std::clamp (index, 0LL, static_cast<long long> (sorted.size()) - 1);
            return sorted[static_cast<std::size_t> (index)];
        }

        struct Tramo { double inicio, fin; };
    }

    std::vector<BloqueHablado> segmentarGuia (const std::vector<float>& env, const OpcionesSegmentacion& o)
    {
        std::vector<BloqueHablado> bloques;
        if (env.empty() || ! (o.hopSeg > 0))
            return bloques;

        auto sorted = env;
        std::sort (sorted.begin(), sorted.end());
        const float floor = percentile (sorted, 0.2);
        float high = percentile (sorted, 0.99);
        // A rare burst can lie above the 99th percentile: with 200 values the rank is 197, which
        // misses a single loud one at 199.
        if (! (high > floor))
            high = sorted.back();
        const double threshold = std::max (static_cast<double> (floor) * o.factorSobrePiso, static_cast<double> (high) * o.fraccionDelPico);
        if (! (threshold > 0))
            return bloques;

        std::vector<Tramo> runs;
        for (std::size_t i = 0; i < env.size();)
        {
            if (! (static_cast<double> (env[i]) > threshold))
            {
                ++i;
                continue;
            }
            auto j = i;
            while (j < env.size() && static_cast<double> (env[j]) > threshold)
                ++j;
            const Tramo run { static_cast<double> (i) * o.hopSeg, static_cast<double> (j) * o.hopSeg };
            // Joining comes before the length test, so short bursts close together can survive as
            // one run.
            if (! runs.empty() && run.inicio - runs.back().fin < o.silencioInternoSeg)
                runs.back().fin = run.fin;
            else
                runs.push_back (run);
            i = j;
        }

        for (const auto& run : runs)
        {
            if (run.fin - run.inicio < o.duracionMinimaSeg)
                continue;
            double end = run.fin + o.margenSeg;
            if (o.duracionTotalSeg > 0 && o.duracionTotalSeg < end)
                end = o.duracionTotalSeg;
            const double start = std::max (run.inicio - o.margenSeg, 0.0);
            if (! (start < end))
                continue;
            // Margins can make neighbours touch; merging keeps the blocks disjoint, so no audio is
            // repeated in the trimmed guide.
            if (! bloques.empty() && start <= bloques.back().finSeg)
                bloques.back().finSeg = std::max (bloques.back().finSeg, end);
            else
                bloques.push_back ({ start, end, 0.0 });
        }

        double position = 0.0;
        for (auto& b : bloques)
        {
            // Blocks 1-3 s and 5-6 s with a 0.4 s separator get offsets 0 and 2.4; trimmed time
            // 2.9 then maps back to 5.5.
            b.offsetEnRecorteSeg = position;
            position += (b.finSeg - b.inicioSeg) + o.separadorSeg;
        }
        return bloques;
    }

    double tiempoOriginalDesdeRecorte (const std::vector<BloqueHablado>& bloques, double t)
    {
        if (bloques.empty())
            return t;
        for (const auto& b : bloques)
        {
            if (t < b.offsetEnRecorteSeg)
                return b.inicioSeg;
            if (t <= b.offsetEnRecorteSeg + (b.finSeg - b.inicioSeg))
                return t - b.offsetEnRecorteSeg + b.inicioSeg;
        }
        return bloques.back().finSeg;
    }
}
