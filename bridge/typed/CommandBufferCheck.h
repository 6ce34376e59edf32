#pragma once

#include <cstddef>
#include <cstdint>

namespace corvantix::typed
{
/** The checks a decoded command buffer passes before anything is read from it: at least
    12 bytes, a root offset inside the buffer, and the FlatBuffers verifier over the whole
    command (depth 64, 1,000,000 tables, alignment and nested buffers checked). */
bool verifyCommandBuffer (const uint8_t* bytes, size_t size);

constexpr size_t smallestBuffer = 12; // root offset, vtable size and length, one table offset
} // namespace corvantix::typed
