#include "core/crypto/Pairing.h"

#include "core/crypto/Sha256.h"

#include <vector>

namespace corvantix::crypto
{
namespace
{
    // Both peers must use the same texts: they name the scheme and its version.
    constexpr char etiquetaDeDerivacion[] = "corvantix-emparejamiento-v1-key";
    constexpr char etiquetaDelToken[] = "token";
    static_assert (sizeof (etiquetaDeDerivacion) - 1 == 31);
    static_assert (sizeof (etiquetaDelToken) - 1 == 5);
} // namespace

std::array<uint8_t, 32> derivePairingKey (const std::string& pin, const std::string& workspaceId, const std::string& userId)
{
    std::string message (etiquetaDeDerivacion);
    message += '\x1f';
    message += workspaceId;
    message += '\x1f';
    message += userId;
    return hmacSha256 (pin, message);
}

uint32_t tokenDesdeDigest (const std::array<uint8_t, 32>& digest)
{
    const auto token = (uint32_t (digest[0]) << 24) | (uint32_t (digest[1]) << 16) | (uint32_t (digest[2]) << 8) | uint32_t (digest[3]);
    return token == 0 ? 1u : token;
}

uint32_t pairingToken (const std::array<uint8_t, 32>& key)
{
    const std::string label (etiquetaDelToken);
    return tokenDesdeDigest (hmacSha256 (key.data(), key.size(), reinterpret_cast<const uint8_t*> (label.data()), label.size()));
}

void aplicarFlujo (const std::array<uint8_t, 32>& key, const std::string& nonce, int64_t offset, uint8_t* data, size_t size)
{
    if (offset < 0 || data == nullptr || size == 0)
        return;

    std::vector<uint8_t> message (nonce.begin(), nonce.end());
    message.resize (nonce.size() + 8);

    auto block = uint64_t (offset) / 32;
    auto within = size_t (uint64_t (offset) % 32);
    size_t done = 0;

    while (done < size)
    {
        for (int i = 0; i < 8; ++i)
            message[nonce.size() + size_t (i)] = uint8_t (block >> (56 - 8 * i));

        const auto stream = hmacSha256 (key.data(), key.size(), message.data(), message.size());

        for (; within < 32 && done < size; ++within, ++done)
            data[done] ^= stream[within];

        within = 0;
        ++block;
    }
}
} // namespace corvantix::crypto
