/*
 * Checks four kinds of pure planning code with hand-computed figures: cutting and padding audio,
 * levelling songs, segmenting a guide track and judging audio addresses. The planners take
 * lengths, rates or measurements and return plain plans, and the tests read those plans field by
 * field. Files, audio devices and shared state play no part, so the tests can run in any order.
 * Small in-memory buffers stand in where samples are touched, as in the fade and envelope cases.
 */
#include "core/audio/GuideSegments.h"
#include "core/audio/LevellingPlan.h"
#include "core/audio/RemoteUrl.h"
#include "core/audio/TrimPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvantix::audio;

TEST (TrimPlan, RangesRatesAndFades)
{
    // Arguments are source frames, source rate, output rate, start and end in seconds, and the
    // fade in milliseconds. Here 2 s * 44100 = 88200, and 50 ms is 2205 frames.
    auto p = planificarRecorte (441000, 44100, 44100, 2, 6, 50);
    EXPECT_EQ (p.inicio, 88200);
    EXPECT_EQ (p.fin, 264600);
    EXPECT_EQ (p.largoFuente, 176400);
    EXPECT_EQ (p.largoSalida, 176400);
    EXPECT_EQ (p.fundidoEntrada, 2205);
    EXPECT_EQ (p.fundidoSalida, 2205);
    EXPECT_TRUE (p.recorta);

    // Start and end stay in source frames, while length and fades are in output frames: 192000 *
    // 44100 / 48000 = 176400, and 50 ms is 2205, not the 2400 it would be at 48 kHz.
    p = planificarRecorte (480000, 48000, 44100, 2, 6, 50);
    EXPECT_EQ (p.inicio, 96000);
    EXPECT_EQ (p.fin, 288000);
    EXPECT_EQ (p.largoSalida, 176400);
    EXPECT_EQ (p.fundidoEntrada, 2205);

    p = planificarRecorte (441000, 44100, 44100, 0, 0, 50);
    EXPECT_FALSE (p.recorta);
    EXPECT_EQ (p.largoSalida, 441000);
    EXPECT_EQ (p.fundidoEntrada + p.fundidoSalida, 0);

    p = planificarRecorte (441000, 44100, 44100, 7, 5, 50);
    EXPECT_FALSE (p.recorta);
    EXPECT_EQ (p.fin, 441000);

    // An end past the file is pulled back to its last frame, and an end that cuts nothing off gets
    // no fade-out.
    p = planificarRecorte (441000, 44100, 44100, 2, 60, 50);
    EXPECT_EQ (p.fin, 441000);
    EXPECT_EQ (p.fundidoSalida, 0);
    EXPECT_GT (p.fundidoEntrada, 0);

    // Zero does not switch the fade off: it gives 441 frames, which is 10 ms. A negative value
    // does.
    EXPECT_EQ (planificarRecorte (441000, 44100, 44100, 2, 6, 0).fundidoEntrada, 441);
    EXPECT_EQ (planificarRecorte (441000, 44100, 44100, 2, 6, -1).fundidoEntrada, 0);
    // Only 100 frames remain, so each 2205-frame fade shrinks to half of them and the two cannot
    // overlap.
    p = planificarRecorte (1000, 44100, 44100, 100.0 / 44100, 200.0 / 44100, 50);
    EXPECT_EQ (p.largoSalida, 100);
    EXPECT_EQ (p.fundidoEntrada, 50);
    EXPECT_EQ (p.fundidoSalida, 50);
    EXPECT_EQ (planificarRecorte (1000, 44100, 44100.5, 0.001, 0, 10).largoSalida, planificarRecorte (1000, 44100, 44100.5, 0.001, 0, 10).largoFuente);
    EXPECT_FALSE (planificarRecorte (0, 44100, 44100, 1, 2, 10).recorta);
    EXPECT_EQ (planificarRecorte (1000, 44100, 44100, 1e300, 0, 10).inicio, 0);  // beyond the file: whole file
}

TEST (TrimPlan, FadesStartAtZeroAndLeaveTheMiddleAlone)
{
    // The null middle channel must be skipped, with the channel after it still faded.
    std::vector<float> a (100, 1.0f), b (100, 1.0f);
    float* ch[] = { a.data(), nullptr, b.data() };
    aplicarFundidos (ch, 3, 100, 0, 1000, 10, 10);
    EXPECT_EQ (a[0], 0.0f);
    EXPECT_NEAR (a[5], 0.5f, 1e-6f);
    EXPECT_EQ (a[10], 1.0f);
    EXPECT_EQ (b[0], 0.0f);

    std::vector<float> mid (100, 1.0f);
    float* m[] = { mid.data() };
    aplicarFundidos (m, 1, 100, 400, 1000, 10, 10);
    EXPECT_EQ (mid, std::vector<float> (100, 1.0f));

    // The block holds frames 990 to 999 of 1000, so its last sample is one frame from the end. The
    // cosine curve gives about 0.024 there, where a straight line would give 0.1.
    std::vector<float> tail (10, 1.0f);
    float* t[] = { tail.data() };
    aplicarFundidos (t, 1, 10, 990, 1000, 0, 10);
    EXPECT_NEAR (tail[9], (1.0f - std::cos (3.1415927f / 10.0f)) / 2.0f, 1e-6f);
}

TEST (TrimPlan, EqualLengths)
{
    EXPECT_FALSE (planificarIgualarLargos ({ 1000, 1000 }).aplicar);
    EXPECT_EQ (planificarIgualarLargos ({ 1000, 1000 }).largoObjetivo, 1000);
    // The longest length is the target. 940 lies under 95 % of 1000, so index 2 is suspect, while
    // 960 is just padded by 40.
    const auto p = planificarIgualarLargos ({ 1000, 960, 940 });
    EXPECT_EQ (p.relleno, (std::vector<std::int64_t> { 0, 40, 60 }));
    EXPECT_EQ (p.sospechosas, (std::vector<std::int32_t> { 2 }));
    EXPECT_TRUE (p.pareceIncompleto);
    EXPECT_TRUE (p.aplicar);
    // Exactly 95 % still passes; one frame less is flagged.
    EXPECT_FALSE (planificarIgualarLargos ({ 1000, 950 }).pareceIncompleto);
    EXPECT_TRUE (planificarIgualarLargos ({ 1000, 949 }).pareceIncompleto);
    EXPECT_EQ (planificarIgualarLargos ({ 1000 }).largoObjetivo, 0);
    EXPECT_EQ (planificarIgualarLargos ({}).largoObjetivo, 0);
    EXPECT_EQ (planificarIgualarLargos ({ 1000, 0 }).largoObjetivo, 0);

    // Near the 64-bit limit the 95 % test must not wrap.
    const auto big = std::numeric_limits<std::int64_t>::max();
    // Dividing before multiplying keeps these test values themselves within 64 bits.
    EXPECT_EQ (planificarIgualarLargos ({ big, big / 100 * 96 }).sospechosas.size(), 0u);
    EXPECT_EQ (planificarIgualarLargos ({ big, big / 100 * 94 }).sospechosas.size(), 1u);
}

TEST (LevellingPlan, MedianReferenceHeadroomAndClamp)
{
    // Each entry is id, measured flag, loudness and peak. The median is -14, so "c" gets +6 dB,
    // which lifts its peak from -8 to -2.
    auto plan = planificarNivelacion ({ { "a", true, -10, -3 }, { "b", true, -14, -6 }, { "c", true, -20, -8 } }, std::nullopt);
    ASSERT_TRUE (plan.hayReferencia);
    EXPECT_EQ (plan.referenciaLufs, -14);
    EXPECT_EQ (plan.canciones[0].gananciaDb, -4.0);
    EXPECT_EQ (plan.canciones[1].gananciaDb, 0.0);
    EXPECT_EQ (plan.canciones[2].gananciaDb, 6.0);
    EXPECT_FALSE (plan.canciones[2].topada);

    // With a peak of -4 the same +6 dB would reach +2, so the gain stops at 3 dB, where the peak
    // is -1.
    plan = planificarNivelacion ({ { "a", true, -10, -3 }, { "b", true, -14, -6 }, { "c", true, -20, -4 } }, std::nullopt);
    EXPECT_EQ (plan.canciones[2].gananciaDb, 3.0);
    EXPECT_TRUE (plan.canciones[2].topada);

    // "x" wants +26 dB and its peak would allow it, but gains are held between -24 and +12 dB. "z"
    // was not measured and stays marked so.
    plan = planificarNivelacion ({ { "x", true, -40, -30 }, { "y", true, 20, 0 }, { "z", false, -14, -3 } }, -14.0);
    EXPECT_EQ (plan.canciones[0].gananciaDb, 12.0);
    EXPECT_TRUE (plan.canciones[0].topada);
    EXPECT_EQ (plan.canciones[1].gananciaDb, -24.0);
    EXPECT_TRUE (plan.canciones[1].topada);
    EXPECT_FALSE (plan.canciones[2].medida);

    // A NaN reference counts as none given, and the median of two values is their mean.
    plan = planificarNivelacion ({ { "a", true, -10, -30 }, { "b", true, -20, -30 } }, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (plan.referenciaLufs, -15);

    // The wanted 2.25 dB is rounded to one decimal with halves away from zero, so boosts and cuts
    // stay symmetric.
    plan = planificarNivelacion ({ { "a", true, -16.25, -30 }, { "b", true, -11.75, -30 } }, -14.0);
    EXPECT_EQ (plan.canciones[0].gananciaDb, 2.3);
    EXPECT_EQ (plan.canciones[1].gananciaDb, -2.3);

    // The 0.01 dB wanted here rounds to zero. An equality check cannot tell -0.0 from 0.0, hence
    // signbit.
    plan = planificarNivelacion ({ { "a", true, -14.01, -30 } }, -14.0);
    EXPECT_FALSE (std::signbit (plan.canciones[0].gananciaDb));

    plan = planificarNivelacion ({ { "a", false, 0, 0 } }, std::nullopt);
    EXPECT_FALSE (plan.hayReferencia);

    // Decibels become a linear factor, 10^(6/20) = 1.9953. A request for 20 dB is held at 12, and
    // NaN leaves the level unchanged.
    EXPECT_NEAR (gananciaDeNivelacion (6), 1.9953f, 1e-4f);
    EXPECT_NEAR (gananciaDeNivelacion (20), 3.981f, 1e-3f);
    EXPECT_EQ (gananciaDeNivelacion (std::nan ("")), 1.0f);
    EXPECT_FALSE (pistaEntraEnLaNivelacion ("CLICK", "drums"));
    EXPECT_FALSE (pistaEntraEnLaNivelacion ("DRUMS", "guide"));
    EXPECT_TRUE (pistaEntraEnLaNivelacion ("MELODIC", "keys"));
    // The comparison is case-sensitive, so lower-case "click" is let in.
    EXPECT_TRUE (pistaEntraEnLaNivelacion ("click", "drums"));
}

namespace
{
    // Each value stands for 20 ms: a first loud run covers 2.0 to 3.0 s and the caller places the
    // second, over a quiet but non-zero floor.
    std::vector<float> guideEnvelope (int secondRunFrom, int secondRunTo)
    {
        std::vector<float> e (400, 0.001f);
        for (int i = 100; i < 150; ++i) e[(std::size_t) i] = 1.0f;
        for (int i = secondRunFrom; i < secondRunTo; ++i) e[(std::size_t) i] = 1.0f;
        return e;
    }
}

TEST (GuideSegments, RunsJoinWidenAndLineUpInTheTrimmedGuide)
{
    EXPECT_TRUE (segmentarGuia (std::vector<float> (100, 0.0f), {}).empty());

    // The 0.2 s gap between the runs is bridged, and the joined run of 2.0 to 4.0 s is widened by
    // 0.15 s at both ends.
    auto b = segmentarGuia (guideEnvelope (160, 200), {});
    ASSERT_EQ (b.size(), 1u);
    EXPECT_NEAR (b[0].inicioSeg, 1.85, 1e-9);
    EXPECT_NEAR (b[0].finSeg, 4.15, 1e-9);
    EXPECT_EQ (b[0].offsetEnRecorteSeg, 0.0);

    // A gap of 1 s keeps the runs apart. In the trimmed guide the second starts at 1.7 s: 1.3 s of
    // the first segment plus 0.4 s between them.
    b = segmentarGuia (guideEnvelope (200, 250), {});
    ASSERT_EQ (b.size(), 2u);
    EXPECT_NEAR (b[0].finSeg, 3.15, 1e-9);
    EXPECT_NEAR (b[1].inicioSeg, 3.85, 1e-9);
    EXPECT_NEAR (b[1].finSeg, 5.15, 1e-9);
    EXPECT_NEAR (b[1].offsetEnRecorteSeg, 1.7, 1e-9);
    // 0.5 s falls in the first segment, 1.85 + 0.5. 1.5 s falls between the two and maps to the
    // next start, and 10 s maps to the last end.
    EXPECT_NEAR (tiempoOriginalDesdeRecorte (b, 0.5), 2.35, 1e-9);
    EXPECT_NEAR (tiempoOriginalDesdeRecorte (b, 1.5), 3.85, 1e-9);
    EXPECT_NEAR (tiempoOriginalDesdeRecorte (b, 10), 5.15, 1e-9);
    EXPECT_EQ (tiempoOriginalDesdeRecorte ({}, 3.0), 3.0);

    // A single loud value, 20 ms, is too short to become a segment.
    std::vector<float> one (400, 0.001f);
    one[200] = 1.0f;
    EXPECT_TRUE (segmentarGuia (one, {}).empty());

    std::vector<float> head (400, 0.001f);
    for (int i = 0; i < 30; ++i) head[(std::size_t) i] = 1.0f;
    EXPECT_EQ (segmentarGuia (head, {}).at (0).inicioSeg, 0.0);

    // Widening would end the segment at 4.15 s, so the total duration has to cut it.
    OpcionesSegmentacion cut;
    cut.duracionTotalSeg = 4.1;
    EXPECT_NEAR (segmentarGuia (guideEnvelope (160, 200), cut).at (0).finSeg, 4.1, 1e-12);
}

TEST (RemoteUrl, OnlyLoopbackIsFetched)
{
    struct Case { const char* url; bool blocked; };
    const Case cases[] = {
        { "http://127.0.0.1:5173/a.wav", false }, { "https://localhost/a.wav", false }, { "http://localhost", false },
        { "https://127.0.0.1/a.wav", true }, { "http://example.com/a.wav", true }, { "http://localhost.evil.com/a", true },
        { "HTTP://example.com/a.wav", true }, { "HtTpS://127.0.0.1/x", true }, { "file:///tmp/a.wav", false }, { "/tmp/a.wav", false },
        { "http://127.0.0.1?x", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isBlockedRemoteAudioUrl (c.url), c.blocked) << c.url;
    EXPECT_TRUE (hasNetworkScheme ("ftp://host/a"));
    EXPECT_FALSE (hasNetworkScheme ("FILE:///tmp/a"));
    EXPECT_FALSE (hasNetworkScheme ("/tmp/a"));
}
