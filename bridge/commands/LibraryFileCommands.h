#pragma once

#include "bridge/ActionTable.h"
#include "bridge/commands/LibraryCommandsHost.h"

/** The library's files in the storage root: "library.json" (SAVE_LIBRARY, LOAD_LIBRARY), files
    stored from base64 or taken over from disk (SAVE_FILE, SAVE_FILE_FROM_PATH, each on a job
    thread answering FILE_SAVED), chunked blob uploads (WRITE_BLOB_TEMP_CHUNK) and the deletion of
    a track file or of a song's folders (DELETE_TRACK_FILE, DELETE_SONG_FILES). */
void registerLibraryFileHandlers (ActionTable& table, LibraryCommandsHost& host);

/** FILE_SAVED for a request: posted to the message thread, sent there as JSON, and on success
    also in typed form. An empty error means success. Any thread. */
void emitFileSaveResult (LibraryCommandsHost& host, const std::function<void (std::function<void()>)>& post, const juce::String& id,
                         const juce::File& file, const juce::String& error);
