#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvantix::ws
{
/** The opcodes this server acts on. */
enum Opcode : uint8_t
{
    continuation = 0,
    text = 1,
    binary = 2,
    close = 8,
    ping = 9,
    pong = 10
};

/** Frames announcing more than this end the connection. */
constexpr uint64_t maxFrameBytes = 1048576;

/** Close codes sent back (RFC 6455, 7.4.1). */
constexpr uint16_t closeProtocolError = 1002;
constexpr uint16_t closeTooBig = 1009;

/** The "Sec-WebSocket-Accept" value for a "Sec-WebSocket-Key": base64 of the SHA-1 of the
    key followed by the protocol's fixed GUID. */
juce::String computeAcceptKey (const juce::String& key);

/** One unmasked frame as a server writes it, FIN always set. */
std::string encodeServerFrame (uint8_t opcode, const char* data, size_t length);

/** The body of a close frame: the code, big-endian. */
std::string closeBody (uint16_t code);

/** Applies (or removes) a masking key in place. */
void applyMask (char* data, size_t length, const uint8_t key[4]) noexcept;
} // namespace corvantix::ws
