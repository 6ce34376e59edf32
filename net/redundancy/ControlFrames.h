#pragma once

#include "net/redundancy/WireAuth.h"

#include <cstdint>
#include <string>
#include <vector>

// The control stream between the two machines: frames of a 4-byte big-endian length and a
// payload. A connection opens with a handshake in plain JSON frames (each side's nonce, then
// proofs that both hold the pairing key); after it every payload is a 16-byte tag followed by
// the JSON text, the tag made under the connection's session key over the direction, an
// implicit per-direction counter and the text, so nothing can be forged, replayed or reordered.
namespace corvantix::redundancy
{
inline constexpr uint32_t maxFrameLength = 4194304;
inline constexpr size_t nonceSize = 16;

/** Whether a control text of that many bytes, sealed, fits one frame the peer accepts. */
inline constexpr bool cabeEnUnaTrama (size_t jsonBytes) noexcept { return jsonBytes + tagSize <= maxFrameLength; }

std::vector<uint8_t> encodeFrame (const std::string& payload);

class FrameReader
{
public:
    enum Result { Taken = 0, NeedMore = 1, Invalid = 2 };
    void feed (const uint8_t* bytes, size_t count);
    /** The length is judged as soon as its four bytes are here. */
    Result pop (std::string& out, uint32_t maxLength);
    void reset() { buffer.clear(); }
    size_t buffered() const noexcept { return buffer.size(); }

private:
    std::vector<uint8_t> buffer;
};

/** What the accepting side proves: it holds the key and answers this very connection. */
Key pruebaDelServidor (const Key& macKey, const std::string& clientNonce, const std::string& serverNonce,
                       const std::string& clientId, const std::string& serverId);
/** What the connecting side proves in return. */
Key pruebaDelCliente (const Key& macKey, const std::string& clientNonce, const std::string& serverNonce,
                      const std::string& clientId, const std::string& serverId);
Key claveDeSesion (const Key& macKey, const std::string& clientNonce, const std::string& serverNonce);

/** Tags one direction of an established connection. Each side has one for what it writes
    (only the writer thread uses it) and one for what it reads (only the reading thread). */
class SelloDeTramas
{
public:
    SelloDeTramas() = default;
    SelloDeTramas (const Key& sessionKey, bool fromServer) : key (sessionKey), direction (fromServer ? 'S' : 'C') {}

    /** The payload to frame: the tag, then the text. */
    std::string sellar (const std::string& json);
    /** The text of a payload whose tag is the next one expected; false otherwise. */
    bool abrir (const std::string& payload, std::string& json);

private:
    std::array<uint8_t, tagSize> tagFor (const std::string& json, uint64_t counter) const;

    Key key {};
    char direction = 'C';
    uint64_t next = 0;
};
} // namespace corvantix::redundancy
