/*
 * Checks the loudness measurement against known filter coefficients, sines whose loudness can be
 * worked out, and signals made by the external program sox. The sample helpers return interleaved
 * stereo, which goes either to the one-call measurement or, block by block, to a meter. The mix
 * meter needs its calls in order: open a block, add the tracks, close the block, and read the
 * result at the end. Results carry a validity flag, since silence or very short audio has no
 * loudness.
 */
#include "core/audio/Loudness.h"
#include "tests/support/ShellQuoted.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace corvantix::audio;

namespace
{
    // A side that is switched off is still written, as zeros, so the result has two channels
    // whatever the flags say.
    std::vector<float> sine (double rate, double seconds, double freq, double amplitude, bool left, bool right)
    {
        const auto frames = static_cast<std::size_t> (rate * seconds);
        std::vector<float> v (frames * 2, 0.0f);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const auto s = static_cast<float> (amplitude * std::sin (2.0 * M_PI * freq * static_cast<double> (i) / rate));
            v[2 * i] = left ? s : 0.0f;
            v[2 * i + 1] = right ? s : 0.0f;
        }
        return v;
    }

    /** Stereo float samples of a sox command line's synthesis (its effects after "-n"). */
    std::vector<float> soxStereo (const std::string& effects, double rate)
    {
        // The process id in the name keeps test processes running at the same time from
        // overwriting each other's file.
        const auto path = std::filesystem::temp_directory_path() / ("cx-loud-" + std::to_string (::getpid()) + ".raw");
        const auto cmd = "sox -n -r " + std::to_string (static_cast<int> (rate)) + " -c 2 -e floating-point -b 32 -t raw " + shellQuoted (path.string())
                         + " " + effects + " 2>/dev/null";
        // A failed or absent sox gives an empty vector, which the caller must check before
        // measuring.
        if (std::system (cmd.c_str()) != 0)
            return {};
        std::ifstream in (path, std::ios::binary);
        // Raw output has no header, so the file size divided by the size of a float is the sample
        // count over both channels.
        std::vector<float> v ((std::filesystem::file_size (path)) / sizeof (float));
        in.read (reinterpret_cast<char*> (v.data()), static_cast<std::streamsize> (v.size() * sizeof (float)));
        std::filesystem::remove (path);
        return v;
    }
}

TEST (Loudness, KWeightingAt48kIsThePublishedFilter)
{
    // Positions 0 to 2 are the feed-forward coefficients, 3 and 4 the feedback ones.
    const auto k = computeKWeightingCoeffs (48000);
    EXPECT_NEAR (k.shelf[0], 1.53512485958697, 1e-12);
    EXPECT_NEAR (k.shelf[1], -2.69169618940638, 1e-12);
    EXPECT_NEAR (k.shelf[2], 1.19839281085285, 1e-12);
    EXPECT_NEAR (k.shelf[3], -1.69065929318241, 1e-12);
    EXPECT_NEAR (k.shelf[4], 0.73248077421585, 1e-12);
    EXPECT_NEAR (k.highPass[3], -1.99004745483398, 1e-10);
    EXPECT_NEAR (k.highPass[4], 0.99007225036621, 1e-10);
    // A rate of 0 must give a filter that passes the signal unchanged, not a division by zero.
    const auto flat = computeKWeightingCoeffs (0);
    EXPECT_EQ (flat.shelf[0], 1.0);
    EXPECT_EQ (flat.highPass[1], 0.0);
}

TEST (Loudness, SinesSilenceAndShortAudio)
{
    // The second channel doubles the power, which is the 3.01 dB between these two readings.
    EXPECT_NEAR (measureIntegratedLoudness (sine (48000, 5, 997, 1.0, true, false), 2, 48000).lufs, -3.01, 0.05);
    EXPECT_NEAR (measureIntegratedLoudness (sine (48000, 5, 997, 1.0, true, true), 2, 48000).lufs, 0.0, 0.05);
    EXPECT_FALSE (measureIntegratedLoudness (std::vector<float> (96000 * 2, 0.0f), 2, 48000).valid);
    // 0.39 s is 18720 frames, less than one 19200-frame block, so there is nothing to measure.
    EXPECT_FALSE (measureIntegratedLoudness (sine (48000, 0.39, 997, 1.0, true, true), 2, 48000).valid);

    // Zero channels become one and a zero rate becomes 48000: 0.4 s gives the block of 19200
    // frames and 0.1 s the hop of 4800.
    LoudnessMeter m (0, 0);
    EXPECT_EQ (m.getChannels(), 1);
    EXPECT_EQ (m.getBlockLength(), 19200);
    EXPECT_EQ (m.getHop(), 4800);
    m.addFrames (nullptr, 100);
    EXPECT_FALSE (m.integratedLoudness().valid);

    // The invalid entry is left out first. Of -30, -20, -12 and -10 the middle two average to -16.
    const auto med = medianLoudness ({ { -10, true }, { -99, false }, { -20, true }, { -12, true }, { -30, true } });
    EXPECT_TRUE (med.valid);
    EXPECT_EQ (med.lufs, -16.0);
    EXPECT_FALSE (medianLoudness ({ { -10, false } }).valid);
    // An unmeasured item keeps its place in the list with an offset of 0.
    EXPECT_EQ (normalizationOffsetsDb ({ { -10, true }, { -5, false } }, -14), (std::vector<double> { -4.0, 0.0 }));
}

TEST (Loudness, MixMeterSumsGainedStemsAndMonoFeedsBothSides)
{
    const auto s = sine (48000, 3, 997, 0.5, true, true);
    std::vector<float> mono (s.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = s[2 * i];

    // Meter "a" gets one channel at gain 1, meter "b" two equal channels at gains 2 and -1, which
    // also sum to 1. Equal results show both that gains add up and that mono feeds both sides.
    MedidorDeMezcla a (48000), b (48000), silent (48000);
    for (std::size_t pos = 0; pos < mono.size(); pos += 32768)
    {
        const int n = (int) std::min<std::size_t> (32768, mono.size() - pos);
        const float* ch[] = { mono.data() + pos };
        a.empezarBloque (n);
        EXPECT_TRUE (a.sumarPista (ch, 1, n, 1.0f));
        // A track at gain 0 adds nothing and reports so by returning false.
        EXPECT_FALSE (a.sumarPista (ch, 1, n, 0.0f));
        a.cerrarBloque();
        const float* two[] = { mono.data() + pos, mono.data() + pos };
        b.empezarBloque (n);
        b.sumarPista (two, 2, n, 2.0f);
        b.sumarPista (two, 2, n, -1.0f);
        b.cerrarBloque();
        silent.empezarBloque (n);
        silent.cerrarBloque();
    }
    EXPECT_NEAR (a.resultado().lufs, b.resultado().lufs, 1e-9);
    EXPECT_NEAR (a.resultado().peakDbfs, 20.0 * std::log10 (0.5), 0.01);
    // A block with no track still counts as silence: no valid loudness, and the peak rests at its
    // floor of -200.
    EXPECT_FALSE (silent.resultado().valid);
    EXPECT_EQ (silent.resultado().peakDbfs, -200.0);
}

// The EBU Tech 3341 minimum-requirement signals, synthesised with sox.
TEST (Loudness, EbuTech3341CasesMadeWithSoxMeasureWithinATenthOfALu)
{
    struct Case { const char* name; std::vector<std::pair<double, double>> parts; double expected; };  // (dBFS, seconds)
    // The quiet parts must be gated out. In case 3 a plain average over all 80 s would read about
    // -24.2, well outside the tolerance. In case 5 the parts are close enough to count together:
    // 40.2 s at -26 and 20 s at -20 average to -23.0.
    const Case cases[] = {
        { "case 1", { { -23, 20 } }, -23.0 },
        { "case 2", { { -33, 20 } }, -33.0 },
        { "case 3", { { -36, 10 }, { -23, 60 }, { -36, 10 } }, -23.0 },
        { "case 4", { { -72, 10 }, { -36, 10 }, { -23, 20 }, { -36, 10 }, { -72, 10 } }, -23.0 },
        { "case 5", { { -26, 20.1 }, { -20, 20.0 }, { -26, 20.1 } }, -23.0 },
    };
    // The filter is computed for each rate, so the same cases are run at three of them.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            std::vector<float> all;
            for (const auto& [db, sec] : c.parts)
            {
                const auto part = soxStereo ("synth " + std::to_string (sec) + " sine 1000 vol " + std::to_string (db) + "dB", rate);
                ASSERT_FALSE (part.empty()) << "sox failed";
                all.insert (all.end(), part.begin(), part.end());
            }
            const auto r = measureIntegratedLoudness (all, 2, rate);
            ASSERT_TRUE (r.valid) << c.name;
            EXPECT_NEAR (r.lufs, c.expected, 0.1) << c.name << " at " << rate;
        }
}
