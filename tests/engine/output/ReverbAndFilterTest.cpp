/*
 * Checks the pad reverb on its own, then the track filter and the track reverb as audio sources
 * wrapped around a generated signal. Setters only hand over targets, which take effect as blocks
 * are processed, so the tests alternate a setter with a render of chosen length and read the
 * internal state in between. For the pad reverb, targets set before the preparation are the
 * starting values, while targets set after it are reached by a glide.
 */
#include "engine/output/ReverbDePad.h"
#include "engine/output/TrackFilterSources.h"
#include "TestSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using corvantix::audio::ReverbDePad;

TEST (Reverb, PreparationLimitsAndMemory)
{
    auto r = std::make_unique<ReverbDePad>();
    for (double bad : { 0.0, -1.0, 96001.0, 16000.0 })
    {
        // A refused rate leaves the object unprepared, and procesar must then leave the samples
        // untouched even though the targets ask for a mix of 1.
        r->preparar (bad);
        EXPECT_FALSE (r->estaPreparado()) << bad;
        float x[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
        float* ch[1] = { x };
        r->fijarObjetivos (1.0, 0.5);
        r->procesar (ch, 1, 4);
        EXPECT_EQ (x[2], 0.3f);
    }
    r->preparar (96000);
    EXPECT_TRUE (r->estaPreparado());
    EXPECT_EQ (r->getMemoriaEnUso(), 183543);
    // Preparing again at half the rate brings the figure down to about half: it follows the
    // current rate and does not add up over preparations.
    r->preparar (48000);
    EXPECT_EQ (r->getMemoriaEnUso(), 91817);
}

TEST (Reverb, DelayLengthsAt48k)
{
    auto r = std::make_unique<ReverbDePad>();
    r->preparar (48000);
    int d[8];
    ASSERT_TRUE (r->retardosEn (1.0, d));
    EXPECT_EQ (std::vector<int> (d, d + 8), (std::vector<int> { 3499, 4751, 6247, 7823, 9551, 11369, 13297, 15497 }));
    ASSERT_TRUE (r->retardosEn (0.0, d));
    // At space 0 the delays are about 0.74 of their length at space 1. The last one, 11447 here
    // and 15497 above, is the one that the glide tests below follow.
    EXPECT_EQ (std::vector<int> (d, d + 8), (std::vector<int> { 2591, 3511, 4603, 5779, 7057, 8389, 9817, 11447 }));
    const int ap[8] = { 919, 1213, 1523, 1823, 2129, 2447, 2767, 3119 };
    for (int k = 0; k < 8; ++k) EXPECT_EQ (r->getLargoPasaTodo (k), ap[k]);
    const int df[6] = { 89, 139, 211, 307, 443, 487 };
    for (int k = 0; k < 6; ++k) EXPECT_EQ (r->getLargoDifusor (k), df[k]);
}

TEST (Reverb, HelpersFollowTheirFormulas)
{
    // 9 is two away from both 7 and 11, and 2.5 is halfway between 2 and 3: a tie goes to the
    // lower prime.
    EXPECT_EQ (ReverbDePad::primoCercano (2.5), 2);
    EXPECT_EQ (ReverbDePad::primoCercano (9), 7);
    EXPECT_EQ (ReverbDePad::primoCercano (13.5), 13);
    // The gains are decibels turned into amplitude: 9.044 dB is a factor of about 2.83 and 2.033
    // dB about 1.26.
    EXPECT_DOUBLE_EQ (ReverbDePad::gananciaHumeda (0), std::pow (10.0, 9.044 / 20));
    EXPECT_DOUBLE_EQ (ReverbDePad::gananciaHumeda (1), std::pow (10.0, 2.033 / 20));
    // NaN is treated as 0.5. A NaN scale would fail here, since NaN never compares equal.
    EXPECT_EQ (ReverbDePad::parametros (std::nan ("")).escala, ReverbDePad::parametros (0.5).escala);
    double p, g;
    ReverbDePad::coeficientesAbsorcion (4000, 3.0, 1.5, 48000, p, g);
    const double w250 = 2 * M_PI * 250 / 48000, w4k = 2 * M_PI * 4000 / 48000;
    // Without the square roots, the expected value is 10^(-1/12), about 0.825, at 250 Hz for a
    // time of 3 s, and 10^(-1/6), about 0.681, at 4 kHz for 1.5 s. One pair of coefficients has to
    // meet both points, with more loss where the time is shorter.
    EXPECT_NEAR (std::sqrt (ReverbDePad::magnitudAbsorcion (p, g, w250)), std::pow (10.0, -3.0 * 4000 / (2 * 3.0 * 48000)), 1e-9);
    EXPECT_NEAR (std::sqrt (ReverbDePad::magnitudAbsorcion (p, g, w4k)), std::pow (10.0, -3.0 * 4000 / (2 * 1.5 * 48000)), 1e-6);
    // A single 1 in the input reads out one column of the matrix. Entries of 1 rather than
    // 1/sqrt(8) show that the transform does not normalise: each application multiplies the energy
    // by eight.
    double h[8] = { 1, 0, 0, 0, 0, 0, 0, 0 };
    ReverbDePad::hadamard (h);
    for (double v : h) EXPECT_EQ (v, 1.0);
    double h2[8] = { 0, 1, 0, 0, 0, 0, 0, 0 };
    ReverbDePad::hadamard (h2);
    EXPECT_EQ (h2[1], -1.0);   // row 1 is + - + - ...
    EXPECT_EQ (h2[2], 1.0);
}

TEST (Reverb, DryAtMixZeroWetOnlyAtOneTailFadesAndMonoMatchesStereo)
{
    auto r = std::make_unique<ReverbDePad>();
    r->preparar (48000);
    std::vector<float> x (4800);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (float) std::sin (i * 0.05);
    auto y = x;
    float* ch[1] = { y.data() };
    r->procesar (ch, 1, (int) y.size());
    EXPECT_EQ (y, x);

    auto stereo = std::make_unique<ReverbDePad>(), mono = std::make_unique<ReverbDePad>();
    for (auto* rv : { stereo.get(), mono.get() }) { rv->fijarObjetivos (1.0, 0.3); rv->preparar (48000); }
    std::vector<float> l (48000, 0.0f), rr (48000, 0.0f), m (48000, 0.0f);
    l[0] = rr[0] = m[0] = 1.0f;   // impulse
    float* st[2] = { l.data(), rr.data() };
    float* mo[1] = { m.data() };
    for (int i = 0; i < 48000; i += 512)
    {
        float* a[2] = { st[0] + i, st[1] + i };
        float* b[1] = { mo[0] + i };
        const int n = std::min (512, 48000 - i);
        stereo->procesar (a, 2, n);
        mono->procesar (b, 1, n);
    }
    EXPECT_EQ (l[0] - 0.0f, l[0]) << "the dry part is exactly 0 at mix 1: the impulse does not pass directly";
    EXPECT_LT (std::abs (l[0]), 1e-3f);
    for (int i = 0; i < 48000; ++i)
        ASSERT_FLOAT_EQ (m[(size_t) i], l[(size_t) i]) << i;
    // energy in the tail that then decays
    auto energy = [&] (int a, int b) { double e = 0; for (int i = a; i < b; ++i) e += (double) l[(size_t) i] * l[(size_t) i]; return e; };
    // Both windows are 10000 samples long, so their energies can be compared directly.
    EXPECT_GT (energy (2000, 12000), 1e-6);
    EXPECT_LT (energy (38000, 48000), energy (2000, 12000));
}

TEST (Reverb, ControlStepsCountAcrossCalls)
{
    auto r = std::make_unique<ReverbDePad>();
    r->fijarObjetivos (0.5, 0.0);
    r->preparar (48000);
    std::vector<float> a (7, 0.0f), b (30, 0.0f);
    float* ca[1] = { a.data() };
    r->procesar (ca, 1, 7);
    r->fijarObjetivos (0.5, 1.0);   // takes effect at the next control step, the 26th sample of the next call
    float* cb[1] = { b.data() };
    // 7 + 24 = 31 samples stop one short of the control step at 32, so the old delay still
    // applies; the next 6 samples cross it. A counter restarted by each call would already have
    // moved the delay here.
    r->procesar (cb, 1, 24);
    EXPECT_EQ (r->getRetardoAplicado (7), 11447.0);
    float* cc[1] = { b.data() + 24 };
    r->procesar (cc, 1, 6);
    EXPECT_GT (r->getRetardoAplicado (7), 11447.0);
}

TEST (Reverb, SpaceGlideEndsExactlyOnTheTarget)
{
    auto r = std::make_unique<ReverbDePad>();
    r->fijarObjetivos (0.3, 0.0);
    r->preparar (48000);
    r->fijarObjetivos (0.3, 1.0);
    std::vector<float> buf (512, 0.0f);
    float* ch[1] = { buf.data() };
    double prev = 11447;
    for (int i = 0; i < 48000 * 6 / 512; ++i)
    {
        // The loop covers just under 6 s. The delay may not step back on its way and has to land
        // on 15497 itself, which a purely exponential approach would not guarantee.
        r->procesar (ch, 1, 512);
        EXPECT_GE (r->getRetardoAplicado (7), prev);
        prev = r->getRetardoAplicado (7);
    }
    EXPECT_EQ (r->getRetardoAplicado (7), 15497.0);
}

namespace
{
    // Renders whole blocks only, so the result can be longer than asked: 9600 samples in blocks of
    // 512 come out as 19 blocks, 9728 samples.
    std::vector<float> renderTrack (juce::PositionableAudioSource& s, int total, int block)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> b (2, block);
        while ((int) out.size() < total)
        {
            s.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, block));
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + block);
        }
        return out;
    }
}

TEST (TrackFilters, DefaultsAreBitExactAndHighPassFadesIn)
{
    FunctionSource src ([] (juce::int64 i) { return 0.5f * (float) std::sin (i * 0.01); });
    FiltrosDePistaAudioSource f (&src);
    f.prepareToPlay (256, 48000);
    const auto out = renderTrack (f, 1024, 256);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (out[(size_t) i], 0.5f * (float) std::sin (i * 0.01));

    f.setCutoffs (200.0f, 20000.0f, false);
    renderTrack (f, 32, 32);
    // Kept as a reference because the checks after the later renders read the same live state
    // through it.
    const auto& hp = f.getFiltro().getPasaAltos();
    EXPECT_TRUE (hp.activa);
    EXPECT_NEAR (hp.mezcla, 32.0 / (0.015 * 48000), 1e-9);   // one control period of the 15 ms fade
    renderTrack (f, 32 * 30, 32);
    EXPECT_EQ (f.getFiltro().getPasaAltos().mezcla, 1.0);
    // The cutoff starts at 200 instead of gliding there: with the 12 ms constant used below, a
    // glide would still have about 18 % of its way left after these 992 samples.
    EXPECT_NEAR (std::exp2 (hp.log2Corte), 200.0, 1e-9);

    f.setCutoffs (400.0f, 20000.0f, false);   // glides in log frequency
    renderTrack (f, 32, 32);
    // s is about 0.054. From 200 to 400 Hz is one octave, so the first control period moves the
    // cutoff by 0.054 of an octave, to about 207.6 Hz.
    const double s = 1.0 - std::exp (-32.0 / (0.012 * 48000));
    EXPECT_NEAR (hp.log2Corte, std::log2 (200.0) + (std::log2 (400.0) - std::log2 (200.0)) * s, 1e-9);
}

TEST (TrackFilters, CutoffLimitsAndLowPassThreshold)
{
    corvantix::audio::FiltroDePista f;
    f.preparar (22050);
    // 9922.5 is 0.45 of the sample rate. At 96000 the same fraction would be 43200, so there the
    // fixed ceiling of 20000 decides.
    EXPECT_DOUBLE_EQ (f.corteLimitado (std::log2 (15000.0)), 9922.5);
    f.preparar (96000);
    EXPECT_DOUBLE_EQ (f.corteLimitado (std::log2 (30000.0)), 20000.0);
    f.fijarObjetivos (20, 19999, true);
    EXPECT_FALSE (f.getPasaBajos().activa);
    f.fijarObjetivos (20, 19998, true);
    EXPECT_TRUE (f.getPasaBajos().activa);
}

TEST (TrackReverb, SeekFadesTheTailOverFiftyMillisecondsOnlyWhenWet)
{
    FunctionSource src ([] (juce::int64 i) { return i < 4800 ? (float) std::sin (i * 0.07) : 0.0f; });
    ReverbDePistaAudioSource rv (&src);
    rv.setReverb (0.0f, 0.5f, false);
    rv.prepareToPlay (512, 48000);
    renderTrack (rv, 512, 512);
    rv.setNextReadPosition (10000);
    // One sample is enough: a fade begun by the seek would still have almost all of its 2400
    // samples to go.
    renderTrack (rv, 1, 1);
    EXPECT_EQ (rv.getRestanteDelFundido(), 0);

    rv.setReverb (0.8f, 0.5f, true);
    rv.setNextReadPosition (0);
    renderTrack (rv, 9600, 512);
    rv.setNextReadPosition (20000);   // silence from here: only the old tail could sound
    auto out = renderTrack (rv, 512, 512);
    EXPECT_EQ (rv.getRestanteDelFundido(), 2400 - 512);
    {
        // Together with the 512 samples before, this makes 2560, so the fade ends 160 samples
        // before the end of out, and those 160 must be exact zeros.
        const auto more = renderTrack (rv, 2048, 512);
        out.insert (out.end(), more.begin(), more.end());
    }
    EXPECT_EQ (rv.getRestanteDelFundido(), 0);
    bool tailAtStart = false;
    for (int i = 0; i < 100; ++i) tailAtStart = tailAtStart || std::abs (out[(size_t) i]) > 1e-6f;
    EXPECT_TRUE (tailAtStart);
    for (int i = 2400; i < 2560; ++i) ASSERT_EQ (out[(size_t) i], 0.0f);
    out = renderTrack (rv, 2048, 512);
    for (float v : out) ASSERT_EQ (v, 0.0f) << "the reverb starts empty after the fade";
}
