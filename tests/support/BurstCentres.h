#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

/** Where each burst of a capture sits: the energy centre of the burst (from 9 ms before its
    first loud sample to 18 ms after), found after at least 10 ms of quiet. A threshold crossing
    would measure the attack's shape, not the time. */
inline std::vector<double> burstCentres (const std::vector<float>& ch, double rate = 44100.0)
{
    const auto quietNeeded = (size_t) (rate / 100.0), before = (size_t) (rate * 400.0 / 44100.0), after = (size_t) (rate * 800.0 / 44100.0);
    std::vector<double> out;
    size_t quiet = quietNeeded + 1;
    for (size_t i = 0; i < ch.size(); ++i)
    {
        if (std::abs (ch[i]) > 0.2f)
        {
            if (quiet > quietNeeded && i + after < ch.size())
            {
                double energy = 0, weighted = 0;
                for (size_t j = i >= before ? i - before : 0; j < i + after; ++j)
                {
                    const double e = (double) ch[j] * ch[j];
                    energy += e;
                    weighted += e * (double) j;
                }
                out.push_back (weighted / energy);
            }
            quiet = 0;
        }
        else
            ++quiet;
    }
    return out;
}
