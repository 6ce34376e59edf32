/*
 * Cuts the control stream into length-prefixed frames and authenticates what they carry. Received
 * bytes pile up in a FrameReader, whose pop yields one payload at a time; the proofs and the
 * session key are HMACs over the nonces, and a SelloDeTramas made with that key then tags and
 * checks the payloads. Sender and receiver must handle the payloads in the same order, because the
 * counter in the tag is not sent.
 */
#include "net/redundancy/ControlFrames.h"

#include <algorithm>
#include <cstring>

namespace corvantix::redundancy
{
std::vector<uint8_t> encodeFrame (const std::string& payload)
{
    const auto n = (uint32_t) payload.size();
    std::vector<uint8_t> out (4 + payload.size());
    // 300 bytes become 0, 0, 1, 44.
    out[0] = (uint8_t) (n >> 24);
    out[1] = (uint8_t) (n >> 16);
    out[2] = (uint8_t) (n >> 8);
    out[3] = (uint8_t) n;
    std::copy (payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

void FrameReader::feed (const uint8_t* bytes, size_t count)
{
    if (bytes != nullptr && count > 0)
        buffer.insert (buffer.end(), bytes, bytes + count);
}

// Taken removes one frame, so call again until NeedMore; Invalid leaves the bytes in place and
// repeats under the same limit until reset.
FrameReader::Result FrameReader::pop (std::string& out, uint32_t maxLength)
{
    if (buffer.size() < 4)
        return NeedMore;
    const uint32_t n = ((uint32_t) buffer[0] << 24) | ((uint32_t) buffer[1] << 16) | ((uint32_t) buffer[2] << 8) | buffer[3];
    if (n == 0 || n > maxLength)
        return Invalid;
    if (buffer.size() < 4 + (size_t) n)
        return NeedMore;
    out.assign ((const char*) buffer.data() + 4, n);
    buffer.erase (buffer.begin(), buffer.begin() + 4 + n);
    return Taken;
}

namespace
{
// The label differs per side, so one side's proof does not pass for the other's.
Key proof (const Key& macKey, const char* label, const std::string& cn, const std::string& sn, const std::string& cid, const std::string& sid)
{
    const std::string input = std::string (label) + '\x1f' + cn + '\x1f' + sn + '\x1f' + cid + '\x1f' + sid;
    return hmac (macKey, input);
}
} // namespace

Key pruebaDelServidor (const Key& k, const std::string& cn, const std::string& sn, const std::string& cid, const std::string& sid)
{
    return proof (k, "control servidor", cn, sn, cid, sid);
}

Key pruebaDelCliente (const Key& k, const std::string& cn, const std::string& sn, const std::string& cid, const std::string& sid)
{
    return proof (k, "control cliente", cn, sn, cid, sid);
}

Key claveDeSesion (const Key& k, const std::string& cn, const std::string& sn)
{
    return hmac (k, std::string ("control sesion") + '\x1f' + cn + '\x1f' + sn);
}

std::array<uint8_t, tagSize> SelloDeTramas::tagFor (const std::string& json, uint64_t counter) const
{
    std::string input;
    input.reserve (json.size() + 9);
    input.push_back (direction);
    // Big-endian, so both machines hash the same bytes whatever their native order.
    for (int shift = 56; shift >= 0; shift -= 8)
        input.push_back ((char) (uint8_t) (counter >> shift));
    input += json;
    const auto full = hmac (key, input);
    std::array<uint8_t, tagSize> tag {};
    std::memcpy (tag.data(), full.data(), tagSize);
    return tag;
}

std::string SelloDeTramas::sellar (const std::string& json)
{
    const auto tag = tagFor (json, next++);
    return std::string ((const char*) tag.data(), tag.size()) + json;
}

bool SelloDeTramas::abrir (const std::string& payload, std::string& json)
{
    if (payload.size() < tagSize)
        return false;
    const std::string text = payload.substr (tagSize);
    // The counter moves only after a match: a refused payload leaves both it and json unchanged.
    const auto tag = tagFor (text, next);
    if (! igualesSinFiltrarTiempo (tag.data(), payload.data(), tagSize))
        return false;
    ++next;
    json = text;
    return true;
}
} // namespace corvantix::redundancy
