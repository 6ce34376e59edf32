#include "engine/stretch/FixedRatioResampler.h"
#include "engine/stretch/RealtimeStretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace corvantix::stretch;

namespace
{
constexpr double kRate = 44100;

double tone (double t) { return 0.3 * std::sin (2 * M_PI * 220 * t) + 0.2 * std::sin (2 * M_PI * 331 * t + 0.5) + 0.1 * std::sin (2 * M_PI * 1250 * t + 1.0); }

/** The stretcher at 0.8x speed on the tone, fed and read in blocks of 512 output frames;
    latency is the delay it reports. */
std::vector<float> stretched (bool fixedPitch, float semitones, int outputFrames, int& latency)
{
    RealtimeStretcher s;
    EXPECT_TRUE (s.configure (1, kRate, 4096, Preset::cheaper, fixedPitch ? PitchChanges::fixed : PitchChanges::glide));
    s.setTimeRatio (1.0 / 0.8);
    if (fixedPitch)
        s.setFixedTransposeSemitones (semitones);
    else
        s.setTransposeSemitones (semitones);
    s.remeasureLatency();
    s.reset();
    EXPECT_EQ (s.resamplesPitch(), fixedPitch);
    latency = s.getTotalLatency();
    std::vector<float> in (4096), out ((size_t) outputFrames + 512);
    long long fed = 0;
    for (int done = 0; done < outputFrames; done += 512)
    {
        const auto upTo = (long long) std::floor ((done + 512) * 0.8);
        const int m = (int) (upTo - fed);
        for (int i = 0; i < m; ++i) in[(size_t) i] = (float) tone ((double) (fed + i) / kRate);
        fed = upTo;
        const float* i[1] = { in.data() };
        float* o[1] = { out.data() + done };
        s.process (i, m, o, 512);
    }
    EXPECT_EQ (s.getUnderflowSamples(), 0);
    out.resize ((size_t) outputFrames);
    return out;
}
}

TEST (FixedPitch, TracksAtOneKeyShareOneTableAndEachKeyHasItsOwn)
{
    auto a = ResamplingTable::forStep (std::pow (2.0, 3.0 / 12.0));
    auto b = ResamplingTable::forStep (std::pow (2.0, 3.0 / 12.0));
    auto c = ResamplingTable::forStep (std::pow (2.0, -2.0 / 12.0));
    EXPECT_EQ (a.get(), b.get());
    EXPECT_NE (a.get(), c.get());
    EXPECT_EQ (a->taps.size(), (size_t) (ResamplingTable::phases + 1) * (size_t) (2 * a->halfTaps));
}

// Output sample j is the input read at j x step, with no delay of its own: a tone comes out at
// its frequency times the step, in phase, for steps up and down.
TEST (FixedPitch, TheResamplerReadsTheInputAtItsStepWithoutADelay)
{
    for (double semitones : { 3.0, -5.0, 12.0, -24.0 })
    {
        const double step = std::pow (2.0, semitones / 12.0);
        FixedRatioResampler r;
        r.configure (2, 1000, ResamplingTable::forStep (step));
        auto x = [] (double i) { return 0.5 * std::sin (2 * M_PI * 500 * i / kRate); };
        std::vector<float> in (1000), out (8000), all;
        long long at = 0;
        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 1000; ++i) in[(size_t) i] = (float) x ((double) (at + i));
            at += 1000;
            const float* i2[2] = { in.data(), in.data() };
            r.push (i2, 1000);
            float* o2[2] = { out.data(), out.data() };
            const int made = r.pull (o2, 8000);
            all.insert (all.end(), out.begin(), out.begin() + made);
        }
        ASSERT_GT (all.size(), (size_t) (30000 / step)) << semitones;
        EXPECT_LE ((double) all.size(), 40000.0 / step + 1) << "it never reads past the input it has";
        double worst = 0;
        for (size_t j = 200; j < all.size(); ++j)
            worst = std::max (worst, std::abs ((double) all[j] - x ((double) j * step)));
        EXPECT_LT (worst, 2e-3) << semitones;
    }
}

// The pitch moved after the engine is the pitch the engine moves, at the delay it reports:
// once each output is shifted by its own reported delay the two ways of shifting agree but for
// their resamplers' filters (about -30 dB of difference), and no other shift comes close.
TEST (FixedPitch, AFixedShiftMatchesTheEnginesOwnShiftInPitchAndTime)
{
    for (float semitones : { 3.0f, -4.0f })
    {
        const int frames = (int) (2.0 * kRate);
        int ownDelay = 0, fixedDelay = 0;
        const auto own = stretched (false, semitones, frames, ownDelay);
        const auto fixed = stretched (true, semitones, frames, fixedDelay);
        auto residualDb = [&] (int lag) {
            double signal = 0, residual = 0;
            for (int i = frames / 2; i < frames - 1000; ++i)
            {
                const double d = (double) own[(size_t) i] - fixed[(size_t) (i + lag)];
                signal += (double) own[(size_t) i] * own[(size_t) i];
                residual += d * d;
            }
            return 10 * std::log10 (residual / signal + 1e-30);
        };
        // The engine rounds its own delay up to a whole sample; the resampler's is exact.
        const int lag = fixedDelay - ownDelay;
        ASSERT_LT (std::abs (lag), 1000);
        const double aligned = std::min ({ residualDb (lag - 1), residualDb (lag), residualDb (lag + 1) });
        EXPECT_LT (aligned, -28.0) << semitones << " semitones";
        for (int other : { lag - 8, lag - 3, lag + 3, lag + 8, lag + 200 })
            EXPECT_GT (residualDb (other), aligned + 3.0) << semitones << " semitones, shifted by " << other - lag;
    }
}
