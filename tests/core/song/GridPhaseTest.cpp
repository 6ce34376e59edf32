/*
 * Checks, on synthetic audio, how a beat grid's offset and a song head's pulse are measured, then
 * how a grid is shifted, followed and rebuilt. The audio tests place bursts at known times, turn
 * them into an envelope of attacks and expect those times back. The edit tests need no audio and
 * compare small beat maps by value. In both halves unusable input gives a plain result, such as
 * offset 0 or nothing replaced, and no error.
 */
#include "core/song/GridPhase.h"

#include "BeatmapFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gridphase
{

using namespace corvantix::timing;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    /** Short 1 kHz bursts at the given times in `seconds` of mono audio. */
    std::vector<float> clicksAt (const std::vector<double>& times, double seconds)
    {
        std::vector<float> x (static_cast<std::size_t> (seconds * kRate), 0.0f);
        for (const double t : times)
        {
            // Rounding keeps a burst within about 0.01 ms of its time, far finer than the 2 ms
            // envelope hop. A negative time becomes a huge unsigned start, so the inner loop ends
            // at once and writes nothing.
            const auto start = static_cast<std::size_t> (std::llround (t * kRate));
            // 480 samples are 10 ms. The decay leaves e^-3, about 5% of the level, at the end, so
            // the burst starts sharply and fades before it stops.
            for (std::size_t k = 0; k < 480 && start + k < x.size(); ++k)
                x[start + k] = static_cast<float> (0.8 * std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (k) / kRate)
                                                   * std::exp (-static_cast<double> (k) / 160.0));
        }
        return x;
    }

    std::vector<double> grid (double gap, double seconds)
    {
        std::vector<double> beats;
        // Multiplying by the index avoids the drift of repeated addition. The end is exclusive: a
        // gap of 0.5 over 16 s gives 32 beats, 0 to 15.5. The gap must be positive or the loop
        // never ends.
        for (int i = 0; gap * i < seconds; ++i)
            beats.push_back (gap * i);
        return beats;
    }
}

//==============================================================================
TEST (GridPhase, EnvelopeHoldsTheRiseOfLoudnessPerTwoMilliseconds)
{
    // 960 samples are ten hops of 96. The level starts at sample 192, the first of hop 2, so the
    // whole rise lands in one value.
    std::vector<float> x (960, 0.0f);
    for (std::size_t i = 192; i < 960; ++i)
        x[i] = 0.5f;   // silence for two hops, then a constant level
    const auto env = envolventeDeAtaques (x.data(), x.size(), kRate);
    ASSERT_EQ (env.valores.size(), 10u);
    EXPECT_DOUBLE_EQ (env.salto, 0.002);
    EXPECT_EQ (env.valores[0], 0.0f);
    EXPECT_EQ (env.valores[1], 0.0f);
    EXPECT_FLOAT_EQ (env.valores[2], 0.5f);
    EXPECT_EQ (env.valores[3], 0.0f) << "a steady level is no attack";

    EXPECT_TRUE (envolventeDeAtaques (nullptr, 960, kRate).valores.empty());
    EXPECT_TRUE (envolventeDeAtaques (x.data(), 0, kRate).valores.empty());
    EXPECT_TRUE (envolventeDeAtaques (x.data(), x.size(), 0).valores.empty());
    EXPECT_TRUE (envolventeDeAtaques (x.data(), x.size(), kNaN).valores.empty());
    // At 200 Hz a 2 ms hop is 0.4 of a sample, which rounds to nothing.
    EXPECT_TRUE (envolventeDeAtaques (x.data(), x.size(), 200.0).valores.empty()) << "a hop of no samples";
    EXPECT_TRUE (envolventeDeAtaques (x.data(), 191, kRate).valores.empty()) << "one whole hop is not enough";
    EXPECT_TRUE (envolventeDeAtaques (x.data(), x.size(), 1e300).valores.empty());
}

TEST (GridPhase, OffsetOfClicksLateOnEveryBeat)
{
    // Of these 32 beats only the one at 0 is too near an end; 15.5 still has half a second after
    // it, which leaves 31.
    const auto beats = grid (0.5, 16.0);
    std::vector<double> clicks;
    for (const double b : beats)
        clicks.push_back (b + 0.012);
    const auto audio = clicksAt (clicks, 16.0);

    const auto m = medirDesfaseDeGrilla (audio.data(), audio.size(), kRate, beats, ParametrosFase {});
    // The tolerance is half a 2 ms hop, so an answer one hop off fails.
    EXPECT_NEAR (m.desfase, 0.012, 0.001);
    EXPECT_EQ (m.golpesUsados, 31u) << "the beats within a quarter second of either end are left out";
    EXPECT_TRUE (m.confiable);
    EXPECT_GT (m.contraste, 3.0);
}

TEST (GridPhase, TooFewBeatsOrNoAttacksGiveNoOffset)
{
    const auto beats = grid (0.5, 10.0);   // 19 usable beats over 10 s
    const auto audio = clicksAt (beats, 10.0);
    // The bursts lie exactly on the beats, so 0 would also be a correct measurement here; the flag
    // is what shows the refusal. With default parameters 19 beats are too few and 31 are enough.
    const auto few = medirDesfaseDeGrilla (audio.data(), audio.size(), kRate, beats, ParametrosFase {});
    EXPECT_EQ (few.golpesUsados, 19u);
    EXPECT_EQ (few.desfase, 0.0);
    EXPECT_FALSE (few.confiable);

    const std::vector<float> silence (static_cast<std::size_t> (16 * kRate), 0.0f);
    const auto none = medirDesfaseDeGrilla (silence.data(), silence.size(), kRate, grid (0.5, 16.0), ParametrosFase {});
    EXPECT_EQ (none.golpesUsados, 31u);
    EXPECT_EQ (none.desfase, 0.0);
    EXPECT_EQ (none.contraste, 0.0);
    EXPECT_FALSE (none.confiable);

    const auto env = envolventeDeAtaques (audio.data(), audio.size(), kRate);
    EXPECT_EQ (medirDesfaseDeGrilla (env, { 1.0 }, ParametrosFase {}).golpesUsados, 0u);
    EXPECT_EQ (medirDesfaseDeGrilla (env, { 1.0, 1.0, 1.0 }, ParametrosFase {}).golpesUsados, 0u) << "no positive gap";
    EXPECT_EQ (medirDesfaseDeGrilla (env, beats, ParametrosFase { 0.0, 2, 3.0, 1 }).golpesUsados, 0u);
    EXPECT_EQ (medirDesfaseDeGrilla (env, beats, ParametrosFase { 1e-12, 2, 3.0, 1 }).desfase, 0.0)
        << "a search too large to finish is refused";
    EXPECT_EQ (medirDesfaseDeGrilla (Envolvente {}, beats, ParametrosFase {}).golpesUsados, 0u);
}

TEST (GridPhase, HeadPulseCountedBackFromTheHeadsEnd)
{
    // Counting back from 10 s gives 9.48 down to 0.12. A twentieth pulse would fall at -0.4, so
    // the head holds 19.
    std::vector<double> pulses;
    for (int j = 1; j <= 19; ++j)
        pulses.push_back (10.0 - 0.52 * j);
    const auto audio = clicksAt (pulses, 12.0);
    const auto env = envolventeDeAtaques (audio.data(), audio.size(), kRate);

    // The nominal pulse passed in is 0.5, so handing it back would fail. Many pulses counted from
    // one fixed end pin the length down: an error of 0.0005 s grows to 9.5 ms at the 19th.
    const auto m = medirPulsoDeLaCabecera (env, 10.0, 0.5, ParametrosPulso {});
    EXPECT_NEAR (m.pulsoSeg, 0.52, 0.0005);
    EXPECT_EQ (m.golpesUsados, 19);
    EXPECT_TRUE (m.confiable);

    // The same pulses shifted off the head's end score far lower.
    std::vector<double> shifted;
    for (const double p : pulses)
        shifted.push_back (p - 0.2);
    const auto offAudio = clicksAt (shifted, 12.0);
    const auto off = medirPulsoDeLaCabecera (envolventeDeAtaques (offAudio.data(), offAudio.size(), kRate), 10.0, 0.5, ParametrosPulso {});
    // An unreliable result or a different pulse will do. Only a reliable 0.52 is wrong, since it
    // would mean that the head's end plays no part.
    EXPECT_FALSE (off.confiable && std::abs (off.pulsoSeg - 0.52) < 0.001);
}

TEST (GridPhase, HeadPulseRefusesWhatCannotBeMeasured)
{
    const auto audio = clicksAt ({ 1, 2, 3 }, 4.0);
    const auto env = envolventeDeAtaques (audio.data(), audio.size(), kRate);
    const ParametrosPulso p;
    for (const auto& m : { medirPulsoDeLaCabecera (Envolvente {}, 10, 0.5, p), medirPulsoDeLaCabecera (env, 0, 0.5, p),
                           medirPulsoDeLaCabecera (env, 10, 0, p), medirPulsoDeLaCabecera (env, 10, kNaN, p),
                           medirPulsoDeLaCabecera (env, 10, 0.5, ParametrosPulso { 0, 0.0005, 2, 3, 4 }),
                           medirPulsoDeLaCabecera (env, 10, 0.5, ParametrosPulso { 1.5, 0.0005, 2, 3, 4 }),
                           medirPulsoDeLaCabecera (env, 10, 0.5, ParametrosPulso { 0.12, 1e-15, 2, 3, 4 }),
                           medirPulsoDeLaCabecera (env, 10, 2.0, p) })
    {
        EXPECT_EQ (m.pulsoSeg, 0.0);
        EXPECT_EQ (m.golpesUsados, 0);
        EXPECT_FALSE (m.confiable);
    }
}

TEST (GridPhase, PulseSourcePriorities)
{
    // Case matters: "DRUMS" ranks 2, while "drums" gets the same 1 as an empty name. "CUES" ranks
    // even lower.
    EXPECT_EQ (prioridadComoFuenteDePulso ("CLICK"), 3);
    EXPECT_EQ (prioridadComoFuenteDePulso ("DRUMS"), 2);
    EXPECT_EQ (prioridadComoFuenteDePulso ("PERC"), 2);
    EXPECT_EQ (prioridadComoFuenteDePulso ("CUES"), 0);
    EXPECT_EQ (prioridadComoFuenteDePulso ("drums"), 1);
    EXPECT_EQ (prioridadComoFuenteDePulso (""), 1);
}

//==============================================================================
TEST (GridEdits, ShiftDropsPhantomAndNegativeBeatsKeepingNumbers)
{
    const Beatmap map { { 0.0, 1, false }, { 0.5, 2, false }, { 1.0, 3, false }, { 1.5, 4, true } };
    // The beat at 0 would land on -0.3 and is dropped; the phantom goes although 1.2 would be a
    // valid time. Numbers are not restarted, so the first beat left is a 2.
    EXPECT_EQ (desplazarGrilla (map, -0.3), (Beatmap { { 0.2, 2, false }, { 0.7, 3, false } }));
    EXPECT_EQ (desplazarGrilla (map, 0.0).size(), 3u) << "phantom beats go whatever the delta";
    EXPECT_EQ (desplazarGrilla (map, kNaN), desplazarGrilla (map, 0.0));
    EXPECT_TRUE (desplazarGrilla (map, -1e300).empty());
    EXPECT_TRUE (desplazarGrilla ({}, 1.0).empty());
}

TEST (GridEdits, PointsOnBeatsFollowTheGrid)
{
    const Beatmap map = fixtures::evenBeats (8, 0.5, 4, 1.0);
    // Beats run from 1.0 to 4.5, and a point within 2 ms of one moves by -2. It is shifted, not
    // snapped: 2.9985 becomes 0.9985 and keeps its 1.5 ms lead. 1.501 and 0.999 would turn
    // negative and are held at 0.
    const auto r = seguirLaGrilla ({ 1.501, 1.75, 0.999, 0.5, 2.9985, 4.6, kNaN }, map, -2.0, 0.002);
    EXPECT_EQ (r.movidos, 3u);
    ASSERT_EQ (r.puntos.size(), 7u);
    EXPECT_DOUBLE_EQ (r.puntos[0], 0.0) << "moved and held at 0";
    EXPECT_EQ (r.puntos[1], 1.75) << "halfway between beats stays";
    EXPECT_DOUBLE_EQ (r.puntos[2], 0.0) << "before the first beat, tested against it";
    EXPECT_EQ (r.puntos[3], 0.5);
    EXPECT_DOUBLE_EQ (r.puntos[4], 0.9985) << "just before a beat: the next beat is tried";
    EXPECT_EQ (r.puntos[5], 4.6);
    EXPECT_TRUE (std::isnan (r.puntos[6]));

    EXPECT_EQ (seguirLaGrilla ({ 1.0 }, {}, 1.0, 0.002).movidos, 0u);
}

TEST (GridEdits, ResolveAcceptsDetectedGrids)
{
    GridState prev { fixtures::evenBeats (4, 0.5, 4), { { 0, 120 } }, { { 0, { 3, 4 } } }, 0.1 };
    GridEdit edit;
    edit.hasDetectedGrid = true;
    edit.detectedBeatmap = fixtures::evenBeats (3, 0.6, 4);

    const auto r = resolveEditedGrid (prev, edit, 100, {}, 10);
    EXPECT_TRUE (r.replaced);
    // Detected beats are taken as they are: the kept offset of 0.1 is not added and the 10 s
    // duration does not extend them.
    EXPECT_EQ (r.grid.beatmap, edit.detectedBeatmap);
    EXPECT_EQ (r.grid.tempoMap, (TempoMap { { 0, 100 } })) << "no detected tempo map: the bpm";
    EXPECT_TRUE (r.grid.timeSignatureMap.empty());
    EXPECT_EQ (r.grid.desfaseGrilla, 0.1);
}

TEST (GridEdits, ResolveRebuildsAfterTempoOrMetreEdits)
{
    GridState prev { fixtures::evenBeats (4, 0.5, 4), { { 0, 120 } }, { { 0, { 3, 4 } } }, 0.0 };
    GridEdit edit;
    edit.hasDetectedGrid = true;
    edit.detectedTempoMap = { { 0, 90 } };
    edit.bpmEdited = true;

    // An edited tempo rebuilds the beats even when a grid was detected. At 60 bpm over 3 s they
    // fall on 0, 1 and 2; the end is excluded.
    const auto byTempo = resolveEditedGrid (prev, edit, 60, {}, 3.0);
    EXPECT_TRUE (byTempo.replaced);
    EXPECT_EQ (byTempo.grid.tempoMap, (TempoMap { { 0, 60 } })) << "the edited bpm wins over a detected tempo map";
    EXPECT_EQ (byTempo.grid.timeSignatureMap, (TimeSignatureMap {})) << "the detected metre map (empty) is taken";
    EXPECT_EQ (byTempo.grid.beatmap, (Beatmap { { 0, 1, false }, { 1, 2, false }, { 2, 3, false } }));

    GridEdit metre;
    metre.timeSignatureEdited = true;
    // Only the metre was edited, so the passed 60 bpm is ignored and the old 120 keeps beats 0.5 s
    // apart. The old 3/4 map is cleared, and 2/4 numbers the beats 1, 2, 1, 2.
    const auto byMetre = resolveEditedGrid (prev, metre, 60, { 2, 4 }, 2.0);
    EXPECT_TRUE (byMetre.grid.timeSignatureMap.empty()) << "the passed metre rules the whole grid";
    EXPECT_EQ (byMetre.grid.tempoMap, prev.tempoMap);
    EXPECT_EQ (byMetre.grid.beatmap, (Beatmap { { 0, 1, false }, { 0.5, 2, false }, { 1.0, 1, false }, { 1.5, 2, false } }));

    EXPECT_FALSE (resolveEditedGrid (prev, metre, 60, {}, 0).replaced) << "no duration, no rebuild";
    EXPECT_FALSE (resolveEditedGrid (prev, metre, 60, {}, kNaN).replaced);
}

TEST (GridEdits, ResolveWithoutFlags)
{
    GridState prev { fixtures::evenBeats (4, 0.5, 4), { { 0, 120 } }, {}, 0.0 };
    const auto same = resolveEditedGrid (prev, {}, 90, {}, 10);
    EXPECT_FALSE (same.replaced);
    EXPECT_EQ (same.grid, prev);

    GridState empty { {}, {}, {}, 0.25 };
    // A state without beats is built even with no flag set. 120 bpm over 1 s gives beats at 0 and
    // 0.5, which the stored offset moves to 0.25 and 0.75.
    const auto built = resolveEditedGrid (empty, {}, 120, {}, 1.0);
    EXPECT_TRUE (built.replaced);
    EXPECT_EQ (built.grid.tempoMap, (TempoMap { { 0, 120 } }));
    EXPECT_EQ (built.grid.beatmap, (Beatmap { { 0.25, 1, false }, { 0.75, 2, false } })) << "shifted by the grid offset";
    EXPECT_FALSE (resolveEditedGrid (empty, {}, 120, {}, -1).replaced);
}

} // namespace gridphase
