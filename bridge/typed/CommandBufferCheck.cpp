#include "bridge/typed/CommandBufferCheck.h"

#include "corvantix_bridge_generated.h"

namespace corvantix::typed
{
bool verifyCommandBuffer (const uint8_t* bytes, size_t size)
{
    if (bytes == nullptr || size < smallestBuffer)
        return false;

    const auto root = flatbuffers::ReadScalar<int32_t> (bytes);
    if (root <= 0 || static_cast<size_t> (root) > size - 1)
        return false;

    // The 64 MiB cap on the envelope keeps every buffer far below the verifier's own maximum.
    flatbuffers::Verifier::Options options;
    options.max_depth = 64;
    options.max_tables = 1000000;
    options.check_alignment = true;
    options.check_nested_flatbuffers = true;
    flatbuffers::Verifier verifier (bytes, size, options);
    return verifier.VerifyBuffer<corvantix::bridge::ToNativeMessage> (nullptr);
}
} // namespace corvantix::typed
