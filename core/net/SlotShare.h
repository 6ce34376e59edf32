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
} // namespace corvantix::net
