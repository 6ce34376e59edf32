/*
 * Checks sha256, the incremental Sha256 class, the hex writer and hmacSha256 against fixed
 * digests, and, where OpenSSL is built in, against its results on generated inputs. The one-shot
 * functions are tied to known vectors first; the piecewise test then uses sha256 itself as its
 * reference, so a failure there alone points at the buffering between updates.
 */
#include "core/crypto/Sha256.h"

#include <gtest/gtest.h>
#include <random>

#if CORVANTIX_HAVE_OPENSSL
 #include <openssl/evp.h>
 #include <openssl/hmac.h>
#endif

using namespace corvantix::crypto;

namespace
{
// Turns two hex digits at a time into one byte, so "0a0b" gives the bytes 10 and 11. A trailing
// odd digit is dropped, and std::stoi throws if a pair does not begin with a hex digit.
std::string fromHex (const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back (char (std::stoi (hex.substr (i, 2), nullptr, 16)));
    return out;
}
} // namespace

struct DigestRow { const char* name; std::string input; const char* hex; };

TEST (Sha256, PublishedVectors)
{
    // The 55 and 56 byte rows sit on the padding limit. Padding needs one marker byte and an
    // 8-byte length: 55 + 1 + 8 = 64 still fits one block, while 56 spills into a second.
    const DigestRow rows[] = {
        { "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "55 bytes", std::string (55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318" },
        { "56 bytes", std::string (56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a" },
        { "million a", std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (aHex (sha256 (r.input)), r.hex) << r.name;
}

TEST (Sha256, PiecewiseUpdatesGiveTheSameDigest)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text.push_back (char (i * 7));
    // 63, 64 and 65 fall on either side of the 64-byte block, so the internal buffer is left
    // nearly full, exactly full and overrun. 999 leaves a second update of a single byte.
    for (size_t piece : { size_t (1), size_t (3), size_t (63), size_t (64), size_t (65), size_t (999) })
    {
        Sha256 h;
        h.reset();
        for (size_t at = 0; at < text.size(); at += piece)
            h.update (reinterpret_cast<const uint8_t*> (text.data()) + at, std::min (piece, text.size() - at));
        h.update (nullptr, 5); // adds nothing
        EXPECT_EQ (h.finish(), sha256 (text)) << piece;
    }
}

TEST (Sha256, HexKeepsLeadingZeroNibble)
{
    Digest d {};
    // A writer that drops the leading zero would print "a" for this byte and shift the digits
    // after it.
    d[0] = 0x0a;
    EXPECT_EQ (aHex (d).substr (0, 4), "0a00");
}

struct HmacRow { const char* name; std::string key, message; const char* hex; };

TEST (HmacSha256, Rfc4231Cases)
{
    const HmacRow rows[] = {
        { "case 1", std::string (20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "case 2", "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { "case 3", std::string (20, '\xaa'), std::string (50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
        { "case 4", fromHex ("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string (50, '\xcd'),
          "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
        { "case 6 (131-byte key is hashed)", std::string (131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
          "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (aHex (hmacSha256 (r.key, r.message)), r.hex) << r.name;
}

#if CORVANTIX_HAVE_OPENSSL
TEST (HmacSha256, AgreesWithTheSystemLibraryOnRandomInputs)
{
    // The fixed seed gives the same inputs on each run, so the round number in a failure message
    // is enough to reproduce it.
    std::mt19937 rng (1234);
    for (int round = 0; round < 300; ++round)
    {
        // Key sizes straddle the 64-byte block: 64 is used as is, 65 is hashed first.
        const size_t keySize = size_t (round % 130);
        const size_t messageSize = size_t (rng() % 600);
        std::string key (keySize, '\0'), message (messageSize, '\0');
        for (auto& c : key) c = char (rng());
        for (auto& c : message) c = char (rng());

        unsigned char ref[32];
        unsigned int refLen = 0;
        HMAC (EVP_sha256(), key.data(), int (key.size()), reinterpret_cast<const unsigned char*> (message.data()),
              message.size(), ref, &refLen);
        const auto ours = hmacSha256 (key, message);
        // This stops the test before the comparison below reads 32 bytes of ref.
        ASSERT_EQ (refLen, 32u);
        EXPECT_TRUE (std::equal (ours.begin(), ours.end(), ref)) << "round " << round;

        unsigned char digest[32];
        unsigned int digestLen = 0;
        EVP_Digest (message.data(), message.size(), digest, &digestLen, EVP_sha256(), nullptr);
        const auto plain = sha256 (message);
        EXPECT_TRUE (std::equal (plain.begin(), plain.end(), digest)) << "round " << round;
    }
}
#endif
