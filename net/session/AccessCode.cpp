/*
 * Draws session access codes, compares them, and picks the local IPv4 address to show to users. A
 * code is built by newAccessCode from the bytes randomBytes supplies, and codesMatch later checks
 * one that was typed in. The address side is separate: pickLocalAddress parses each candidate with
 * parseQuad, ranks it with scoreOf and keeps the best. Nothing is kept between calls, so the
 * functions need no particular order.
 */
#include "net/session/AccessCode.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <sys/random.h>

namespace corvantix::net
{
// Fills the whole buffer or throws; a count of zero returns without touching it. When getrandom
// gives nothing, the library's generator fills just the part still empty.
void randomBytes (uint8_t* out, size_t count)
{
    // getrandom may return fewer bytes than asked for, so each turn goes on from here.
    size_t filled = 0;
    while (filled < count)
    {
        const auto got = getrandom (out + filled, count - filled, 0);
        if (got > 0)
        {
            filled += static_cast<size_t> (got);
            continue;
        }
        // getrandom only fails here on very old kernels; the library's generator is the same kind.
        if (RAND_bytes (out + filled, static_cast<int> (count - filled)) == 1)
            return;
        // Both sources failed and the buffer may be half filled. Throwing keeps newAccessCode from
        // building a code out of the zeros left in its array.
        throw std::runtime_error ("no cryptographic random source");
    }
}

namespace
{
// Accepts exactly four decimal numbers from 0 to 255 separated by dots. `out` may already hold
// some of them when the result is false, so it is meaningful only on true.
bool parseQuad (const std::string& text, std::array<int, 4>& out)
{
    int part = 0;
    // -1 means no digit since the last dot, which is how "10..0.1" and an empty text are refused.
    int value = -1;
    // The added dot closes the last number, so all four go through the same check.
    for (const char c : text + ".")
    {
        if (c == '.')
        {
            // The test on `part` comes before the write: in "1.2.3.4.5" the fifth number would
            // land past the end of the array.
            if (value < 0 || value > 255 || part > 3)
                return false;
            out[static_cast<size_t> (part++)] = value;
            value = -1;
        }
        else if (c >= '0' && c <= '9')
        {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            // Stops a long run of digits before it can overflow the int; 256 to 999 are refused at
            // the next dot.
            if (value > 999)
                return false;
        }
        else
        {
            return false;
        }
    }
    // Too few numbers end here: "10.0.0" leaves `part` at 3.
    return part == 4;
}

// Ranks a parsed address; higher wins, and 0 means it is never shown.
int scoreOf (const std::array<int, 4>& a)
{
    if (a[0] == 192 && a[1] == 168)
    {
        if ((a[2] == 137 || a[2] == 49 || a[2] == 2) && a[3] == 1)
            return 200;
        // 192.168.56.x ranks below every other private range, so it is chosen only when nothing
        // else scores.
        return a[2] == 56 ? 10 : 100;
    }
    if (a[0] == 10)
        return 80;
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31)
        return 50;
    return 0;
}
} // namespace

std::string newAccessCode()
{
    // 248 = 8 × 31: bytes at or above it are drawn again so every character is equally likely.
    std::string code;
    while (code.size() < 6)
    {
        // One draw nearly always suffices, as 248 of the 256 byte values are usable; bytes left
        // over are dropped. Byte 31 gives index 0, 'A', and byte 247 gives index 30, '9'.
        std::array<uint8_t, 16> bytes {};
        randomBytes (bytes.data(), bytes.size());
        for (const auto b : bytes)
            if (b < 248 && code.size() < 6)
                code.push_back (accessCodeAlphabet[b % 31]);
    }
    return code;
}

bool codesMatch (std::string_view expected, std::string_view given) noexcept
{
    // Without the empty test, an empty expected code would match an empty guess.
    if (expected.empty() || expected.size() != given.size())
        return false;
    unsigned char diff = 0;
    // A differing bit stays set through the OR: 'A' against 'C' leaves 2, and equal bytes after it
    // cannot clear it.
    for (size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char> (expected[i] ^ given[i]);
    return diff == 0;
}

std::string pickLocalAddress (const std::vector<std::string>& addresses)
{
    std::string best;
    int bestScore = 0;
    for (const auto& text : addresses)
    {
        std::array<int, 4> a {};
        if (! parseQuad (text, a) || a[0] == 127 || (a[0] == 169 && a[1] == 254))
            continue;
        const int score = scoreOf (a);
        if (score > bestScore)
        {
            best = text;
            bestScore = score;
        }
    }
    return bestScore > 0 ? best : "127.0.0.1";
}
} // namespace corvantix::net
