/*
 * Hashes bytes with SHA-256 and builds hex text and HMAC on top of it. The update calls gather
 * input in a 64-byte block and hand each full block to comprimir, which folds it into the eight
 * state words. The finish step pads through that same update path and then reads the digest out of
 * the state. The one-shot functions and hmacSha256 keep their hashers on the stack, so calls share
 * no mutable data.
 */
#include "core/crypto/Sha256.h"

#include <cstring>

namespace corvantix::crypto
{
namespace
{
constexpr std::array<uint32_t, 64> k {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2 };

// Needs n from 1 to 31: with 0 or 32 one of the two shifts would be by the full width, which is
// undefined for a 32-bit value.
constexpr uint32_t rotr (uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }
} // namespace

void Sha256::reset() noexcept
{
    state = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    block.fill (0);
    buffered = 0;
    totalBits = 0;
}

void Sha256::comprimir (const uint8_t* b) noexcept
{
    uint32_t w[64];
    // Words are read high byte first whatever the host's byte order: bytes 01 02 03 04 give
    // 0x01020304.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t (b[4 * i]) << 24) | (uint32_t (b[4 * i + 1]) << 16) | (uint32_t (b[4 * i + 2]) << 8) | uint32_t (b[4 * i + 3]);
    for (int i = 16; i < 64; ++i)
    {
        const auto s0 = rotr (w[i - 15], 7) ^ rotr (w[i - 15], 18) ^ (w[i - 15] >> 3);
        const auto s1 = rotr (w[i - 2], 17) ^ rotr (w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto a = state[0], bb = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i)
    {
        const auto t1 = h + (rotr (e, 6) ^ rotr (e, 11) ^ rotr (e, 25)) + ((e & f) ^ (~e & g)) + k[size_t (i)] + w[i];
        const auto t2 = (rotr (a, 2) ^ rotr (a, 13) ^ rotr (a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
        // The order matters: each variable takes its neighbour's old value before that neighbour
        // is overwritten, so e must use d before d takes c.
        h = g; g = f; f = e; e = d + t1; d = c; c = bb; bb = a; a = t1 + t2;
    }
    // Added to the state, not stored over it, so each block's result depends on all blocks before
    // it. The sums wrap modulo 2^32.
    state[0] += a; state[1] += bb; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

void Sha256::update (const uint8_t* data, size_t size) noexcept
{
    if (data == nullptr || size == 0)
        return;
    totalBits += uint64_t (size) * 8;
    while (size > 0)
    {
        // With 60 bytes buffered and 10 arriving, the first pass takes 4 and compresses, the
        // second buffers the other 6.
        const auto take = std::min<size_t> (size, 64 - size_t (buffered));
        std::memcpy (block.data() + buffered, data, take);
        buffered += take;
        data += take;
        size -= take;
        // Emptying a full block at once keeps buffered between 0 and 63 from call to call, so take
        // is at least 1 and the loop ends.
        if (buffered == 64)
        {
            comprimir (block.data());
            buffered = 0;
        }
    }
}

void Sha256::update (const std::string& text) noexcept
{
    update (reinterpret_cast<const uint8_t*> (text.data()), text.size());
}

Digest Sha256::finish() noexcept
{
    // Copied before padding, because the update calls below add to totalBits too.
    const auto bits = totalBits;
    const uint8_t one = 0x80;
    const uint8_t zero = 0;
    update (&one, 1);
    // Leaves exactly 8 bytes for the length. After a 3-byte message this adds 52 zeros; after 60
    // bytes it adds 3 to fill the block, then 56 in a new one.
    while (buffered != 56)
        update (&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = uint8_t (bits >> (56 - 8 * i));
    // Brings the block to 64 bytes, which triggers the last compression; the state is final only
    // after this.
    update (length, 8);

    Digest out {};
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = 0; j < 4; ++j)
            out[4 * i + j] = uint8_t (state[i] >> (24 - 8 * j));
    return out;
}

Digest sha256 (const uint8_t* data, size_t size) noexcept
{
    Sha256 h;
    h.reset();
    h.update (data, size);
    return h.finish();
}

Digest sha256 (const std::string& text) noexcept
{
    return sha256 (reinterpret_cast<const uint8_t*> (text.data()), text.size());
}

std::string aHex (const Digest& digest)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve (64);
    for (auto byte : digest)
    {
        // Byte 0xa7 becomes "a7".
        out.push_back (hex[byte >> 4]);
        out.push_back (hex[byte & 0x0f]);
    }
    return out;
}

Digest hmacSha256 (const uint8_t* key, size_t keySize, const uint8_t* message, size_t messageSize) noexcept
{
    std::array<uint8_t, 64> padded {};
    // A key of exactly 64 bytes is used as it is. A longer one becomes its 32-byte digest, and the
    // rest of padded stays zero.
    if (keySize > 64)
    {
        const auto hashed = sha256 (key, keySize);
        std::memcpy (padded.data(), hashed.data(), hashed.size());
    }
    else if (key != nullptr && keySize > 0)
    {
        std::memcpy (padded.data(), key, keySize);
    }

    std::array<uint8_t, 64> pad {};
    for (size_t i = 0; i < 64; ++i)
        pad[i] = padded[i] ^ 0x36;
    Sha256 inner;
    inner.reset();
    inner.update (pad.data(), pad.size());
    inner.update (message, messageSize);
    const auto innerDigest = inner.finish();

    // The pad buffer can be reused because inner has already consumed its contents.
    for (size_t i = 0; i < 64; ++i)
        pad[i] = padded[i] ^ 0x5c;
    Sha256 outer;
    outer.reset();
    outer.update (pad.data(), pad.size());
    outer.update (innerDigest.data(), innerDigest.size());
    return outer.finish();
}

Digest hmacSha256 (const std::string& key, const std::string& message) noexcept
{
    return hmacSha256 (reinterpret_cast<const uint8_t*> (key.data()), key.size(),
                       reinterpret_cast<const uint8_t*> (message.data()), message.size());
}
} // namespace corvantix::crypto
