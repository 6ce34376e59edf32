#include "bridge/typed/Base64Bytes.h"

#include "platform/json/Utf8Text.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace corvantix::typed
{
namespace
{
constexpr uint8_t kBad = 0xff, kPad = 64, kOther = 0xfe;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Sextets
{
    uint8_t of[256] {};
    constexpr Sextets()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = c == 0 || c >= 0x80 ? kOther : kBad;
        for (int i = 0; i < 64; ++i)
            of[(unsigned char) kAlphabet[i]] = (uint8_t) i;
        of[(unsigned char) '='] = kPad;
    }
};
constexpr Sextets kSextets;

/** A text holding a NUL or a byte past ASCII is read as the framework reads it: as UTF-8 up
    to its first NUL, which can make a valid character out of an overlong sequence. Never the
    case for the page's own base64, so this road may be slow. */
bool decodeAsFramework (std::string_view text, uint8_t* out, size_t& size)
{
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, corvantix::json::textFromUtf8Checked (text)))
        return false;
    size = decoded.getDataSize();
    std::memcpy (out, decoded.getData(), size);
    return true;
}
} // namespace

bool Base64Bytes::decode (std::string_view text, uint8_t* out, size_t& size)
{
    const auto* in = reinterpret_cast<const unsigned char*> (text.data());
    const auto n = text.size();
    size_t i = 0, o = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto a = kSextets.of[in[i]], b = kSextets.of[in[i + 1]], c = kSextets.of[in[i + 2]], d = kSextets.of[in[i + 3]];
        if ((a | b | c | d) < 64)
        {
            const uint32_t v = ((uint32_t) a << 18) | ((uint32_t) b << 12) | ((uint32_t) c << 6) | d;
            out[o] = (uint8_t) (v >> 16);
            out[o + 1] = (uint8_t) (v >> 8);
            out[o + 2] = (uint8_t) v;
            o += 3;
            continue;
        }
        if (a == kOther || b == kOther || c == kOther || d == kOther)
            return decodeAsFramework (text, out, size);
        // Padding only as a group's third or fourth character; the fourth is checked even after
        // a third '=', though it adds nothing.
        if (a >= 64 || b >= 64 || c == kBad || d == kBad)
            return false;
        out[o++] = (uint8_t) ((a << 2) | (b >> 4));
        if (c < 64)
        {
            out[o++] = (uint8_t) ((b << 4) | (c >> 2));
            if (d < 64)
                out[o++] = (uint8_t) ((c << 6) | d);
        }
    }
    if (i < n)
    {
        // A text that ends inside a group: refused, unless the framework would have stopped earlier.
        for (; i < n; ++i)
            if (kSextets.of[in[i]] == kOther)
                return decodeAsFramework (text, out, size);
        return false;
    }
    size = o;
    return true;
}

void Base64Bytes::encode (const uint8_t* bytes, size_t count, char* out) noexcept
{
    size_t i = 0;
    for (; i + 3 <= count; i += 3, out += 4)
    {
        const uint32_t v = ((uint32_t) bytes[i] << 16) | ((uint32_t) bytes[i + 1] << 8) | bytes[i + 2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = kAlphabet[v & 63];
    }
    if (i == count)
        return;
    const uint32_t v = ((uint32_t) bytes[i] << 16) | (i + 1 < count ? (uint32_t) bytes[i + 1] << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
}
} // namespace corvantix::typed
