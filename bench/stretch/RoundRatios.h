#pragma once

#include <algorithm>
#include <cstdio>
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

/** Rounds of ours and the peer turn by turn, the order turned every round; each side gives its
    seconds for one round. Every round's figures are printed; the median, min and max of the
    per-round ratios (ours / the peer's) go in the counters. */
template <typename State, typename Ours, typename Peer>
void interleavedRounds (State& state, const char* row, int rounds, Ours&& ours, Peer&& peer)
{
    std::vector<double> ratios, oursSeconds, peerSeconds;
    for (int r = 0; r < rounds; ++r)
    {
        double a = 0, b = 0;
        if (r % 2 == 0) { a = ours(); b = peer(); }
        else            { b = peer(); a = ours(); }
        oursSeconds.push_back (a);
        peerSeconds.push_back (b);
        ratios.push_back (a / b);
        std::printf ("%s round %d (%s first): ours %.1f ms, peer %.1f ms, ratio %.3f\n", row, r + 1, r % 2 == 0 ? "ours" : "peer",
                     1000 * a, 1000 * b, a / b);
        std::fflush (stdout);
    }
    state.counters["ours_ms"] = 1000 * median (oursSeconds);
    state.counters["peer_ms"] = 1000 * median (peerSeconds);
    ratioCounters (state, ratios);
}
