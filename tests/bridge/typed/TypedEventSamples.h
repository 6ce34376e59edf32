/*
 * Fills generated event structs from plain arguments, so that a test or the peer tool can build
 * one inside a call to sendEvent. Each helper returns its struct by value and leaves the sending
 * to the caller.
 */
#pragma once

#include "bridge/typed/TypedEvents.h"

#include <string>
#include <tuple>
#include <vector>

/** The three events the program sends straight from its callers, filled in one line. */
namespace typedtest
{
inline corvantix::bridge::LocalFilesStatusT localFilesStatus (std::string id, const std::vector<std::tuple<std::string, bool, int64_t>>& items)
{
    corvantix::bridge::LocalFilesStatusT e;
    e.id = std::move (id);
    for (const auto& [trackId, exists, sizeBytes] : items)
    {
        // Each item lives on the heap behind its own pointer, so the reference stays valid when
        // the vector grows. Items keep the order of the list.
        auto& item = *e.items.emplace_back (std::make_unique<corvantix::bridge::LocalFileStatusItemT>());
        item.trackId = trackId;
        item.exists = exists;
        item.sizeBytes = sizeBytes;
    }
    return e;
}

// Several neighbouring parameters are strings, so swapped ones still compile: url comes before
// contentHash, and mimeType before error.
inline corvantix::bridge::ImageSaveCompleteT imageSaveComplete (std::string id, bool success, std::string url, std::string contentHash,
                                                                int64_t sizeBytes, std::string mimeType, std::string error)
{
    corvantix::bridge::ImageSaveCompleteT e;
    e.id = std::move (id);
    e.success = success;
    e.url = std::move (url);
    e.contentHash = std::move (contentHash);
    e.sizeBytes = sizeBytes;
    e.mimeType = std::move (mimeType);
    e.error = std::move (error);
    return e;
}

inline corvantix::bridge::FileSavedT fileSaved (std::string id, std::string path, std::string url)
{
    corvantix::bridge::FileSavedT e;
    e.id = std::move (id);
    e.path = std::move (path);
    e.url = std::move (url);
    return e;
}
} // namespace typedtest
