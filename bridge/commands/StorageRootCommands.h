#pragma once

#include "bridge/ActionTable.h"
#include "bridge/commands/LibraryCommandsHost.h"

/** Where the library is kept: CHOOSE_STORAGE_DIRECTORY (the folder dialog), SET_STORAGE_ROOT
    (validate, adopt, move the audio settings and the upload queue's file), MIGRATE_SONGS_FOLDER
    (older song folders into "Songs", on a job thread with progress), GET_DISK_FREE and
    REVEAL_FOLDER. None waits for the engine. */
void registerStorageRootHandlers (ActionTable& table, LibraryCommandsHost& host);
