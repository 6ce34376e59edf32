/*
 * Converts a click grid's tempo, metre and bars into seconds and sample offsets, and seconds back
 * into beats and quarter-beat ticks. Helpers first settle whether the shape is valid and its ramp
 * applies; the conversions then use one constant beat length or the ramped lengths. Those needing
 * ramped beat starts are templates over a source of starts: SummedStarts adds beats up on each
 * call, TableStarts reads the table that prepararFormaDeClick filled beforehand. Both rest on the
 * same lengths added in the same order, which keeps plain and prepared shapes in exact agreement.
 * Samples are rounded from accumulated seconds, not added up beat by beat.
 */
#include "core/song/ClickShape.h"

#include "core/song/NumberGuards.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace corvantix::state
{
    namespace
    {
        // A ramp is summed beat by beat, on the audio thread too: past this many beats per
        // iteration (hours of music) the tempo holds at bpm instead of ramping.
        constexpr std::int64_t maxRampBeats = std::int64_t { 1 } << 20;

        // Tempo counts quarter notes, so a beat of 6/8 is 4.0 / 8 = 0.5 quarters.
        double quartersPerBeat (const FormaDeClick& f) noexcept { return 4.0 / f.denominador; }

        double plainBeatSeconds (const FormaDeClick& f) noexcept
        {
            return (60.0 / f.bpm) * quartersPerBeat (f);
        }

        // The negated comparison also turns away a NaN tempo, and the denominator is tested before
        // anything divides by it. The finite test catches a tempo so small that the beat length
        // overflows, and s > 0 catches an infinite tempo, whose beat would last 0 seconds.
        bool isValid (const FormaDeClick& f) noexcept
        {
            if (! (f.bpm > 0.0) || f.numerador < 1 || f.denominador < 2)
                return false;
            const double s = plainBeatSeconds (f);
            return s > 0.0 && std::isfinite (s);
        }

        std::int64_t barsPerIteration (const FormaDeClick& f) noexcept
        {
            return f.enBucle ? 2 : static_cast<std::int64_t> (f.compases);
        }

        // Zero means an invalid shape or one with no bars, and callers use it as their single test
        // for both. The product is taken in 64 bits because two large 32-bit factors would
        // overflow.
        std::int64_t beatsPerIteration (const FormaDeClick& f) noexcept
        {
            if (! isValid (f))
                return 0;
            const auto bars = barsPerIteration (f);
            return bars < 1 ? 0 : static_cast<std::int64_t> (f.numerador) * bars;
        }

        bool rampInForce (const FormaDeClick& f) noexcept
        {
            if (! isValid (f) || ! f.conRampa || f.enBucle || f.compases < 1)
                return false;
            // An infinite end would make the interpolated tempo infinite or NaN, so the shape
            // falls back to plain bpm. The negated comparisons catch NaN ends.
            if (! (f.rampaDesdeBpm > 0.0) || ! (f.rampaHastaBpm > 0.0)
                || ! std::isfinite (f.rampaDesdeBpm) || ! std::isfinite (f.rampaHastaBpm))
                return false;
            const auto g = beatsPerIteration (f);
            return g != 0 && g <= maxRampBeats;
        }

        /** Length of beat k under the ramp: the tempo of the beat's start, held for the beat. */
        double rampBeatSeconds (const FormaDeClick& f, std::int64_t k, std::int64_t g) noexcept
        {
            // Dividing by g rather than g - 1 means the last beat stops short of rampaHastaBpm.
            // From 60 to 120 over 4 beats the tempos are 60, 75, 90 and 105, so quarter-note beats
            // last 1.0, 0.8, 0.667 and 0.571 seconds.
            const double tempo = f.rampaDesdeBpm
                                 + (f.rampaHastaBpm - f.rampaDesdeBpm) * static_cast<double> (k) / static_cast<double> (g);
            return (60.0 / tempo) * quartersPerBeat (f);
        }

        // Adds from beat 0 upwards. prepararFormaDeClick repeats this order, and changing it in
        // one place alone would let the two results differ in their last bits.
        double rampBeatsSeconds (const FormaDeClick& f, std::int64_t count, std::int64_t g) noexcept
        {
            double sum = 0.0;
            for (std::int64_t k = 0; k < count; ++k)
                sum += rampBeatSeconds (f, k, g);
            return sum;
        }

        double afterRampBeatSeconds (const FormaDeClick& f) noexcept
        {
            return (60.0 / f.rampaHastaBpm) * quartersPerBeat (f);
        }

        double beforeRampBeatSeconds (const FormaDeClick& f) noexcept
        {
            return (60.0 / f.rampaDesdeBpm) * quartersPerBeat (f);
        }

        /** The ramp's beat starts summed as they are needed: the cost grows with the beat. */
        struct SummedStarts
        {
            const FormaDeClick& f;
            std::int64_t g;

            double startOf (std::int64_t m) const noexcept { return rampBeatsSeconds (f, m, g); }

            /** The beat whose span holds t > 0, or g past the last, with its start. */
            std::int64_t beatHolding (double t, double& start) const noexcept
            {
                start = 0.0;
                for (std::int64_t k = 0; k < g; ++k)
                {
                    const double length = rampBeatSeconds (f, k, g);
                    // The strict comparison gives a time exactly on a boundary to the beat that
                    // starts there.
                    if (start + length > t)
                        return k;
                    start += length;
                }
                // Here start has grown to the whole ramp's length, which beatsIn uses to measure
                // the time past the end.
                return g;
            }
        };

        /** The same starts looked up in the prepared table (starts[m] is the sum of the first m
            lengths, added in the same order, so every answer is the same to the last bit). */
        struct TableStarts
        {
            // Held by reference, so the table must outlive this object.
            const std::vector<double>& starts;

            double startOf (std::int64_t m) const noexcept { return starts[static_cast<std::size_t> (m)]; }

            std::int64_t beatHolding (double t, double& start) const noexcept
            {
                // The search skips starts[0], so k cannot fall below 0. With starts 0, 1.0, 1.8,
                // 2.467 and 3.038, t = 1.0 finds 1.8 at index 2 and gives beat 1; t = 5 finds the
                // end and gives 4, which is g.
                const auto next = std::upper_bound (starts.begin() + 1, starts.end(), t);
                const auto k = static_cast<std::int64_t> (next - starts.begin()) - 1;
                start = starts[static_cast<std::size_t> (k)];
                return k;
            }
        };

        template <typename Starts>
        double secondsUpTo (const FormaDeClick& f, const Starts& starts, double x) noexcept
        {
            const auto g = beatsPerIteration (f);
            if (! (x > 0.0) || g == 0)
                return 0.0;
            if (! rampInForce (f))
                return x * plainBeatSeconds (f);

            const auto beats = static_cast<double> (g);
            // Tested before the cast below, so a huge or infinite x is not converted to an integer
            // and whole stays under g. In the 60 to 120 example, x = 5 gives 3.038 + 1 * 0.5 =
            // 3.538 seconds.
            if (x >= beats)
                return starts.startOf (g) + (x - beats) * afterRampBeatSeconds (f);

            // Time runs linearly within a beat: x = 2.5 gives 1.8 + 0.5 * 0.667 = 2.133 seconds in
            // the same example.
            const auto whole = static_cast<std::int64_t> (std::floor (x));
            return starts.startOf (whole) + (x - static_cast<double> (whole)) * rampBeatSeconds (f, whole, g);
        }

        // Inverse of secondsUpTo: 2.133 seconds falls in beat 2, which starts at 1.8, and 0.333 /
        // 0.667 brings back 2.5. Times at or below 0, and NaN, give 0.
        template <typename Starts>
        double beatsIn (const FormaDeClick& f, const Starts& starts, double t) noexcept
        {
            const auto g = beatsPerIteration (f);
            if (! (t > 0.0) || g == 0)
                return 0.0;
            if (! rampInForce (f))
                return t / plainBeatSeconds (f);

            double start = 0.0;
            const auto k = starts.beatHolding (t, start);
            if (k < g)
                return static_cast<double> (k) + (t - start) / rampBeatSeconds (f, k, g);
            return static_cast<double> (g) + (t - start) / afterRampBeatSeconds (f);
        }

        // Unlike secondsUpTo, this accepts negative positions and runs them back before the
        // iteration's start. It tests isValid rather than the beat count, so a valid shape with no
        // bars still converts at its plain tempo.
        template <typename Starts>
        double tickSeconds (const FormaDeClick& f, const Starts& starts, double tick) noexcept
        {
            if (std::isnan (tick) || ! isValid (f))
                return 0.0;
            if (! rampInForce (f))
                return tick * plainBeatSeconds (f) / 4.0;
            if (tick > 0.0)
                return secondsUpTo (f, starts, tick / 4.0);
            // Ticks at or before the start run at the ramp's opening tempo: with 60 bpm and
            // quarter-note beats, tick -4 is -1.0 seconds.
            return tick * beforeRampBeatSeconds (f) / 4.0;
        }

        // Mirrors tickSeconds branch by branch, so a change to one side of 0 in either must be
        // made in both.
        template <typename Starts>
        double ticksIn (const FormaDeClick& f, const Starts& starts, double t) noexcept
        {
            if (std::isnan (t) || ! isValid (f))
                return 0.0;
            if (! rampInForce (f))
                return t / (plainBeatSeconds (f) / 4.0);
            if (t > 0.0)
                return 4.0 * beatsIn (f, starts, t);
            return t / (beforeRampBeatSeconds (f) / 4.0);
        }

        /** Offset of one position inside the iteration, when it lies inside it. */
        std::optional<std::int64_t> cueOffset (const FormaDeClick& f, const PosicionEnClick& p, double rate,
                                               std::int64_t total) noexcept
        {
            // A NaN fraction would round to sample 0 and land every such cue on the downbeat.
            if (p.compas < 0 || p.golpe < 0 || ! (p.fraccion >= 0.0))
                return std::nullopt;

            // The bar is widened to double before multiplying, so no integer overflows. golpe may
            // exceed the bar: in 4/4, bar 0 beat 5 is the same place as bar 1 beat 1.
            const double beat = static_cast<double> (p.compas) * f.numerador + p.golpe + p.fraccion;
            const auto offset = rampInForce (f) ? numeric::roundToInt64 (rate * segundosHastaElGolpe (f, beat))
                                                : numeric::roundToInt64 (beat * plainBeatSeconds (f) * rate);
            // An offset equal to total is already the next iteration's downbeat, so a position
            // that rounds up to the end is left out too.
            if (offset < 0 || offset >= total)
                return std::nullopt;
            return offset;
        }

        // Zero tells callers there is nothing to schedule. One 4/4 bar at 120 bpm lasts 2 seconds,
        // or 96000 samples at 48000 Hz.
        std::int64_t iterationTotal (const FormaDeClick& f, double rate) noexcept
        {
            if (! (rate > 0.0) || ! isValid (f))
                return 0;
            const double length = segundosDeLaIteracion (f);
            if (! (length > 0.0))
                return 0;
            return numeric::roundToInt64 (rate * length);
        }
    }

    std::int64_t golpesPorIteracion (const FormaDeClick& forma) noexcept
    {
        return beatsPerIteration (forma);
    }

    bool tieneRampa (const FormaDeClick& forma) noexcept
    {
        return rampInForce (forma);
    }

    double segundosDelGolpe (const FormaDeClick& forma, std::int64_t golpe) noexcept
    {
        const auto g = beatsPerIteration (forma);
        // An invalid shape has g = 0, so this range test rejects every beat of it as well.
        if (golpe < 0 || golpe >= g)
            return 0.0;
        return rampInForce (forma) ? rampBeatSeconds (forma, golpe, g) : plainBeatSeconds (forma);
    }

    double segundosDeLaIteracion (const FormaDeClick& forma) noexcept
    {
        const auto g = beatsPerIteration (forma);
        // Returning early matters for a tempo of 0, where the product below would be 0 times
        // infinity, a NaN.
        if (g == 0)
            return 0.0;
        return rampInForce (forma) ? rampBeatsSeconds (forma, g, g)
                                   : static_cast<double> (g) * plainBeatSeconds (forma);
    }

    double segundosHastaElGolpe (const FormaDeClick& forma, double x) noexcept
    {
        return secondsUpTo (forma, SummedStarts { forma, beatsPerIteration (forma) }, x);
    }

    double golpesEnElSegundo (const FormaDeClick& forma, double t) noexcept
    {
        return beatsIn (forma, SummedStarts { forma, beatsPerIteration (forma) }, t);
    }

    std::int64_t muestrasPorIteracion (const FormaDeClick& forma, double frecuencia) noexcept
    {
        return iterationTotal (forma, frecuencia);
    }

    double segundosDelTick (const FormaDeClick& forma, double tick) noexcept
    {
        return tickSeconds (forma, SummedStarts { forma, beatsPerIteration (forma) }, tick);
    }

    double ticksEnElSegundo (const FormaDeClick& forma, double t) noexcept
    {
        return ticksIn (forma, SummedStarts { forma, beatsPerIteration (forma) }, t);
    }

    std::int64_t muestrasDelUltimoCompas (const FormaDeClick& forma, double frecuencia) noexcept
    {
        const auto total = iterationTotal (forma, frecuencia);
        if (total <= 0)
            return 0;

        // Taking the last bar as total minus its rounded start leaves no sample over. Two 4/4 bars
        // at 130 bpm and 44100 Hz total 162831 samples; the second starts at 81415 and so gets
        // 81416.
        const auto beforeLastBar = beatsPerIteration (forma) - forma.numerador;
        return total - numeric::roundToInt64 (segundosHastaElGolpe (forma, static_cast<double> (beforeLastBar)) * frecuencia);
    }

    double segundosDeUnaTransicion (const FormaDeClick& forma, double desde, double golpes) noexcept
    {
        if (! (golpes > 0.0) || beatsPerIteration (forma) == 0)
            return 0.0;
        if (! rampInForce (forma))
            return golpes * plainBeatSeconds (forma);

        // golpesEnElSegundo maps negative times to beat 0, so subtracting an unclamped negative
        // start would lengthen the result. From 1.0 second, 2 beats of the 60 to 120 example run
        // from beat 1 to beat 3: 2.467 - 1.0 = 1.467 seconds.
        const double from = numeric::atLeast (desde, 0.0);
        return segundosHastaElGolpe (forma, golpesEnElSegundo (forma, from) + golpes) - from;
    }

    std::vector<CueProgramado> programarCuesDeClick (const FormaDeClick& forma,
                                                     const std::vector<PosicionEnClick>& posiciones,
                                                     double frecuencia)
    {
        const auto total = iterationTotal (forma, frecuencia);
        if (total <= 0)
            return {};

        std::vector<CueProgramado> cues;
        // Positions outside the iteration are skipped, so each cue carries its index in the input
        // list, not its place in the result.
        for (std::size_t i = 0; i < posiciones.size(); ++i)
            if (const auto offset = cueOffset (forma, posiciones[i], frecuencia, total))
                cues.push_back ({ static_cast<std::int32_t> (i), *offset });

        std::stable_sort (cues.begin(), cues.end(),
                          [] (const CueProgramado& a, const CueProgramado& b) { return a.muestra < b.muestra; });
        return cues;
    }

    // Applies the same test as programarCuesDeClick, but at one fixed rate. Close to the end,
    // rounding at another rate can decide differently.
    bool entraEnElRecuadro (const FormaDeClick& forma, const PosicionEnClick& posicion) noexcept
    {
        constexpr double fixedRate = 48000.0;
        const auto total = iterationTotal (forma, fixedRate);
        return total > 0 && cueOffset (forma, posicion, fixedRate, total).has_value();
    }

    FormaDeClickPreparada prepararFormaDeClick (const FormaDeClick& forma)
    {
        FormaDeClickPreparada p { forma, {} };
        if (! rampInForce (forma))
            return p;
        const auto g = beatsPerIteration (forma);
        // One entry more than there are beats: the last holds the whole ramp's length. rampInForce
        // has already capped g, which bounds this allocation.
        p.iniciosDeGolpe.resize (static_cast<std::size_t> (g) + 1);
        double start = 0.0;
        for (std::int64_t k = 0; k < g; ++k)
        {
            p.iniciosDeGolpe[static_cast<std::size_t> (k)] = start;
            start += rampBeatSeconds (forma, k, g);
        }
        p.iniciosDeGolpe[static_cast<std::size_t> (g)] = start;
        return p;
    }

    namespace
    {
        /** A table that does not belong to the shape (built by hand, or for another shape) is not
            trusted: the beats are summed instead. */
        bool tableFits (const FormaDeClickPreparada& p) noexcept
        {
            // The exact size matters because startOf (g) reads the last entry and the search
            // begins at the second.
            return ! p.iniciosDeGolpe.empty() && rampInForce (p.forma)
                && p.iniciosDeGolpe.size() == static_cast<std::size_t> (beatsPerIteration (p.forma)) + 1;
        }
    }

    // The last entry is the same sum that the plain overload would add up beat by beat.
    double segundosDeLaIteracion (const FormaDeClickPreparada& p) noexcept
    {
        return tableFits (p) ? p.iniciosDeGolpe.back() : segundosDeLaIteracion (p.forma);
    }

    double segundosHastaElGolpe (const FormaDeClickPreparada& p, double x) noexcept
    {
        return tableFits (p) ? secondsUpTo (p.forma, TableStarts { p.iniciosDeGolpe }, x) : segundosHastaElGolpe (p.forma, x);
    }

    double golpesEnElSegundo (const FormaDeClickPreparada& p, double t) noexcept
    {
        return tableFits (p) ? beatsIn (p.forma, TableStarts { p.iniciosDeGolpe }, t) : golpesEnElSegundo (p.forma, t);
    }

    double segundosDelTick (const FormaDeClickPreparada& p, double tick) noexcept
    {
        return tableFits (p) ? tickSeconds (p.forma, TableStarts { p.iniciosDeGolpe }, tick) : segundosDelTick (p.forma, tick);
    }

    double ticksEnElSegundo (const FormaDeClickPreparada& p, double t) noexcept
    {
        return tableFits (p) ? ticksIn (p.forma, TableStarts { p.iniciosDeGolpe }, t) : ticksEnElSegundo (p.forma, t);
    }
}
