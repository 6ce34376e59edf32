/*
 * Builds the accept key of the WebSocket handshake and the bytes of outgoing frames, and masks
 * payloads in place. The functions keep no state and do not call each other.
 */
#include "net/session/WebSocketFrame.h"

#include <openssl/sha.h>

namespace corvantix::ws
{
juce::String computeAcceptKey (const juce::String& key)
{
    const std::string input = key.toStdString() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1 (reinterpret_cast<const unsigned char*> (input.data()), input.size(), digest);
    return juce::Base64::toBase64 (digest, sizeof (digest));
}

std::string encodeServerFrame (uint8_t opcode, const char* data, size_t length)
{
    std::string frame;
    // The longest header takes 10 bytes: the opcode, the length marker and eight length bytes.
    frame.reserve (length + 10);
    frame.push_back (static_cast<char> (0x80 | (opcode & 0x0f)));
    if (length <= 125)
    {
        frame.push_back (static_cast<char> (length));
    }
    else if (length <= 65535)
    {
        // 126 announces a two-byte big-endian length: 300 goes out as 126, 1, 44.
        frame.push_back (static_cast<char> (126));
        frame.push_back (static_cast<char> ((length >> 8) & 0xff));
        frame.push_back (static_cast<char> (length & 0xff));
    }
    else
    {
        frame.push_back (static_cast<char> (127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back (static_cast<char> ((static_cast<uint64_t> (length) >> shift) & 0xff));
    }
    if (length > 0)
        frame.append (data, length);
    return frame;
}

std::string closeBody (uint16_t code)
{
    return { static_cast<char> (code >> 8), static_cast<char> (code & 0xff) };
}

void applyMask (char* data, size_t length, const uint8_t key[4]) noexcept
{
    // XOR undoes itself, so one loop masks and unmasks. The key index restarts at 0 on each call,
    // so a payload handed over in pieces must be split at multiples of four.
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<char> (static_cast<uint8_t> (data[i]) ^ key[i % 4]);
}
} // namespace corvantix::ws
