#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// What two paired machines derive from the PIN both users typed: the shared key, the
// short token that marks a paired request, and the keystream over library files.
namespace corvantix::crypto
{
/** HMAC-SHA256 keyed by the PIN over the scheme label, 0x1F, workspace id, 0x1F, user id.
    An empty PIN is an empty key and still yields one. */
std::array<uint8_t, 32> derivePairingKey (const std::string& pin, const std::string& workspaceId, const std::string& userId);

/** The first four bytes (big-endian) of HMAC(key, token label); never 0 (0 becomes 1). */
uint32_t pairingToken (const std::array<uint8_t, 32>& key);
/** The token rule on a digest computed elsewhere. */
uint32_t tokenDesdeDigest (const std::array<uint8_t, 32>& digest);

/** XORs the keystream for the stream bytes [offset, offset + size) into data: block n is
    HMAC(key, nonce + n as 8 bytes big-endian). The same call enciphers and deciphers;
    a negative offset, null data or size 0 leave everything as it is. */
void aplicarFlujo (const std::array<uint8_t, 32>& key, const std::string& nonce, int64_t offset, uint8_t* data, size_t size);
} // namespace corvantix::crypto
