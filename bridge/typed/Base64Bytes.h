#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvantix::typed
{
/** The bytes of base64 text, read by the framework's rules: groups of four characters from
    A-Z a-z 0-9 + /, '=' allowed only as a group's third or fourth character (a third '='
    ends the group after one byte, a fourth after two), and a text that ends inside a group
    refused. Decoded straight into the caller's buffer. */
class Base64Bytes
{
public:
    /** Decodes `text` into `out`, which holds at least maxDecodedSize (text.size()) bytes.
        Returns false for a text the framework refuses; `size` is the bytes written. */
    static bool decode (std::string_view text, uint8_t* out, size_t& size);

    static constexpr size_t maxDecodedSize (size_t textSize) noexcept { return textSize / 4 * 3 + 3; }

    /** Writes the base64 of `bytes` into `out` (encodedSize (count) characters), '='-padded
        as the framework writes it. */
    static void encode (const uint8_t* bytes, size_t count, char* out) noexcept;

    static constexpr size_t encodedSize (size_t count) noexcept { return (count + 2) / 3 * 4; }
};
} // namespace corvantix::typed
