/*
 * Hashes a file in pieces of up to 1 MiB and counts the bytes as they pass, so the hash and the
 * size come from one and the same reading.
 */
#include "storage/FileHash.h"

#include "core/crypto/Sha256.h"
#include "platform/linux/RegularFile.h"

#include <vector>

namespace corvantix::storage
{
std::optional<HuellaDeArchivo> huellaDelArchivo (const juce::File& file, const std::atomic<bool>* stop)
{
    // Tested before the open, since opening a named pipe for reading can wait for a writer.
    if (! files::isRegularFile (file))
        return std::nullopt;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;

    crypto::Sha256 sha;
    sha.reset();
    std::vector<uint8_t> buffer (1 << 20);
    juce::int64 total = 0;
    for (;;)
    {
        if (stop != nullptr && stop->load (std::memory_order_acquire))
            return std::nullopt;
        const auto n = in.read (buffer.data(), (int) buffer.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        sha.update (buffer.data(), (size_t) n);
        total += n;
    }
    // A failed read can look like the end of the file, so the status is asked before a hash of
    // half the bytes is returned.
    if (in.getStatus().failed())
        return std::nullopt;
    return HuellaDeArchivo { crypto::aHex (sha.finish()), total };
}

std::string huellaDeLosBytes (const void* data, size_t size)
{
    return crypto::aHex (crypto::sha256 (static_cast<const uint8_t*> (data), size));
}
} // namespace corvantix::storage
