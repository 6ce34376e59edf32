#pragma once

#include <cstddef>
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
/** Who gives way among sockets still sending their request, with room for `slots` in all
    and `perAddress` from one address. Nobody is refused, as a device finishes its request
    within moments while the oldest of these is the likeliest to be stalling: -1 there is
    room; otherwise the index of the holder to close: the newcomer's own oldest when its
    address holds `perAddress` already, else the oldest of the address holding the most, or
    the oldest of all when the newcomer's address holds as many. */
inline int quienCedeElSitioConTope (const std::vector<std::string>& holders, const std::string& newcomer, size_t slots, size_t perAddress)
{
    size_t mine = 0;
    int oldestMine = -1;
    for (size_t i = 0; i < holders.size(); ++i)
        if (holders[i] == newcomer)
        {
            if (oldestMine < 0)
                oldestMine = (int) i;
            ++mine;
        }
    if (mine >= perAddress && oldestMine >= 0)
        return oldestMine;
    const int give = quienCedeElSitio (holders, newcomer, slots);
    return give == -2 ? 0 : give;
}
} // namespace corvantix::net
