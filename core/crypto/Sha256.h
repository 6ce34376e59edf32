#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvantix::crypto
{
using Digest = std::array<uint8_t, 32>;

/** Incremental SHA-256. Call reset() before the first update() and after finish(). */
class Sha256
{
public:
    void reset() noexcept;
    void update (const uint8_t* data, size_t size) noexcept;
    void update (const std::string& text) noexcept;
    Digest finish() noexcept;

private:
    void comprimir (const uint8_t* block) noexcept;

    std::array<uint32_t, 8> state {};
    std::array<uint8_t, 64> block {};
    uint64_t buffered = 0;
    uint64_t totalBits = 0;
};

Digest sha256 (const uint8_t* data, size_t size) noexcept;
Digest sha256 (const std::string& text) noexcept;

/** 64 lower-case hexadecimal characters, high nibble first. */
std::string aHex (const Digest& digest);

/** HMAC with SHA-256 and a 64-byte block; keys longer than a block are hashed first. */
Digest hmacSha256 (const uint8_t* key, size_t keySize, const uint8_t* message, size_t messageSize) noexcept;
Digest hmacSha256 (const std::string& key, const std::string& message) noexcept;
} // namespace corvantix::crypto
