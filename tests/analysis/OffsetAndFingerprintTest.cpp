/*
 * Checks how the shift between two signals is found, the FFT beneath such work, and the hashes by
 * which recordings are matched. Inputs are made in memory from fixed seeds, so every run sees the
 * same samples. The shift tests delay a noise signal by a known number of samples and expect that
 * number back. The fingerprint test builds one tune, hashes it and matches the result with itself,
 * then tries inputs that must give no hashes or no match.
 */
#include "analysis/Fingerprint.h"
#include "analysis/TimelineOffset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace corvantix::audio;
using namespace corvantix::fingerprint;

namespace
{
    std::vector<float> noise (std::size_t n, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<float> d (0.0f, 0.2f);
        std::vector<float> v (n);
        for (auto& x : v) x = d (rng);
        return v;
    }

    // A positive delay moves the signal later. The length is kept, so samples pushed over an edge
    // are lost and the gap is filled with zeros.
    std::vector<float> delayed (const std::vector<float>& v, long by)
    {
        std::vector<float> out (v.size(), 0.0f);
        for (long i = 0; i < (long) v.size(); ++i)
            if (i - by >= 0 && i - by < (long) v.size())
                out[(std::size_t) i] = v[(std::size_t) (i - by)];
        return out;
    }
}

TEST (TimelineOffset, FindsLateAndEarlySignalsWithinTheSearchRange)
{
    const auto b = noise (44100 * 4, 1);
    for (const long lag : { 441L, -441L, 0L, 88200L })
    {
        const auto a = delayed (b, lag);
        const auto r = estimarDesfase (a.data(), (std::int64_t) a.size(), b.data(), (std::int64_t) b.size(), {});
        EXPECT_EQ (r.desfase, lag);
        EXPECT_TRUE (r.confiable) << lag;
        // The bound drops by the share of samples the shift loses: at 88200 of 176400 half are
        // gone, so 0.4 is enough.
        EXPECT_GT (r.correlacion, 0.9 - std::abs ((double) lag) / (double) b.size()) << lag;
    }
    // Beyond the range the lag reported stays inside it.
    const auto far = delayed (b, 100000);
    const auto r = estimarDesfase (far.data(), (std::int64_t) far.size(), b.data(), (std::int64_t) b.size(), {});
    // 88200 samples are 2 s at 44100 Hz, the edge of the default search range.
    EXPECT_LE (std::abs (r.desfase), 88200);

    // Too short, silent or missing: the zero result.
    EXPECT_EQ (estimarDesfase (b.data(), 2000, b.data(), 2000, {}).nitidez, 0.0);
    // Silence has no energy to normalise by, so the result must be marked unreliable.
    std::vector<float> silent (10000, 0.0f);
    EXPECT_FALSE (estimarDesfase (silent.data(), 10000, b.data(), 10000, {}).confiable);
    EXPECT_EQ (estimarDesfase (nullptr, 10000, b.data(), 10000, {}).desfase, 0);
}

TEST (TimelineOffset, FftRoundTrips)
{
    // The transform works in place on separate real and imaginary arrays, so the input is copied
    // for the comparison below.
    std::vector<float> re { 1, 2, 3, 4, 0, -1, 0.5f, 2 }, im (8, 0.0f);
    const auto original = re;
    fft (re, im, false);
    // Bin 0 is the plain sum of the input, 11.5, so the forward transform does not scale. The
    // inverse must therefore divide by the length.
    EXPECT_NEAR (re[0], 11.5f, 1e-5f);
    fft (re, im, true);
    for (std::size_t i = 0; i < re.size(); ++i)
        EXPECT_NEAR (re[i], original[i], 1e-5f);
}

TEST (Fingerprint, HashesMatchThemselvesAndSilenceHasNone)
{
    // Random decaying notes: distinct landmarks.
    std::mt19937 rng (7);
    std::vector<float> tune (44100 * 12, 0.0f);
    for (std::size_t start = 0; start < tune.size(); start += 10000)
    {
        const double f = 200.0 * std::pow (2.0, (double) (rng() % 36) / 12.0);
        for (std::size_t i = 0; i < 10000 && start + i < tune.size(); ++i)
            tune[start + i] = (float) (0.4 * std::exp (-(double) i / 3000.0) * std::sin (2 * M_PI * f * (double) i / 44100.0));
    }
    const auto fp = computeFingerprint (tune, 44100, {});
    EXPECT_NEAR (fp.durationSeconds, 12.0, 1e-9);
    ASSERT_GT (fp.hashes.size(), 50u);
    for (const auto& h : fp.hashes)
    {
        // A hash uses its low 26 bits, and the lowest eight of them hold a value from 3 to 43.
        EXPECT_EQ (h.hash >> 26, 0u);
        const auto d = h.hash & 0xFF;
        EXPECT_GE (d, 3u);
        EXPECT_LE (d, 43u);
    }
    const auto self = matchFingerprints (fp, fp, 0.05, 10, 0.5);
    EXPECT_TRUE (self.matched);
    EXPECT_EQ (self.offsetSeconds, 0.0);
    EXPECT_GE (self.score, 1.0);

    EXPECT_TRUE (computeFingerprint (std::vector<float> (44100 * 3, 0.0f), 44100, {}).hashes.empty());
    EXPECT_TRUE (computeFingerprint (std::vector<float> (500, 0.1f), 11025, {}).hashes.empty());
    // An empty fingerprint or a zero tolerance must give no match, even with the other thresholds
    // as low as they go here.
    EXPECT_FALSE (matchFingerprints (fp, {}, 0.05, 1, 0.0).matched);
    EXPECT_FALSE (matchFingerprints (fp, fp, 0.0, 1, 0.0).matched);

    FingerprintConfig none;
    // With no peaks kept there is nothing to build hashes from, even out of the tune that gave
    // over 50 before.
    none.maxPeaksPerBand = 0;
    EXPECT_TRUE (computeFingerprint (tune, 44100, none).hashes.empty());
}
