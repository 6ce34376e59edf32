/*
 * Packs announcements, heartbeats and positions into datagrams and reads them back with checks.
 * Writers open a packet with a zero length, append the fields in a fixed order and patch the
 * length at the end; readers pass the header checks first and then take fields at fixed offsets,
 * so the two sides must change together. A decoder writes its output fields only after its checks
 * have passed, except the announcement's version, which the header check itself sets.
 */
#include "net/redundancy/Datagrams.h"

#include <cmath>
#include <cstring>

namespace corvantix::redundancy
{
namespace
{
constexpr uint8_t magic[4] = { 'C', 'X', 'R', 'D' };

// Returns where the two length bytes sit, for closePacket to fill in.
size_t openPacket (std::vector<uint8_t>& bytes)
{
    bytes.insert (bytes.end(), magic, magic + 4);
    bytes.push_back (wireVersion);
    const size_t lengthAt = bytes.size();
    bytes.push_back (0);
    bytes.push_back (0);
    return lengthAt;
}

void putU16 (std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back ((uint8_t) (v >> 8));
    b.push_back ((uint8_t) v);
}

void putU32 (std::vector<uint8_t>& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back ((uint8_t) (v >> shift));
}

void putU64 (std::vector<uint8_t>& b, uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        b.push_back ((uint8_t) (v >> shift));
}

void closePacket (std::vector<uint8_t>& b, size_t lengthAt)
{
    // Counts from the start of the vector, so the packet must be alone in it. An announcement's
    // 107 bytes are written as 0, 107.
    const auto body = (uint16_t) (b.size() - headerSize);
    b[lengthAt] = (uint8_t) (body >> 8);
    b[lengthAt + 1] = (uint8_t) body;
}

uint16_t u16 (const uint8_t* p) { return (uint16_t) ((p[0] << 8) | p[1]); }
uint32_t u32 (const uint8_t* p) { return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3]; }
uint64_t u64 (const uint8_t* p) { return ((uint64_t) u32 (p) << 32) | u32 (p + 4); }

/** The header checks every reader makes first; body is the declared length. */
DecodeResult readHeader (const uint8_t* data, size_t size, uint8_t& version, size_t& body)
{
    version = 0;
    if (data == nullptr || size < headerSize)
        return DecodeResult::Malformed;
    if (std::memcmp (data, magic, 4) != 0)
        return DecodeResult::NotOurs;
    // Set before the comparison, so the caller can report which other version was heard.
    version = data[4];
    if (version != wireVersion)
        return DecodeResult::OtherVersion;
    body = u16 (data + 5);
    // Bytes beyond the declared body are allowed, which leaves room for the trailer; a body cut
    // short is not.
    return body > size - headerSize ? DecodeResult::Malformed : DecodeResult::Ok;
}

/** The header checks, then a body of at least `minimum` bytes. */
DecodeResult readBody (const uint8_t* data, size_t size, size_t minimum, uint8_t& version, const uint8_t*& body)
{
    size_t length = 0;
    const auto r = readHeader (data, size, version, length);
    if (r != DecodeResult::Ok)
        return r;
    body = data + headerSize;
    // More than the minimum is accepted, so a reader of the short position body takes the long one
    // too.
    return length < minimum ? DecodeResult::Malformed : DecodeResult::Ok;
}
} // namespace

std::vector<uint8_t> encodeAnnouncement (const Announcement& a)
{
    std::vector<uint8_t> b;
    b.reserve (headerSize + announcementBody);
    const auto at = openPacket (b);
    // Always 36 bytes: a shorter id is padded with zeros, a longer one cut.
    for (size_t i = 0; i < 36; ++i)
        b.push_back (i < a.instanceId.size() ? (uint8_t) a.instanceId[i] : 0);
    b.push_back ((uint8_t) a.role);
    putU16 (b, a.controlPort);
    putU32 (b, a.pairingToken);
    b.insert (b.end(), a.linkPublic.begin(), a.linkPublic.end());
    b.insert (b.end(), a.nonce.begin(), a.nonce.end());
    b.insert (b.end(), a.echo.begin(), a.echo.end());
    closePacket (b, at);
    return b;
}

std::vector<uint8_t> encodeHeartbeat (const Heartbeat& h)
{
    std::vector<uint8_t> b;
    const auto at = openPacket (b);
    putU32 (b, h.pairingToken);
    putU32 (b, h.sequence);
    b.push_back ((uint8_t) h.role);
    putU32 (b, h.appTick);
    closePacket (b, at);
    return b;
}

std::vector<uint8_t> encodePosition (const Position& p)
{
    std::vector<uint8_t> b;
    const auto at = openPacket (b);
    putU32 (b, p.pairingToken);
    putU32 (b, p.sequence);
    // The double travels as its 64 bits, which assumes the same floating-point format at both
    // ends.
    uint64_t bits = 0;
    std::memcpy (&bits, &p.positionSec, sizeof bits);
    putU64 (b, bits);
    putU32 (b, p.songHash);
    putU32 (b, p.bpmTimes100);
    putU32 (b, p.reserved);
    putU32 (b, p.flags);
    putU64 (b, p.positionAtUs);
    putU64 (b, p.sentAtUs);
    putU32 (b, p.speedMicros);
    closePacket (b, at);
    return b;
}

DecodeResult decodeAnnouncement (const uint8_t* data, size_t size, Announcement& a)
{
    const uint8_t* p = nullptr;
    if (const auto r = readBody (data, size, announcementBody, a.version, p); r != DecodeResult::Ok)
        return r;
    // An id of the full 36 characters has no zero after it, so the search stops at the field's
    // end.
    size_t idLength = 0;
    while (idLength < 36 && p[idLength] != 0)
        ++idLength;
    // The role is checked before the cast, so no value outside the enum gets in; an empty id or
    // port 0 is refused.
    if (idLength == 0 || p[36] > 2 || u16 (p + 37) == 0)
        return DecodeResult::Malformed;
    a.instanceId.assign ((const char*) p, idLength);
    a.role = (Role) p[36];
    a.controlPort = u16 (p + 37);
    a.pairingToken = u32 (p + 39);
    // Offsets follow the writer: 36 id + 1 role + 2 port + 4 token = 43, then 32 and 16 bytes
    // more.
    std::memcpy (a.linkPublic.data(), p + 43, a.linkPublic.size());
    std::memcpy (a.nonce.data(), p + 75, a.nonce.size());
    std::memcpy (a.echo.data(), p + 91, a.echo.size());
    return DecodeResult::Ok;
}

DecodeResult decodeHeartbeat (const uint8_t* data, size_t size, Heartbeat& h)
{
    uint8_t version = 0;
    const uint8_t* p = nullptr;
    if (const auto r = readBody (data, size, heartbeatBody, version, p); r != DecodeResult::Ok)
        return r;
    if (p[8] > 2)
        return DecodeResult::Malformed;
    h.pairingToken = u32 (p);
    h.sequence = u32 (p + 4);
    h.role = (Role) p[8];
    h.appTick = u32 (p + 9);
    return DecodeResult::Ok;
}

DecodeResult decodePosition (const uint8_t* data, size_t size, Position& out)
{
    uint8_t version = 0;
    const uint8_t* p = nullptr;
    if (const auto r = readBody (data, size, positionBody, version, p); r != DecodeResult::Ok)
        return r;
    // Read again from the header because readBody returns no length; it has already checked that
    // these bytes exist.
    const size_t body = ((size_t) data[5] << 8) | data[6];
    const uint64_t bits = u64 (p + 8);
    double seconds = 0;
    std::memcpy (&seconds, &bits, sizeof seconds);
    if (! std::isfinite (seconds) || seconds < 0)   // an infinite one would reach seek and play
        return DecodeResult::Malformed;
    out.pairingToken = u32 (p);
    out.sequence = u32 (p + 4);
    out.positionSec = seconds;
    out.songHash = u32 (p + 16);
    out.bpmTimes100 = u32 (p + 20);
    out.reserved = u32 (p + 24);
    out.flags = u32 (p + 28);
    out.timed = body >= timedPositionBody;
    // Cleared for a short body, so a reused struct keeps no old times.
    out.positionAtUs = out.timed ? u64 (p + 32) : 0;
    out.sentAtUs = out.timed ? u64 (p + 40) : 0;
    out.speedMicros = out.timed ? u32 (p + 48) : 0;
    return DecodeResult::Ok;
}

DecodeResult peekHeader (const uint8_t* data, size_t size, uint8_t& version)
{
    size_t body = 0;
    return readHeader (data, size, version, body);
}

uint32_t fnv1a (const std::string& text)
{
    uint32_t h = 2166136261u;
    // Unsigned, because a negative char would be sign-extended and change the upper bits of the
    // hash.
    for (const unsigned char c : text)
    {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

const char* roleName (Role r)
{
    return r == Role::Primary ? "primary" : (r == Role::Standby ? "standby" : "solo");
}
} // namespace corvantix::redundancy
