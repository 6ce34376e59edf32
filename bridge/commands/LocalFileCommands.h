#pragma once

#include "bridge/ActionTable.h"
#include "bridge/commands/LibraryCommandsHost.h"

/** What lies on disk and images stored into the library: CHECK_LOCAL_FILES (existence and
    size, inline), HASH_LOCAL_FILES (SHA-256 and size on a job thread), SAVE_AND_HASH_IMAGE and
    SAVE_AND_HASH_IMAGE_FROM_PATH (stored as received, answered with their hash). */
void registerLocalFileHandlers (ActionTable& table, LibraryCommandsHost& host);

/** A page path: a "file://" address as the local file it names, anything else as a local path;
    the empty file for an empty or relative path. */
juce::File localFileOfPagePath (const juce::String& path);
