#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
#include <string>

/** SHA-256 of the library's files, as 64 lower-case hexadecimal digits. Any thread. */
namespace corvantix::storage
{
struct HuellaDeArchivo
{
    std::string contentHash;
    juce::int64 sizeBytes = 0;
};

/** Reads the regular file whole, in pieces; nothing when it is missing, not a regular file,
    cannot be read, or stop was raised on the way. */
std::optional<HuellaDeArchivo> huellaDelArchivo (const juce::File& file, const std::atomic<bool>* stop = nullptr);

std::string huellaDeLosBytes (const void* data, size_t size);
} // namespace corvantix::storage
