#include "engine/stretch/StreamingPlanners.h"

#include <algorithm>
#include <cmath>

namespace corvantix::streaming
{
    namespace
    {
        double nonNegative (double x) { return (std::isnan (x) || x < 0.0) ? 0.0 : x; }
        int64_t toFrames (double seconds, int32_t rate) { return (int64_t) std::llround (nonNegative (seconds) * rate); }
        int32_t rateOr44100 (int32_t r) { return r > 0 ? r : 44100; }

        int32_t priorityOf (ResidencyReason r)
        {
            switch (r)
            {
                case ResidencyReason::Head:       return 100;
                case ResidencyReason::Section:    return 50;
                case ResidencyReason::LoopStart:  return 90;
                case ResidencyReason::PlayWindow: return 80;
            }
            return 0;
        }

        void addRegion (std::vector<ResidentRegion>& list, int64_t start, int64_t length, ResidencyReason reason, int64_t limit)
        {
            if (limit <= 0 || length <= 0)
                return;
            const int64_t s = std::max<int64_t> (start, 0);
            const int64_t e = std::min (start + length, limit);
            if (e <= s)
                return;
            list.push_back ({ s, e - s, reason, priorityOf (reason) });
        }

        int64_t sortAndMerge (std::vector<ResidentRegion>& list)
        {
            std::stable_sort (list.begin(), list.end(), [] (const ResidentRegion& a, const ResidentRegion& b) { return a.start < b.start; });
            std::vector<ResidentRegion> merged;
            for (const auto& r : list)
            {
                if (! merged.empty() && r.start <= merged.back().start + merged.back().length)
                {
                    auto& cur = merged.back();
                    const int64_t end = std::max (cur.start + cur.length, r.start + r.length);
                    cur.length = end - cur.start;
                    if (r.priority > cur.priority) { cur.priority = r.priority; cur.reason = r.reason; }
                }
                else
                {
                    merged.push_back (r);
                }
            }
            list = std::move (merged);
            int64_t total = 0;
            for (const auto& r : list) total += r.length;
            return total;
        }
    }

    double pisoDeCabecitaPorRelleno (double fillSeconds) { return fillSeconds > 0.0 ? 2.5 * fillSeconds : 0.0; }

    double largoDeCabecitaConMargen (double headSeconds, double fillSeconds)
    {
        return std::max (headSeconds, pisoDeCabecitaPorRelleno (fillSeconds));
    }

    double colchonDeSeccionPorReSiembra (double fillSeconds)
    {
        return fillSeconds > 0.0 ? std::clamp (2.5 * fillSeconds, 0.25, 4.0) : 4.0;
    }

    double actualizarRellenoEstimado (double previous, double sample)
    {
        if (! (sample > 0.0)) return previous;
        if (! (previous > 0.0) || sample > previous) return sample;
        return previous + 0.2 * (sample - previous);
    }

    HeadRegion computeNextHeadRegion (int64_t position, int64_t currentStart, int64_t currentLength, double seconds,
                                      int32_t sampleRate, int64_t limitFrames, double fillSeconds)
    {
        const int32_t rate = rateOr44100 (sampleRate);
        const int64_t want = std::max<int64_t> (1, toFrames (seconds, rate));
        const int64_t floorFrames = std::max<int64_t> (1, fillSeconds > 0.0 ? toFrames (2.5 * fillSeconds, rate) : 0);
        int64_t start = std::max<int64_t> (position, 0);
        int64_t end = start + want;
        if (currentLength > 0)
        {
            const int64_t s0 = std::max<int64_t> (currentStart, 0);
            if (position > s0) start = s0;
            end = std::max (end, s0 + currentLength);
        }
        int64_t length = std::max (end - start, floorFrames);
        if (limitFrames > 0)
            length = std::min (start + length, limitFrames) - start;
        if (length <= 0) return {};
        return { start, length };
    }

    ResidencyPlan computeResidencyPlan (const ResidencyInput& in)
    {
        ResidencyPlan plan;
        const int32_t rate = rateOr44100 (in.sampleRate);
        const int64_t sectionFrames = std::max<int64_t> (1, toFrames (in.sectionSeconds, rate));
        if (in.totalFrames > 0)
        {
            const int64_t headFrames = std::max<int64_t> (1, toFrames (in.headSeconds, rate));
            const int64_t headStart = in.headStart >= in.totalFrames ? in.totalFrames - 1 : std::max<int64_t> (in.headStart, 0);
            addRegion (plan.regions, headStart, headFrames, ResidencyReason::Head, in.totalFrames);
            for (auto s : in.sectionStarts)
                addRegion (plan.regions, s, sectionFrames, ResidencyReason::Section, in.totalFrames);
            if (in.hasLoop)
                addRegion (plan.regions, in.loopStart, sectionFrames, ResidencyReason::LoopStart, in.totalFrames);
            plan.residentFrames = sortAndMerge (plan.regions);
        }
        if (in.planPlayWindow)
        {
            const auto w = computeNextHeadRegion (in.windowPosition, in.windowCurrentStart, in.windowCurrentLength,
                                                  in.sectionSeconds, in.sampleRate, in.windowLimit, in.fillSeconds);
            addRegion (plan.windowRegions, w.start, w.length, ResidencyReason::PlayWindow,
                       in.windowLimit > 0 ? in.windowLimit : w.start + w.length);
            plan.windowFrames = sortAndMerge (plan.windowRegions);
        }
        return plan;
    }

    int64_t estimateCompressedResidentBytes (const CompressedResidencyShape& s)
    {
        if (s.tracks <= 0 || s.bodyBytes <= 0 || s.sampleRate <= 0 || s.channels <= 0)
            return 0;
        const double perTrack = std::max (s.headSeconds, 0.0) + std::max (s.sectionCount, 0) * std::max (s.sectionSeconds, 0.0)
                              + 2.0 * std::max (s.reseedSeconds, 0.0);
        return (int64_t) (s.tracks * perTrack * (s.channels * (double) s.sampleRate * 2.0) + (double) s.bodyBytes);
    }

    int64_t estimateSongResidentBytes (int32_t tracks, double seconds, int32_t sampleRate, int32_t channels, bool asFloat)
    {
        if (tracks <= 0 || sampleRate <= 0 || channels <= 0 || ! (seconds > 0.0))
            return 0;
        const double bytes = seconds * tracks * (double) sampleRate * channels * (asFloat ? 4.0 : 2.0);
        return (int64_t) std::min (bytes, 1099511627776.0);
    }

    int64_t reservaDeAdmision (int64_t totalRamBytes)
    {
        if (totalRamBytes <= 0) return kReservaMinima;
        return std::clamp ((int64_t) (0.12 * (double) totalRamBytes), kReservaMinima, kReservaMaxima);
    }

    AdmissionDecision evaluateAdmission (const AdmissionInput& in)
    {
        AdmissionDecision d;
        d.reserveBytes = reservaDeAdmision (in.totalBytes);
        if (in.neededBytes <= 0) { d.remainingBytes = in.availableBytes < 0 ? -1 : in.availableBytes; return d; }
        if (in.availableBytes < 0) { d.remainingBytes = -1; return d; }
        d.remainingBytes = in.availableBytes - in.neededBytes;
        d.admit = d.remainingBytes >= d.reserveBytes;
        d.refused = ! d.admit;
        return d;
    }

    int32_t clampWorkersByMemory (int32_t workers, int64_t availableBytes, int64_t bytesPerWorker)
    {
        if (workers <= 0) return 1;
        if (availableBytes < 0 || bytesPerWorker <= 0) return workers;
        return (int32_t) std::clamp<int64_t> (availableBytes / bytesPerWorker, 1, workers);
    }

    StretchJobPlan planStretchJob (int64_t songBytes, int64_t largestTrackBytes, int32_t workers, double lengthFactor,
                                   int64_t availableBytes, bool halveEstimate)
    {
        constexpr int64_t perWorkerBytes = 16777216;
        StretchJobPlan p;
        p.workers = std::max (workers, 1);
        const double f = lengthFactor > 0.0 ? std::min (lengthFactor, 4.0) : 1.0;
        const int64_t base = songBytes <= 0 ? 0 : (int64_t) ((double) songBytes * f * (halveEstimate ? 0.5 : 1.0));
        const int64_t perWorker = largestTrackBytes > 0 ? perWorkerBytes : 0;
        if (availableBytes < 0)
        {
            p.workers = std::min (p.workers, 4);
            p.neededBytes = base + perWorker * p.workers;
            return p;
        }
        if (largestTrackBytes > 0)
        {
            const int64_t spare = availableBytes - base - kReservaMinima;
            p.workers = spare < perWorkerBytes ? 1 : (int32_t) std::min<int64_t> (spare / perWorkerBytes, p.workers);
        }
        p.neededBytes = base + perWorker * p.workers;
        p.remainingBytes = availableBytes - p.neededBytes;
        p.admit = p.remainingBytes >= kReservaMinima;
        return p;
    }

    StretchJobPlan planCacheOnlyPreload (int64_t trackBytes, int32_t workers, double, int64_t availableBytes)
    {
        constexpr int64_t perWorkerBytes = 16777216;
        StretchJobPlan p;
        p.workers = std::max (workers, 1);
        const int64_t perWorker = trackBytes > 0 ? perWorkerBytes : 0;
        const int64_t usable = availableBytes < 0 ? availableBytes
                             : kReservaMinima + (int64_t) (0.5 * (double) std::max<int64_t> (availableBytes - kReservaMinima, 0));
        if (usable < 0)
        {
            p.workers = std::min (p.workers, 4);
            p.neededBytes = perWorker * p.workers;
            return p;
        }
        if (trackBytes > 0)
            p.workers = usable < 645922816 ? 1 : (int32_t) std::min<int64_t> ((usable - kReservaMinima) / perWorkerBytes, p.workers);
        p.neededBytes = perWorker * p.workers;
        p.remainingBytes = usable - p.neededBytes;
        p.admit = p.remainingBytes >= kReservaMinima;
        return p;
    }

    EleccionDeRespaldo chooseBackingStore (const EntradaDeRespaldo& in)
    {
        EleccionDeRespaldo e;
        e.reserveBytes = reservaDeAdmision (in.totalRamBytes);
        if (in.availableBytes < 0) return e;
        const int64_t limit = (in.capBytes > 0 && in.capBytes < in.availableBytes) ? in.capBytes : in.availableBytes;
        e.budgetBytes = limit - e.reserveBytes;
        e.useDisk = in.compressedBytes <= 0 || in.compressedBytes > e.budgetBytes;
        e.motivo = e.useDisk ? 1 : 0;
        return e;
    }

    PlanDeLecturaDeDisco planificarLecturaDeDisco (const MedicionDeDisco& m, const DemandaDeLectura& d)
    {
        PlanDeLecturaDeDisco p;
        if (! (m.bytesPerSecond > 0.0) || ! (d.bytesPerSecond > 0.0)) return p;
        p.margin = m.bytesPerSecond / d.bytesPerSecond;
        p.estado = (p.margin < 4.0 || m.latencyMs > 50.0) ? 1 : 0;
        p.cushionSeconds = p.margin >= 8.0 ? 30 : (p.margin >= 4.0 ? 45 : 60);
        return p;
    }

    MedicionDeDisco resumirSondeo (int64_t bytesRead, double seconds, const double* latencies, int32_t count)
    {
        MedicionDeDisco m;
        if (bytesRead > 0 && seconds > 0.0 && (bytesRead >= 1048576 || seconds >= 0.05))
            m.bytesPerSecond = (double) bytesRead / seconds;
        if (latencies != nullptr && count > 0)
        {
            m.latencyMs = 0.0;
            for (int32_t i = 0; i < count; ++i) m.latencyMs = std::max (m.latencyMs, latencies[i]);
        }
        return m;
    }

    int64_t bytesDeColchon (int32_t seconds, int32_t tracks, double sampleRate, int32_t channels)
    {
        if (seconds <= 0 || tracks <= 0 || ! (sampleRate > 0.0) || channels <= 0) return 0;
        return (int64_t) channels * tracks * (int64_t) (sampleRate * seconds) * 4;
    }

    ColchonAjustado ajustarColchonAlPresupuesto (int32_t seconds, int32_t tracks, double sampleRate, int32_t channels, int64_t budgetBytes)
    {
        int32_t s = std::max (seconds, 4);
        if (tracks <= 0 || channels <= 0 || ! (sampleRate > 0.0)) return { s, false, 0 };
        auto bytes = [&] (int32_t n) { return (int64_t) ((double) n * sampleRate) * tracks * 4 * channels; };
        if (budgetBytes <= 0 || bytes (s) == 0 || bytes (s) <= budgetBytes) return { s, false, bytes (s) };
        const int32_t requested = s;
        while (s > 4 && bytes (s) > budgetBytes) --s;
        return { s, s < requested, bytes (s) };
    }

    PlanDelPad planificarPad (const MedidaDelPad& m, int32_t pads, int32_t readers, int64_t budgetBytes)
    {
        PlanDelPad r;
        const int64_t P = std::max (pads, 1), R = std::max (readers, 1);
        const int64_t budget = budgetBytes > 0 ? budgetBytes : 20971520;
        const double c = m.compressedBytesPerSecond > 0.0 ? m.compressedBytesPerSecond : 131072.0;
        const double d = m.decodedBytesPerSecond > 0.0 ? 2.0 * m.decodedBytesPerSecond : 2.0 * 176400.0;
        r.estimated = ! (m.compressedBytesPerSecond > 0.0) || ! (m.decodedBytesPerSecond > 0.0);
        int64_t L = 120, M = 15, O = 60;
        if (m.durationSeconds > 0.0)
        {
            const int64_t D = (int64_t) m.durationSeconds;
            L = std::min<int64_t> (D, 120); M = std::min<int64_t> (D, 15); O = std::min<int64_t> (D, 60);
        }
        const int64_t bodyBytes = (int64_t) (L * c), cushionBytes = (int64_t) (M * d), readAheadBytes = (int64_t) (O * c);
        const int64_t perPads = (bodyBytes + cushionBytes) * P;
        const int64_t total = perPads + readAheadBytes * R;

        int64_t O2 = O;
        if (total > budget)
        {
            const int64_t room = (budget - perPads) / R;
            O2 = std::min<int64_t> (O, 10);
            if (room > 0) O2 = std::max (O2, std::min<int64_t> (O, (int64_t) ((double) room / c)));
        }
        const int64_t readAhead2 = (int64_t) (O2 * c);
        const int64_t readAll = R * readAhead2;

        int64_t L2 = L;
        if (perPads + readAll > budget)
        {
            const int64_t room = (budget - (cushionBytes * P + readAll)) / P;
            L2 = std::min<int64_t> (L, 20);
            if (room > 0) L2 = std::max (L2, std::min<int64_t> (L, (int64_t) ((double) room / c)));
        }
        const int64_t body2 = (int64_t) (L2 * c);

        int64_t M2 = M;
        if ((cushionBytes + body2) * P + readAll > budget)
        {
            const int64_t room = (budget - (body2 * P + readAll)) / P;
            M2 = std::min<int64_t> (M, 5);
            if (room > 0) M2 = std::max (M2, std::min<int64_t> (M, (int64_t) ((double) room / d)));
        }
        const int64_t cushion2 = (int64_t) (M2 * d);

        r.bodySeconds = (int32_t) L2; r.cushionSeconds = (int32_t) M2; r.readAheadSeconds = (int32_t) O2;
        r.bodyBytes = body2; r.cushionBytes = cushion2; r.readAheadBytes = readAhead2;
        r.totalBytes = (body2 + cushion2) * P + readAll;
        r.shrunk = L2 < L || M2 < M || O2 < O;
        return r;
    }

    bool estaResidente (const EstadoDelColchon& e, int64_t offset, int64_t length)
    {
        if (offset < 0 || length < 0) return false;
        if (length == 0) return true;
        if (e.prefixBytes > 0 && offset + length <= e.prefixBytes) return true;
        if (e.windowBytes <= 0) return false;
        return offset >= e.windowStart && offset + length <= e.windowStart + e.windowBytes;
    }

    int64_t bytesQueSePuedenSoltar (const EstadoDelColchon& e)
    {
        if (e.windowBytes <= 0) return 0;
        const int64_t p = std::max<int64_t> (std::max (e.prefixBytes, e.readPosition), 0);
        return p > e.windowStart ? std::min (p - e.windowStart, e.windowBytes) : 0;
    }

    LecturaDecidida decidirSiguienteLectura (const EstadoDelColchon& e)
    {
        constexpr int64_t maxRead = 1048576;
        if (e.fileBytes <= 0 || e.wantedAheadBytes <= 0) return {};
        const int64_t p = std::max<int64_t> (std::max (e.prefixBytes, e.readPosition), 0);
        if (p >= e.fileBytes) return {};
        if (e.windowBytes > 0 && e.windowStart <= p && p <= e.windowStart + e.windowBytes)
        {
            const int64_t windowEnd = e.windowStart + e.windowBytes;
            const int64_t need = std::min (e.wantedAheadBytes - e.windowBytes + (p - e.windowStart), e.fileBytes - windowEnd);
            if (need <= 0) return {};
            return { windowEnd, (int32_t) std::min (need, maxRead), false };
        }
        return { p, (int32_t) std::min ({ e.fileBytes - p, e.wantedAheadBytes, maxRead }), true };
    }
}

namespace corvantix::audio
{
    GananciasDeCruce cruceIgualPotencia (double t)
    {
        constexpr double halfPi = 1.57079632679489661923;
        if (! (t > 0.0)) return { 0.0f, 1.0f };
        if (t >= 1.0) return { 1.0f, 0.0f };
        return { (float) std::sin (t * halfPi), (float) std::cos (t * halfPi) };
    }

    int64_t cruceEnMuestras (int64_t loopLength, double seconds, double sampleRate)
    {
        if (loopLength <= 0 || ! (seconds > 0.0) || ! (sampleRate > 0.0)) return 0;
        const int64_t n = (int64_t) (seconds * sampleRate);
        return n <= 0 ? 0 : std::min (n, loopLength / 2);
    }

    int64_t muestrasPorVuelta (int64_t loopLength, int64_t crossfade)
    {
        if (loopLength <= 0) return 0;
        return loopLength - (crossfade > 0 ? std::min (crossfade, loopLength / 2) : 0);
    }

    PuntoDelLoop posicionEnElLoop (int64_t position, int64_t loopLength, int64_t crossfade)
    {
        PuntoDelLoop r;
        if (loopLength <= 0) return r;
        const int64_t p = std::max<int64_t> (position, 0);
        const int64_t x = crossfade > 0 ? std::min (crossfade, loopLength / 2) : 0;
        const int64_t period = loopLength - x;
        r.position = p % period;
        if (x == 0 || p < period || r.position >= x) return r;
        const auto g = cruceIgualPotencia ((double) r.position / (double) x);
        r.partner = period + r.position;
        r.gainIn = g.gainIn;
        r.gainOut = g.gainOut;
        return r;
    }
}
