/*
 * Packs a host's announcement into a fixed-size datagram, unpacks and checks received ones, and
 * keeps the list of hosts heard from. Version 1 carries identity, name, port and a control flag;
 * version 2 adds open viewers and a live id. The list functions take a list and return a new one:
 * applyAnnouncement merges an announcement, expireHosts drops silent hosts, and listsDiffer tells
 * whether anything but timing changed. Times are passed in by the caller, which must use one clock
 * throughout.
 */
#include "net/session/DiscoveryDatagram.h"

#include <algorithm>
#include <cstring>

namespace corvantix::net
{
namespace
{
constexpr char magic[4] = { 'C', 'X', 'S', 'D' };
// The fields lie back to back: 8 + 32 = 40, 40 + 48 = 88, and the live id ends at 124. Changing
// one size moves those after it and breaks exchange with hosts using the old layout.
constexpr size_t idOffset = 8, idBytes = 32;
constexpr size_t nameOffset = 40, nameBytes = 48;
constexpr size_t liveOffset = 88, liveBytes = 36;

bool isContinuation (uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

std::vector<uint8_t> encodeCommon (const Announcement& a, size_t size, uint8_t version, uint8_t flags)
{
    // Zero filling ends short fields; an id or name that fills its field has no terminator, which
    // readFixed allows for.
    std::vector<uint8_t> out (size, 0);
    std::memcpy (out.data(), magic, 4);
    out[4] = version;
    // The port goes high byte first: 8080 is 0x1F90, sent as 0x1F, 0x90.
    out[5] = (uint8_t) (a.port >> 8);
    out[6] = (uint8_t) (a.port & 0xFF);
    out[7] = flags;
    std::memcpy (out.data() + idOffset, a.instanceId.data(), std::min (a.instanceId.size(), idBytes));

    size_t k = a.name.size();
    if (k > nameBytes)
    {
        // Cut before a character that would not fit whole.
        k = nameBytes;
        // name[k] is the first byte left out; if it continues a character, the cut falls inside
        // one. With 47 ASCII letters and "é" (49 bytes), name[48] is a continuation byte, so k
        // drops to 47 and the "é" is left out whole.
        while (k > 0 && isContinuation ((uint8_t) a.name[k]))
            --k;
    }
    std::memcpy (out.data() + nameOffset, a.name.data(), k);
    return out;
}

std::string readFixed (const uint8_t* start, size_t size)
{
    const auto* end = std::find (start, start + size, uint8_t (0));
    return std::string (reinterpret_cast<const char*> (start), (size_t) (end - start));
}

void aplicarAlAnfitrion (DiscoveredHost& h, const Announcement& a, const std::string& ip, int64_t now)
{
    h.name = a.name;
    h.port = a.port;
    h.acceptsControl = a.acceptsControl;
    h.ip = ip;
    if (a.version == 2)
    {
        h.openViewers = a.openViewers;
        h.liveId = a.liveId;
        h.liveIsSetlist = a.liveIsSetlist;
        h.heardV2 = true;
        h.lastV2Ms = now;
    }
    else
    {
        // A version 1 announcement says nothing about these fields, so old values are cleared
        // instead of being shown as current.
        h.openViewers = false;
        h.liveId.clear();
        h.liveIsSetlist = false;
        h.heardV2 = false;
    }
    h.lastSeenMs = now;
}

// Name, address, port and control flag stay, so the host remains listed with just its version 1
// data.
void withdrawV2 (DiscoveredHost& h)
{
    h.heardV2 = false;
    h.openViewers = false;
    h.liveId.clear();
    h.liveIsSetlist = false;
}
} // namespace

// The length limit is also what keeps the copy in encodeAnnouncementV2 inside its field.
bool isValidLiveId (const std::string& id)
{
    if (id.empty() || id.size() > liveBytes)
        return false;
    return std::all_of (id.begin(), id.end(), [] (char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == ':' || c == '_';
    });
}

std::vector<uint8_t> encodeAnnouncement (const Announcement& a)
{
    return encodeCommon (a, announcementV1Bytes, 1, a.acceptsControl ? 1 : 0);
}

std::vector<uint8_t> encodeAnnouncementV2 (const Announcement& a)
{
    // Flags add up as 1 control, 2 open viewers, 4 live id present, 8 live id is a setlist:
    // control with a live setlist gives 1 + 4 + 8 = 13. Without a valid live id, 4 and 8 stay
    // clear and the field stays zero.
    uint8_t flags = (uint8_t) ((a.acceptsControl ? 1 : 0) + (a.openViewers ? 2 : 0));
    if (! isValidLiveId (a.liveId))
        return encodeCommon (a, announcementV2Bytes, 2, flags);
    flags = (uint8_t) (flags + 4 + (a.liveIsSetlist ? 8 : 0));
    auto out = encodeCommon (a, announcementV2Bytes, 2, flags);
    std::memcpy (out.data() + liveOffset, a.liveId.data(), a.liveId.size());
    return out;
}

// Leaves out untouched on failure, because the result is built in a local and moved over only at
// the end. The size is tested before any byte is read.
bool decodeAnnouncement (const uint8_t* data, size_t size, Announcement& out)
{
    if (data == nullptr || (size != announcementV1Bytes && size != announcementV2Bytes))
        return false;
    if (std::memcmp (data, magic, 4) != 0)
        return false;
    const uint8_t version = data[4];
    // Version and size must agree, so the version 2 fields are never read from a shorter datagram.
    if (! ((version == 1 && size == announcementV1Bytes) || (version == 2 && size == announcementV2Bytes)))
        return false;
    const uint16_t port = (uint16_t) ((data[5] << 8) | data[6]);
    if (port == 0 || data[idOffset] == 0)
        return false;

    Announcement a;
    a.instanceId = readFixed (data + idOffset, idBytes);
    a.name = readFixed (data + nameOffset, nameBytes);
    // A sender may have cut the name in mid-character, so the torn end is dropped before the name
    // is stored or sorted.
    quitarCaracterIncompletoAlFinal (a.name);
    a.port = port;
    const uint8_t flags = data[7];
    a.acceptsControl = (flags & 1) != 0;
    a.version = version;
    if (version == 2)
    {
        a.openViewers = (flags & 2) != 0;
        if ((flags & 4) != 0)
        {
            auto candidate = readFixed (data + liveOffset, liveBytes);
            // An ill-formed live id is ignored without refusing the rest of the announcement.
            if (isValidLiveId (candidate))
            {
                a.liveId = std::move (candidate);
                a.liveIsSetlist = (flags & 8) != 0;
            }
        }
    }
    out = std::move (a);
    return true;
}

// Steps back over trailing continuation bytes to the lead byte and compares the length it promises
// with what is there. For "a", 0xE2, 0x82, t is 1 and the lead promises 3 bytes; 2 are present, so
// only "a" is kept.
void quitarCaracterIncompletoAlFinal (std::string& s)
{
    const size_t n = s.size();
    if (n == 0)
        return;
    size_t t = 0;
    while (t < 4 && t < n && isContinuation ((uint8_t) s[n - 1 - t]))
        ++t;
    if (t == n)
        return; // nothing but continuation bytes: left alone
    // With t at 3 the last test compares 4 with a length of at most 4, so such a string is never
    // cut.
    if (t == 4)
        t = 3; // the byte at n - 4 is taken as the lead whatever it is
    const size_t lead = n - 1 - t;
    const auto b = (uint8_t) s[lead];
    const size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (t + 1 < length)
        s.resize (lead);
}

// Gives an id the form it has after travelling: at most 32 bytes, ending at the first zero. A
// 36-byte id must be shortened like this, or a host would not recognise its own announcement.
std::string identidadAnunciada (const std::string& id)
{
    auto travels = id.substr (0, std::min (id.size(), idBytes));
    if (const auto zero = travels.find ('\0'); zero != std::string::npos)
        travels.resize (zero);
    return travels;
}

bool esMiAnuncio (const Announcement& a, const std::string& ownId)
{
    const auto own = identidadAnunciada (ownId);
    return ! own.empty() && own == identidadAnunciada (a.instanceId);
}

HostList applyAnnouncement (const HostList& hosts, const Announcement& a, const std::string& ip, int64_t now, int64_t grace)
{
    // std::string compares bytes as unsigned chars, so a proper prefix sorts first.
    const auto before = [] (const DiscoveredHost& x, const DiscoveredHost& y)
    {
        // The id breaks ties, so hosts sharing a name keep a steady order.
        return x.name != y.name ? x.name < y.name : x.instanceId < y.instanceId;
    };
    // Kept sorted by moving one entry, never by sorting the whole list again.
    const auto insertSorted = [&] (HostList& list, DiscoveredHost h)
    {
        list.insert (std::lower_bound (list.begin(), list.end(), h, before), std::move (h));
    };

    HostList out = hosts;
    auto it = std::find_if (out.begin(), out.end(), [&] (const DiscoveredHost& h) { return h.instanceId == a.instanceId; });
    if (it == out.end())
    {
        // The limits hold back new hosts only; those already listed are still updated when the
        // list is full.
        if (out.size() >= maxHosts
            || (size_t) std::count_if (out.begin(), out.end(), [&] (const DiscoveredHost& h) { return h.ip == ip; }) >= maxHostsPerAddress)
            return out;
        DiscoveredHost h;
        h.instanceId = a.instanceId;
        aplicarAlAnfitrion (h, a, ip, now);
        insertSorted (out, std::move (h));
    }
    else if (it->heardV2 && a.version != 2 && now - it->lastV2Ms <= grace)
    {
        // A host that sends both versions must not lose its version 2 data to its own version 1
        // datagram. With a grace of 5000 and version 2 heard at 10000, version 1 at 12000 only
        // renews lastSeenMs; at 16000 it replaces the data.
        it->lastSeenMs = now;
    }
    else
    {
        const auto oldName = it->name;
        aplicarAlAnfitrion (*it, a, ip, now);
        if (it->name != oldName)
        {
            // Taken out before the erase, since erasing invalidates the iterator; inserting it
            // again restores the order the binary search relies on.
            auto moved = std::move (*it);
            out.erase (it);
            insertSorted (out, std::move (moved));
        }
    }
    return out;
}

HostList expireHosts (const HostList& hosts, int64_t now, int64_t timeout)
{
    HostList out;
    for (const auto& h : hosts)
    {
        // A host silent for exactly the timeout is still kept.
        if (now - h.lastSeenMs > timeout)
            continue;
        out.push_back (h);
        // The host is still heard, but only through version 1, so its version 2 data has gone
        // stale. Name and id do not change, so the list stays sorted.
        if (out.back().heardV2 && now - out.back().lastV2Ms > timeout)
            withdrawV2 (out.back());
    }
    return out;
}

// Compares position by position, relying on both lists being in the same order. Timestamps and
// heardV2 are left out, so a repeated announcement does not count as a change.
bool listsDiffer (const HostList& a, const HostList& b)
{
    if (a.size() != b.size())
        return true;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.instanceId != y.instanceId || x.name != y.name || x.ip != y.ip || x.port != y.port || x.acceptsControl != y.acceptsControl
            || x.openViewers != y.openViewers || x.liveId != y.liveId || x.liveIsSetlist != y.liveIsSetlist)
            return true;
    }
    return false;
}
} // namespace corvantix::net
