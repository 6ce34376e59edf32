/*
 * Turns the peer's offer into a sorted list of downloads and judges each answer against the entry
 * it was asked for. A hash is planned only if it is valid, wanted and not already complete here; a
 * partial copy is resumed from its length. The functions keep no state, and an entry of length 0
 * stands for a file whose size is not known.
 */
#include "net/redundancy/CatchupPlan.h"

#include "net/redundancy/LibraryHttp.h"

#include <algorithm>
#include <map>
#include <set>

namespace corvantix::redundancy
{
std::vector<CatchupRequest> planCatchup (const std::vector<ContentItem>& offered, const std::vector<std::string>& wanted,
                                         const std::vector<LocalState>& local)
{
    const std::set<std::string> wantedSet (wanted.begin(), wanted.end());
    std::map<std::string, int64_t> have;
    // A hash listed twice keeps its last byte count.
    for (const auto& l : local)
        have[l.hash] = l.bytes;
    std::set<std::string> seen;
    std::vector<CatchupRequest> plan;
    for (const auto& item : offered)
    {
        if (! esHashValido (item.hash) || wantedSet.count (item.hash) == 0 || ! seen.insert (item.hash).second)
            continue;
        const auto it = have.find (item.hash);
        int64_t bytes = it != have.end() ? it->second : 0;
        if (item.size > 0)
        {
            if (bytes > item.size)
                bytes = 0;   // longer than the file: worthless
            else if (bytes == item.size)
                continue;    // complete
        }
        const int64_t offset = bytes > 0 ? bytes : 0;
        // With 600 of 1000 bytes held this asks for offset 600, length 400.
        plan.push_back ({ item.hash, offset, item.size > 0 ? item.size - offset : 0 });
    }
    std::sort (plan.begin(), plan.end(), [] (const auto& a, const auto& b) { return a.hash < b.hash; });
    return plan;
}

int64_t bytesDelPlan (const std::vector<CatchupRequest>& plan)
{
    int64_t total = 0;
    for (const auto& r : plan)
        total += r.length;
    return total;
}

int verificarRespuesta (const CatchupRequest& r, const ResponseCheck& c)
{
    if (c.status != 200 && c.status != 206) return 1;
    if (r.offset > 0 && c.status == 200) return 2;
    if (r.offset > 0 && c.rangeStart != r.offset) return 3;
    // Compared only when both the plan and the answer give a length.
    if (r.length > 0 && c.contentLength >= 0 && c.contentLength != r.length) return 4;
    return 0;
}
} // namespace corvantix::redundancy
