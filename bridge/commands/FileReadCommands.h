#pragma once

#include "bridge/ActionTable.h"
#include "bridge/commands/LibraryCommandsHost.h"

/** OPEN_AUDIO_FILE_PICKER (the system's dialog for audio files or a folder of them, answered
    with composed absolute paths) and READ_FILE_BASE64 (one file of at most 32 MiB, read whole on
    a job thread and answered in base64). */
void registerFileReadHandlers (ActionTable& table, LibraryCommandsHost& host);

inline constexpr juce::int64 readFileBase64Limit = 33554432;
