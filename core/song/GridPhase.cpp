/*
 * Turns mono samples into an envelope of loudness rises, then slides beat times, or a comb of
 * evenly spaced beats, over it and keeps the shift or period whose nearby peaks score highest.
 * Both searches read that envelope, so it has to be built first, and both rate the winner by its
 * score over the mean score of the tries. Input that is too short or too costly to search ends in
 * a result not marked reliable. The remaining functions shift a grid, carry along the points on
 * its beats, and decide which grid stands after an edit. No state is kept between calls.
 */
#include "core/song/GridPhase.h"

#include "core/song/NumberGuards.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvantix::timing
{
    namespace
    {
        // Relative margins of one part in a billion, so rounding noise in the sums neither crowns
        // a new best nor ends a run of equal scores.
        constexpr double kBetter = 1.000000001;
        constexpr double kAsGood = 0.999999999;

        /** Largest value (negatives as 0) among the hops centre - radio .. centre + radio. */
        double picoCerca (const Envolvente& env, std::int64_t centro, std::int32_t radio) noexcept
        {
            // The window is clipped to the envelope. One lying wholly outside, such as centre -5
            // with radius 2, leaves desde above hasta, so the loop is skipped and the peak is 0.
            const auto m = static_cast<std::int64_t> (env.valores.size());
            const std::int64_t desde = std::max<std::int64_t> (numeric::addSaturating (centro, -static_cast<std::int64_t> (radio)), 0);
            const std::int64_t hasta = std::min<std::int64_t> (numeric::addSaturating (centro, radio), m - 1);
            double pico = 0.0;
            for (std::int64_t i = desde; i <= hasta; ++i)
                pico = std::max (pico, static_cast<double> (env.valores[static_cast<std::size_t> (i)]));
            return pico;
        }

        // Upper bound on what one picoCerca call reads, used to price a search before running it:
        // radius 2 gives 5 hops, or fewer if the envelope is shorter.
        double hopsPerPeak (const Envolvente& env, std::int32_t radio) noexcept
        {
            if (radio < 0)
                return 0.0;
            return std::min (2.0 * radio + 1.0, static_cast<double> (env.valores.size()));
        }

        std::int64_t hopIndex (double segundos, double salto) noexcept
        {
            return numeric::roundToInt64 (segundos / salto);
        }

        TempoMap tempoFijo (double bpm) { return { TempoMapEntry { 0.0, bpm } }; }
    }

    Envolvente envolventeDeAtaques (const float* x, std::size_t n, double rate)
    {
        Envolvente env;
        if (x == nullptr || n == 0 || ! (rate > 0.0) || ! std::isfinite (rate))
            return env;

        // A hop is 2 ms rounded to whole samples: 88 at 44100 Hz. Very low rates round to 0 and
        // give an empty envelope.
        const std::int64_t h = numeric::roundToInt64 (0.002 * rate);
        if (h <= 0)
            return env;
        const auto hop = static_cast<std::size_t> (h);
        // Samples that do not fill a last hop are left out. A single hop has nothing before it to
        // rise from, so at least two are needed.
        const std::size_t m = n / hop;
        if (m <= 1)
            return env;

        env.valores.assign (m, 0.0f);
        double previo = 0.0;
        for (std::size_t i = 0; i < m; ++i)
        {
            double suma = 0.0;
            for (std::size_t k = 0; k < hop; ++k)
            {
                const double v = x[i * hop + k];
                suma += v * v;
            }
            const double rms = std::sqrt (suma / static_cast<double> (hop));
            // Falls in loudness count as 0, so decays leave no trace. The first hop stays 0
            // because it has no predecessor.
            if (i > 0)
                env.valores[i] = static_cast<float> (std::max (rms - previo, 0.0));
            previo = rms;
        }
        // Uses the rounded hop, not 2 ms; otherwise times converted to hops would drift further
        // off along the song.
        env.salto = static_cast<double> (h) / rate;
        return env;
    }

    MedidaDeFase medirDesfaseDeGrilla (const Envolvente& env, const std::vector<double>& golpes, const ParametrosFase& p)
    {
        MedidaDeFase r;
        if (env.valores.size() < 4 || ! (env.salto > 0.0) || ! (p.paso > 0.0) || golpes.size() < 2)
            return r;

        std::vector<double> diferencias;
        // Repeated or backward times are skipped. The median then gives the beat length without
        // being swayed by a few long gaps.
        for (std::size_t i = 1; i < golpes.size(); ++i)
            if (const double d = golpes[i] - golpes[i - 1]; d > 0.0)
                diferencias.push_back (d);
        if (diferencias.empty())
            return r;
        std::sort (diferencias.begin(), diferencias.end());
        const double L = diferencias[diferencias.size() / 2];   // the upper middle on an even count
        if (! (L > 0.0) || ! std::isfinite (L))
            return r;

        const double largo = static_cast<double> (env.valores.size()) * env.salto;
        std::vector<double> usados;
        // Beats closer than half a beat to either end are left out, so the tried shifts keep the
        // rest within the audio and every shift is scored on the same beats.
        for (const double t : golpes)
            if (L / 2 <= t && t <= largo - L / 2)
                usados.push_back (t);
        // Set before the minimum is checked, so a refused measure still tells how many beats
        // qualified.
        r.golpesUsados = usados.size();
        if (static_cast<std::int64_t> (usados.size()) < p.minimoDeGolpes)
            return r;

        // Shifts beyond half a beat would only line up with the neighbouring beat. With L = 0.5
        // and a step of 0.001, K is 250 and 501 shifts are tried.
        const double pasosPorLado = std::round ((L / 2) / p.paso);
        if (! (pasosPorLado > 0.0))
            return r;
        // Priced in double and checked before the cast to an integer, so a huge step count is
        // turned away here instead of overflowing.
        const double trabajo = (2.0 * pasosPorLado + 1.0) * static_cast<double> (usados.size()) * hopsPerPeak (env, p.radio);
        if (trabajo > kLecturasMaximasDeEnvolvente)
            return r;
        const auto K = static_cast<std::int64_t> (pasosPorLado);

        double mejor = 0.0, suma = 0.0;
        std::int64_t inicio = -K - 1, fin = -K - 1;
        for (std::int64_t k = -K; k <= K; ++k)
        {
            double puntaje = 0.0;
            for (const double t : usados)
                puntaje += picoCerca (env, hopIndex (t + static_cast<double> (k) * p.paso, env.salto), p.radio);
            suma += puntaje;

            // Steps can be finer than a hop, so neighbouring shifts often tie. A clear gain starts
            // a new plateau; an equal score extends it only if it is adjacent, so a later separate
            // tie is ignored.
            if (puntaje > mejor * kBetter)
            {
                mejor = puntaje;
                inicio = fin = k;
            }
            else if (k == fin + 1 && puntaje >= mejor * kAsGood)
            {
                fin = k;
                mejor = std::max (mejor, puntaje);
            }
        }

        const double media = suma / static_cast<double> (2 * K + 1);
        if (mejor > 0.0 && media > 0.0)
        {
            // Takes the middle of the plateau: steps 10 to 13 at 0.001 s give 0.0115 s. A positive
            // value means the attacks come after the grid's beats.
            r.desfase = p.paso * static_cast<double> (inicio + fin) / 2.0;
            // An even envelope scores about 1 here, since every shift does as well as the average.
            r.contraste = mejor / media;
            r.confiable = r.contraste >= p.umbral;
        }
        return r;
    }

    MedidaDeFase medirDesfaseDeGrilla (const float* x, std::size_t n, double rate, const std::vector<double>& golpes,
                                       const ParametrosFase& p)
    {
        return medirDesfaseDeGrilla (envolventeDeAtaques (x, n, rate), golpes, p);
    }

    MedidaDePulso medirPulsoDeLaCabecera (const Envolvente& env, double cabecera, double golpe, const ParametrosPulso& p)
    {
        MedidaDePulso r;
        if (! (env.salto > 0.0) || env.valores.empty() || ! (cabecera > 0.0) || ! (golpe > 0.0) || ! (p.paso > 0.0)
            || ! (p.tolerancia > 0.0))
            return r;

        const double A = std::min (cabecera, static_cast<double> (env.valores.size()) * env.salto);
        const double lo = (1.0 - p.tolerancia) * golpe;
        // The tiny margin keeps the last period from being lost to rounding. The head must hold
        // the minimum number of beats even at the longest period: a beat of 0.5 s with tolerance
        // 0.12 reaches 0.56 s, so four beats need 2.24 s.
        const double hi = (1.0 + p.tolerancia) * golpe + 1e-12;
        if (! (lo > 0.0) || ! std::isfinite (hi) || std::floor (A / hi + 1e-9) < static_cast<double> (p.minimoDeGolpes))
            return r;

        const double periodos = std::floor ((hi - lo) / p.paso) + 1.0;
        // The shortest period fits the most beats, so it bounds the cost of all the others.
        const double golpesMaximos = std::floor (A / lo + 1e-9);
        if (periodos * golpesMaximos * hopsPerPeak (env, p.radio) > kLecturasMaximasDeEnvolvente)
            return r;

        double mejor = 0.0, suma = 0.0, inicio = 0.0, fin = 0.0, anterior = 0.0;
        bool finEsElAnterior = false;   // the plateau ends at the period evaluated last
        std::int64_t evaluados = 0;

        for (std::int64_t i = 0;; ++i)
        {
            // Computed from the index rather than by repeated addition, so rounding errors do not
            // build up.
            const double P = lo + static_cast<double> (i) * p.paso;
            if (P > hi)
                break;
            // The margin lets a quotient such as 3.9999999999 count as 4 beats. The n < 1 test
            // below keeps a minimum of 0 from leading to a division by zero.
            const double n = std::floor (A / P + 1e-9);
            if (n < static_cast<double> (p.minimoDeGolpes) || n < 1.0)
                continue;

            double puntaje = 0.0;
            const auto golpes = static_cast<std::int64_t> (n);
            for (std::int64_t j = 1; j <= golpes; ++j)
            {
                // Counting starts one period before the end of the head, so the end itself is not
                // scored.
                const double posicion = A - static_cast<double> (j) * P;
                if (posicion < 0.0)
                    break;
                puntaje += picoCerca (env, hopIndex (posicion, env.salto), p.radio);
            }
            // Short periods fit more beats and would win on the sum alone, so the average per beat
            // is compared.
            puntaje /= n;
            suma += puntaje;

            if (puntaje > mejor * kBetter)
            {
                mejor = puntaje;
                inicio = fin = P;
                r.golpesUsados = golpes;
                finEsElAnterior = true;
            }
            else if (evaluados > 0 && finEsElAnterior && P - anterior <= 1.5 * p.paso && puntaje >= mejor * kAsGood)
            {
                // Only a period directly after the plateau's end may extend it; the 1.5 step limit
                // rejects one that follows skipped periods.
                fin = P;
                mejor = std::max (mejor, puntaje);
            }
            else
            {
                finEsElAnterior = false;
            }
            anterior = P;
            ++evaluados;
        }

        const double media = evaluados > 0 ? suma / static_cast<double> (evaluados) : 0.0;
        if (evaluados > 0 && mejor > 0.0 && media > 0.0)
        {
            r.pulsoSeg = (inicio + fin) / 2.0;
            r.contraste = mejor / media;
            r.confiable = r.contraste >= p.umbral;
        }
        else
        {
            r.golpesUsados = 0;
        }
        return r;
    }

    int prioridadComoFuenteDePulso (const std::string& grupo)
    {
        if (grupo == "CLICK")
            return 3;
        if (grupo == "DRUMS" || grupo == "PERC")
            return 2;
        if (grupo == "CUES")
            return 0;
        return 1;
    }

    Beatmap desplazarGrilla (const Beatmap& map, double delta)
    {
        const double d = std::isfinite (delta) ? delta : 0.0;
        Beatmap out;
        out.reserve (map.size());
        for (const auto& b : map)
        {
            if (b.isPhantom)
                continue;
            // Numbers are not restarted: shifting beats 1 and 2 at 0.1 and 0.6 by -0.3 leaves only
            // beat 2, at 0.3.
            const double t = b.time + d;
            if (t >= 0.0)
                out.push_back ({ t, b.beatNum, false });
        }
        return out;
    }

    SeguimientoDeGrilla seguirLaGrilla (const std::vector<double>& puntos, const Beatmap& map, double delta, double tolerancia)
    {
        SeguimientoDeGrilla r;
        r.puntos.reserve (puntos.size());
        const auto n = static_cast<int> (std::min<std::size_t> (map.size(), static_cast<std::size_t> (std::numeric_limits<int>::max())));
        // The bounds check lets callers pass -1 or one past the last beat.
        const auto cerca = [&] (int i, double p) { return i >= 0 && i < n && std::abs (map[static_cast<std::size_t> (i)].time - p) <= tolerancia; };

        for (const double p : puntos)
        {
            const int i = findBeatIndexAtTime (map, p);
            // Also tests the following beat, so a point slightly ahead of it still counts. The map
            // must be the grid before the shift, as the points have not moved yet.
            const bool sigue = cerca (i, p) || cerca (i + 1, p);
            if (sigue && std::isfinite (delta))
            {
                // Held at 0 rather than dropped, so the result keeps the input's length and order.
                r.puntos.push_back (std::max (p + delta, 0.0));
                ++r.movidos;
            }
            else
            {
                r.puntos.push_back (p);
            }
        }
        return r;
    }

    GridResolution resolveEditedGrid (const GridState& previo, const GridEdit& e, double bpm, TimeSignature ts, double duracion)
    {
        const bool H = e.hasDetectedGrid, B = e.bpmEdited, T = e.timeSignatureEdited;

        // A detected grid accepted without edits keeps its own beat times; they are not rebuilt
        // from the tempo map.
        if (H && ! B && ! T)
        {
            GridState g;
            g.beatmap = e.detectedBeatmap;
            g.tempoMap = e.detectedTempoMap.empty() ? tempoFijo (bpm) : e.detectedTempoMap;
            g.timeSignatureMap = e.detectedTimeSignatureMap;
            g.desfaseGrilla = previo.desfaseGrilla;
            return { std::move (g), true };
        }

        if (! H && ! B && ! T && ! previo.beatmap.empty())
            return { previo, false };
        // Beats cannot be laid out without a duration, so the previous grid comes back even when
        // an edit was requested.
        if (! (duracion > 0.0))
            return { previo, false };

        GridState g;
        g.desfaseGrilla = previo.desfaseGrilla;
        // After a metre edit the map stays empty, so earlier metre changes do not override the new
        // ts.
        if (! T)
            g.timeSignatureMap = H ? e.detectedTimeSignatureMap : previo.timeSignatureMap;
        // An edited tempo wins over a detected one and replaces every tempo change with a single
        // value.
        if (B)
            g.tempoMap = tempoFijo (bpm);
        else
        {
            const auto& fuente = H ? e.detectedTempoMap : previo.tempoMap;
            g.tempoMap = fuente.empty() ? tempoFijo (bpm) : fuente;
        }
        g.beatmap = tempoMapToBeatmap (g.tempoMap, duracion, ts, g.timeSignatureMap, g.desfaseGrilla);
        return { std::move (g), true };
    }
}
