#pragma once

#include <algorithm>
#include <string>
#include <vector>

/** The median of a row's per-round figures (0 for none). */
inline double median (std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

/** A row's per-round ratios (ours / the peer's) as its median, min and max counters (state: a benchmark's). */
template <typename State>
void ratioCounters (State& state, const std::vector<double>& ratios, const std::string& prefix = "")
{
    state.counters[prefix + "medianRatio"] = median (ratios);
    state.counters[prefix + "minRatio"] = ratios.empty() ? 0.0 : *std::min_element (ratios.begin(), ratios.end());
    state.counters[prefix + "maxRatio"] = ratios.empty() ? 0.0 : *std::max_element (ratios.begin(), ratios.end());
}
