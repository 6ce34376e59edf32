#pragma once

#include <array>
#include <cstddef>

// What the readers of the page's posted texts share about the bytes of a JSON string.
namespace corvantix::bridge::jsonbytes
{
/** A hex digit's value; -1 for any other byte. */
constexpr int hexValue (int c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/** The bytes that end a run of a string's raw bytes: its quote, an escape, a control character,
    and with `pastAscii` the lead of a character past ASCII, for a reader that checks each one
    before it joins the run. */
constexpr std::array<bool, 256> runStops (bool pastAscii)
{
    std::array<bool, 256> stops {};
    for (int c = 0; c < 256; ++c)
        stops[(std::size_t) c] = c < 0x20 || c == '"' || c == '\\' || (pastAscii && c >= 0x80);
    return stops;
}

/** A code point as UTF-8, as the JSON reader writes an escape; the number of bytes written. */
inline int encodeUtf8 (char32_t cp, char* out) noexcept
{
    if (cp < 0x80)
        return out[0] = (char) cp, 1;
    if (cp < 0x800)
        return out[0] = (char) (0xc0 | (cp >> 6)), out[1] = (char) (0x80 | (cp & 0x3f)), 2;
    if (cp < 0x10000)
    {
        out[0] = (char) (0xe0 | (cp >> 12));
        out[1] = (char) (0x80 | ((cp >> 6) & 0x3f));
        out[2] = (char) (0x80 | (cp & 0x3f));
        return 3;
    }
    out[0] = (char) (0xf0 | (cp >> 18));
    out[1] = (char) (0x80 | ((cp >> 12) & 0x3f));
    out[2] = (char) (0x80 | ((cp >> 6) & 0x3f));
    out[3] = (char) (0x80 | (cp & 0x3f));
    return 4;
}
} // namespace corvantix::bridge::jsonbytes
