#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The three datagrams of the backup link ("CXRD"): announcements, heartbeats and position
// reports. Big-endian, a 7-byte header (magic, version, body length), then the body. Every
// datagram that leaves this program is followed by an authentication trailer (WireAuth.h).
namespace corvantix::redundancy
{
/** The version this program speaks. Version 3 carried no trailer; version 4 announcements
    were not bound to their sender and carried no link key; version 5 carried no nonce, so a
    recording of a pair paired again after a restart. A peer speaking an older one is told
    apart (and reported) instead of being trusted. */
inline constexpr uint8_t wireVersion = 6;
inline constexpr size_t headerSize = 7;
inline constexpr size_t announcementBody = 107, heartbeatBody = 13, positionBody = 32;
/** A position body that carries the sender's clock (appended fields; the first 32 bytes are unchanged). */
inline constexpr size_t timedPositionBody = 52;
inline constexpr size_t announcementNonceSize = 16;
using AnnouncementNonce = std::array<uint8_t, announcementNonceSize>;

enum class Role : uint8_t { None = 0, Primary = 1, Standby = 2 };
enum class DecodeResult { Ok = 0, NotOurs = 1, OtherVersion = 2, Malformed = 3 };

struct Announcement
{
    std::string instanceId;
    Role role = Role::None;
    uint16_t controlPort = 0;
    uint32_t pairingToken = 0;
    std::array<uint8_t, 32> linkPublic {};   // the sender's X25519 public key for this enable
    AnnouncementNonce nonce {};   // drawn by the sender at every enable
    AnnouncementNonce echo {};    // the nonce of the machine it answers (zeros when it answers none)
    uint8_t version = 0;   // filled by the reader only
};

struct Heartbeat
{
    uint32_t pairingToken = 0;
    uint32_t sequence = 0;
    Role role = Role::None;
    uint32_t appTick = 0;
};

struct Position
{
    uint32_t pairingToken = 0;
    uint32_t sequence = 0;
    double positionSec = 0;
    uint32_t songHash = 0;
    uint32_t bpmTimes100 = 0;
    uint32_t reserved = 0;
    uint32_t flags = 0;   // bit 0 playing, bit 3 counting in
    // Appended after the first 32 bytes of the body, so a reader of the short form skips them
    // and a sender of the short form is still read. Times are microseconds of the sender's own
    // monotonic clock: when positionSec is heard at its output, and when the report left.
    uint64_t positionAtUs = 0;
    uint64_t sentAtUs = 0;
    uint32_t speedMicros = 0;   // song seconds per second of that clock, x 1e6 (0 when standing)
    bool timed = false;         // the sender carried the three fields above (reader fills it; the writer always writes them)

    static constexpr uint32_t playingFlag = 1u, countingInFlag = 8u;
};

std::vector<uint8_t> encodeAnnouncement (const Announcement&);
std::vector<uint8_t> encodeHeartbeat (const Heartbeat&);
std::vector<uint8_t> encodePosition (const Position&);

DecodeResult decodeAnnouncement (const uint8_t* data, size_t size, Announcement&);
DecodeResult decodeHeartbeat (const uint8_t* data, size_t size, Heartbeat&);
DecodeResult decodePosition (const uint8_t* data, size_t size, Position&);
/** Checks only the header; version is 0 unless the magic matched. */
DecodeResult peekHeader (const uint8_t* data, size_t size, uint8_t& version);

/** 32-bit FNV-1a over the bytes: song identity and report de-duplication. */
uint32_t fnv1a (const std::string&);

/** "primary", "standby" or "solo". */
const char* roleName (Role);
} // namespace corvantix::redundancy
