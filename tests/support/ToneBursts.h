#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

/** Bursts of one frequency in a capture, seen through a narrow band: the signal mixed down by
    that frequency and averaged over 20 ms, so a click, or a tone 150 Hz or more away, beside
    it does not count. Each burst is its energy centre in seconds, found after 30 ms of quiet. */
namespace tonebursts
{
constexpr double kWindow = 0.02;

inline std::vector<double> envelope (const std::vector<float>& ch, double rate, double hz)
{
    const auto window = (size_t) (rate * kWindow);
    std::vector<double> re (ch.size()), im (ch.size()), out (ch.size(), 0.0);
    const double w = 2.0 * M_PI * hz / rate;
    for (size_t i = 0; i < ch.size(); ++i)
    {
        re[i] = ch[i] * std::cos (w * (double) i);
        im[i] = ch[i] * std::sin (w * (double) i);
    }
    double sr = 0, si = 0;
    for (size_t i = 0; i < ch.size(); ++i)
    {
        sr += re[i];
        si += im[i];
        if (i >= window)
        {
            sr -= re[i - window];
            si -= im[i - window];
        }
        out[i] = 2.0 * std::sqrt (sr * sr + si * si) / (double) window;
    }
    return out;
}

/** One span where the band's level stays above threshold: its energy centre and how long it
    lasts, both in seconds. */
struct Burst
{
    double centre = 0, length = 0;
};

inline std::vector<Burst> bursts (const std::vector<float>& ch, double rate, double hz, double threshold = 0.12)
{
    const auto env = envelope (ch, rate, hz);
    const auto quietNeeded = (size_t) (rate * 0.03);
    std::vector<Burst> out;
    size_t quiet = quietNeeded + 1, above = 0;
    double energy = 0, weighted = 0;
    for (size_t i = 0; i < env.size(); ++i)
    {
        if (env[i] > threshold)
        {
            if (quiet > quietNeeded && energy > 0)
            {
                out.push_back ({ weighted / energy / rate, (double) above / rate });
                energy = weighted = 0;
                above = 0;
            }
            energy += env[i] * env[i];
            weighted += env[i] * env[i] * (double) i;
            ++above;
            quiet = 0;
        }
        else
            ++quiet;
    }
    if (energy > 0)
        out.push_back ({ weighted / energy / rate, (double) above / rate });
    // The average lags the signal by half its length.
    for (auto& b : out)
        b.centre -= kWindow / 2;
    return out;
}

/** The energy centres (seconds) of the spans where the band's level stays above threshold. */
inline std::vector<double> centres (const std::vector<float>& ch, double rate, double hz, double threshold = 0.12)
{
    std::vector<double> out;
    for (const auto& b : bursts (ch, rate, hz, threshold))
        out.push_back (b.centre);
    return out;
}

/** Where the first run of `intervals` gaps of `spacing` (within tolerance) begins: a song's
    own beats, after whatever else sounded at that tone (a spoken count, say). t.size() when none. */
inline size_t firstRun (const std::vector<double>& t, double spacing, size_t intervals, double tolerance)
{
    for (size_t i = 0; i + intervals < t.size(); ++i)
    {
        size_t k = 0;
        while (k < intervals && std::abs (t[i + k + 1] - t[i + k] - spacing) < tolerance)
            ++k;
        if (k == intervals)
            return i;
    }
    return t.size();
}

/** The frequency (Hz, in steps of 1 Hz between lo and hi) with the most energy in the span. */
inline double strongest (const std::vector<float>& ch, double rate, double from, double to, double lo, double hi)
{
    const auto a = (size_t) std::max (0.0, from * rate), b = std::min (ch.size(), (size_t) (to * rate));
    double best = lo, bestLevel = -1;
    for (double hz = lo; hz <= hi; hz += 1.0)
    {
        const double w = 2.0 * M_PI * hz / rate;
        double sr = 0, si = 0;
        for (size_t i = a; i < b; ++i)
        {
            sr += ch[i] * std::cos (w * (double) i);
            si += ch[i] * std::sin (w * (double) i);
        }
        const double level = sr * sr + si * si;
        if (level > bestLevel)
        {
            bestLevel = level;
            best = hz;
        }
    }
    return best;
}
} // namespace tonebursts
