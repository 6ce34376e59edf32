// The backup link between two machines, each in a network namespace of its own (root only):
// how long the standby takes to take over after the primary is killed (median and worst of
// ten), and how far the standby's position is from the primary's while it follows, in
// samples at 44.1 kHz, plain and just after a seek.
#include "tests/net/redundancy/NamespacePeers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

using nlohmann::json;

namespace
{
struct Pair
{
    nstest::TwoMachines machines;
    nstest::Peer a, b;
    nstest::Peer* primary = nullptr;
    nstest::Peer* standby = nullptr;

    bool up()
    {
        if (geteuid() != 0 || ! machines.create() || ! a.start (machines.a, CORVANTIX_REDUNDANCY_PEER) || ! b.start (machines.b, CORVANTIX_REDUNDANCY_PEER))
            return false;
        for (auto* p : { &a, &b })
        {
            p->send ({ { "do", "song" }, { "id", "s1" } });
            p->send ({ { "do", "enable" }, { "pin", "1357" } });
        }
        const auto connected = [] (const json& j) { return j.value ("peerConnected", false); };
        if (! a.waitAction ("REDUNDANCY_STATUS", 3000, connected) || ! b.waitAction ("REDUNDANCY_STATUS", 3000, connected))
            return false;
        const bool aLeads = a.state().value ("role", "") == "primary";
        primary = aLeads ? &a : &b;
        standby = aLeads ? &b : &a;
        return standby->waitAction ("REDUNDANCY_CONTROL_CHANNEL", 4000, [] (const json& j) { return j.value ("up", false); }).has_value();
    }

    ~Pair()
    {
        a.kill (SIGKILL);
        b.kill (SIGKILL);
        machines.remove();
    }

    /** |standby - primary| in samples at one instant (the later reading carried back). */
    double errorSamples()
    {
        const auto p = primary->state(), s = standby->state();
        const double carried = s.value ("position", 0.0) - (s.value ("at", 0.0) - p.value ("at", 0.0)) / 1000.0;
        return std::abs (carried - p.value ("position", 0.0)) * 44100.0;
    }
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void FailoverAfterKill (benchmark::State& state)
{
    std::vector<double> times;
    for (auto _ : state)
        for (int run = 0; run < 10; ++run)
        {
            Pair pair;
            if (! pair.up())
            {
                state.SkipWithError ("needs root, ip netns and two peers that pair");
                return;
            }
            pair.primary->send ({ { "do", "play" }, { "at", 5.0 } });
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            const auto killed = std::chrono::steady_clock::now();
            pair.primary->kill (SIGKILL);
            if (! pair.standby->waitAction ("REDUNDANCY_FAILOVER", 10000))
            {
                state.SkipWithError ("no failover");
                return;
            }
            times.push_back (nstest::seconds (killed));
        }
    state.counters["median_s"] = median (times);
    state.counters["worst_s"] = *std::max_element (times.begin(), times.end());
}

void FollowErrorAt44k1 (benchmark::State& state)
{
    std::vector<double> plain, afterSeek;
    for (auto _ : state)
    {
        Pair pair;
        if (! pair.up())
        {
            state.SkipWithError ("needs root, ip netns and two peers that pair");
            return;
        }
        pair.primary->send ({ { "do", "play" }, { "at", 10.0 } });
        std::this_thread::sleep_for (std::chrono::milliseconds (800));
        for (int i = 0; i < 30; ++i)
        {
            plain.push_back (pair.errorSamples());
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        for (int i = 0; i < 5; ++i)
        {
            pair.primary->send ({ { "do", "seek" }, { "at", 60.0 + 30.0 * i } });
            std::this_thread::sleep_for (std::chrono::milliseconds (600));
            afterSeek.push_back (pair.errorSamples());
        }
    }
    state.counters["median_samples"] = median (plain);
    state.counters["worst_samples"] = *std::max_element (plain.begin(), plain.end());
    state.counters["after_seek_median_samples"] = median (afterSeek);
    state.counters["after_seek_worst_samples"] = *std::max_element (afterSeek.begin(), afterSeek.end());
}
} // namespace

BENCHMARK (FailoverAfterKill)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (FollowErrorAt44k1)->Iterations (1)->Unit (benchmark::kSecond);
