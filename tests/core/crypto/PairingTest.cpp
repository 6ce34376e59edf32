/*
 * Checks how a PIN and two names become a pairing key, how that key yields a nonzero 32-bit token,
 * and how it drives a keystream over a buffer from a given offset. The expected values are rebuilt
 * here with hmacSha256, so a change to the message layout, the byte order or the block counter
 * shows up as a failure.
 */
#include "core/crypto/Pairing.h"
#include "core/crypto/Sha256.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace corvantix::crypto;

TEST (PairingKey, SameInputsSameKeyAndEveryInputMatters)
{
    const auto key = derivePairingKey ("1234", "ws", "user");
    EXPECT_EQ (key, derivePairingKey ("1234", "ws", "user"));
    EXPECT_NE (key, derivePairingKey ("1234", "user", "ws"));
    EXPECT_NE (key, derivePairingKey ("1235", "ws", "user"));
    // The fields are separated, so moving a character between them changes the key.
    EXPECT_NE (derivePairingKey ("1", "ab", "c"), derivePairingKey ("1", "a", "bc"));
    // An empty PIN still derives a key, and it is the plain HMAC with an empty key.
    EXPECT_EQ (derivePairingKey ("", "w", "u"), hmacSha256 ("", std::string ("corvantix-emparejamiento-v1-key") + "\x1f" + "w" + "\x1f" + "u"));
}

TEST (PairingToken, BigEndianFirstFourBytesAndNeverZero)
{
    std::array<uint8_t, 32> digest {};
    EXPECT_EQ (tokenDesdeDigest (digest), 1u);
    // The first digest byte is the most significant one. Read the other way round, the same bytes
    // would give 0x78563412.
    digest[0] = 0x12; digest[1] = 0x34; digest[2] = 0x56; digest[3] = 0x78;
    EXPECT_EQ (tokenDesdeDigest (digest), 0x12345678u);

    const auto key = derivePairingKey ("9999", "w", "u");
    EXPECT_EQ (pairingToken (key), tokenDesdeDigest (hmacSha256 (key.data(), key.size(), reinterpret_cast<const uint8_t*> ("token"), 5)));
}

TEST (PairingKeystream, PiecesEqualTheWholeAndTwiceRestores)
{
    const auto key = derivePairingKey ("42", "w", "u");
    std::vector<uint8_t> original (200);
    std::iota (original.begin(), original.end(), uint8_t (0));

    auto whole = original;
    aplicarFlujo (key, "/lib/abc", 0, whole.data(), whole.size());
    EXPECT_NE (whole, original);

    // The keystream comes in 32-byte blocks: 1 and 7 cut inside them, 32 lands on their borders,
    // and 33 starts one byte later in each block. 200 bytes are six pieces of 33 and a last one of
    // 2, hence the std::min.
    for (const size_t piece : { size_t (1), size_t (7), size_t (32), size_t (33), size_t (64) })
    {
        auto pieces = original;
        for (size_t at = 0; at < pieces.size(); at += piece)
            aplicarFlujo (key, "/lib/abc", int64_t (at), pieces.data() + at, std::min (piece, pieces.size() - at));
        EXPECT_EQ (pieces, whole) << "piece " << piece;
    }

    // Offset 33 starts with byte 1 of block 1.
    const std::string nonce ("/lib/abc");
    std::vector<uint8_t> block1 (nonce.begin(), nonce.end());
    // The block number follows the nonce as eight big-endian bytes.
    block1.insert (block1.end(), { 0, 0, 0, 0, 0, 0, 0, 1 });
    const auto stream1 = hmacSha256 (key.data(), key.size(), block1.data(), block1.size());
    uint8_t one = 0;
    aplicarFlujo (key, "/lib/abc", 33, &one, 1);
    EXPECT_EQ (one, stream1[1]);

    aplicarFlujo (key, "/lib/abc", 0, whole.data(), whole.size());
    EXPECT_EQ (whole, original);

    auto untouched = original;
    aplicarFlujo (key, "n", -1, untouched.data(), untouched.size());
    aplicarFlujo (key, "n", 0, nullptr, 10);
    aplicarFlujo (key, "n", 0, untouched.data(), 0);
    EXPECT_EQ (untouched, original);
}
