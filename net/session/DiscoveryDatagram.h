#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/** The "CXSD" announcement a session host broadcasts, and the host list a listener keeps
    from what it hears. Plain values in, new values out: no state, no locks. */
namespace corvantix::net
{
/** One datagram's content. Texts are raw bytes (the name UTF-8, the live id ASCII). */
struct Announcement
{
    std::string instanceId;
    std::string name;
    uint16_t port = 0;
    bool acceptsControl = false;
    bool openViewers = false;
    std::string liveId;
    bool liveIsSetlist = false;
    uint8_t version = 1;
};

/** One host heard on the network; the list is keyed by `instanceId`. */
struct DiscoveredHost
{
    std::string instanceId;
    std::string name;
    std::string ip;
    uint16_t port = 0;
    bool acceptsControl = false;
    bool openViewers = false;
    std::string liveId;
    bool liveIsSetlist = false;
    int64_t lastSeenMs = 0;
    bool heardV2 = false;
    int64_t lastV2Ms = 0;
};

using HostList = std::vector<DiscoveredHost>;

/** A band room holds a handful of hosts: beyond these, forged announcements only cost. */
constexpr size_t maxHosts = 64;
constexpr size_t maxHostsPerAddress = 4;

constexpr size_t announcementV1Bytes = 88;
constexpr size_t announcementV2Bytes = 124;

/** 1 to 36 bytes of digits, letters, '-', '.', ':' and '_'. */
bool isValidLiveId (const std::string& id);

std::vector<uint8_t> encodeAnnouncement (const Announcement& a);
std::vector<uint8_t> encodeAnnouncementV2 (const Announcement& a);

/** True when the bytes are a valid datagram of either version; `out` is written only then. */
bool decodeAnnouncement (const uint8_t* data, size_t size, Announcement& out);

/** Drops a UTF-8 character cut short at the end of the text. */
void quitarCaracterIncompletoAlFinal (std::string& text);

/** The part of an id that travels: at most 32 bytes, cut at a zero byte. */
std::string identidadAnunciada (const std::string& id);

/** Whether the announcement is the one this installation sends. */
bool esMiAnuncio (const Announcement& a, const std::string& ownId);

/** The list (sorted by name and then id, as this function leaves it) with the announcement
    applied, in time linear in its length. A version-1 datagram leaves version-2 data younger
    than `graceMs` alone. A new host past `maxHosts`, or past `maxHostsPerAddress` from one
    address, is not listed. */
HostList applyAnnouncement (const HostList& hosts, const Announcement& a, const std::string& ip, int64_t nowMs, int64_t graceMs);

/** The list without hosts silent for longer than the timeout; stale version-2 data withdrawn. */
HostList expireHosts (const HostList& hosts, int64_t nowMs, int64_t timeoutMs);

/** Whether the lists differ in anything the page shows (times aside). */
bool listsDiffer (const HostList& a, const HostList& b);
} // namespace corvantix::net
