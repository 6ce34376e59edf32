#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvantix::net
{
/** Who gives way when a listener's slots are all taken, so that one address holding many
    of them cannot keep another out. `holders` are the addresses holding a slot, oldest
    first. -1: there is room; -2: the newcomer is refused (its address already holds as many
    as any other); otherwise the index of the holder to close: the oldest of the address
    holding the most (on a tie, the one whose oldest slot is oldest). */
inline int quienCedeElSitio (const std::vector<std::string>& holders, const std::string& newcomer, size_t slots)
{
    if (holders.size() < slots)
        return -1;
    std::map<std::string, size_t> counts;
    for (const auto& h : holders)
        ++counts[h];
    int heaviest = -1;
    size_t most = 0;
    for (size_t i = 0; i < holders.size(); ++i)
        if (const auto n = counts[holders[i]]; n > most)
        {
            most = n;
            heaviest = (int) i;
        }
    const auto it = counts.find (newcomer);
    const size_t mine = it == counts.end() ? 0 : it->second;
    return heaviest >= 0 && mine < most ? heaviest : -2;
}
/** Who gives way among sockets still in their handshake, with room for `slots` in all and
    `perAddress` from one address. Only a holder for which `stalls` says so (its request not
    all in, or its answer taken by nobody) may give way: one whose request is in is answered
    within moments, and closing it would turn a device away for a staller. `stalls` is asked
    only as far as the choice needs, at most once a holder. Nobody is refused, as the oldest
    staller is the likeliest to be stalling for good: -1 there is room, or nobody to close;
    otherwise the index of the holder to close: the newcomer's own oldest staller when its
    address holds `perAddress` already, else the oldest staller of the address holding the
    most (when that is more than the newcomer's), else the oldest staller. */
inline int quienCedeElSitioConTope (const std::vector<std::string>& holders, const std::function<bool (size_t)>& stalls,
                                    const std::string& newcomer, size_t slots, size_t perAddress)
{
    std::vector<signed char> known (holders.size(), -1);
    const auto staller = [&] (size_t i)
    {
        if (known[i] < 0)
            known[i] = stalls (i) ? 1 : 0;
        return known[i] == 1;
    };
    const auto oldestStallerOf = [&] (const std::string& address)
    {
        for (size_t i = 0; i < holders.size(); ++i)
            if (holders[i] == address && staller (i))
                return (int) i;
        return -1;
    };

    std::map<std::string, size_t> counts;
    for (const auto& h : holders)
        ++counts[h];
    const auto it = counts.find (newcomer);
    const size_t mine = it == counts.end() ? 0 : it->second;
    if (mine >= perAddress)
        if (const int own = oldestStallerOf (newcomer); own >= 0)
            return own;
    if (holders.size() < slots)
        return -1;
    int heaviest = -1;
    size_t most = 0;
    for (size_t i = 0; i < holders.size(); ++i)
        if (const auto n = counts[holders[i]]; n > most)
        {
            most = n;
            heaviest = (int) i;
        }
    if (heaviest >= 0 && most > mine)
        if (const int give = oldestStallerOf (holders[(size_t) heaviest]); give >= 0)
            return give;
    for (size_t i = 0; i < holders.size(); ++i)
        if (staller (i))
            return (int) i;
    return -1;
}
} // namespace corvantix::net
