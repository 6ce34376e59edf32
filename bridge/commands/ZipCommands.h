#pragma once

#include "bridge/ActionTable.h"
#include "bridge/commands/LibraryCommandsHost.h"

/** EXTRACT_ZIP (an archive on disk unpacked into a fresh "unzip-" folder of the root's "tmp" on a
    job thread, answered with the extracted files) and SWEEP_ORPHAN_SONG_FOLDERS (the song and
    pad folders nothing refers to, deleted on job threads; no answer, only log lines). */
void registerZipHandlers (ActionTable& table, LibraryCommandsHost& host);
