/*
 * Checks which song and pad folders count as orphans, given the names in use and an age limit.
 */
#include "core/calls/OrphanFolders.h"

#include <gtest/gtest.h>

using namespace corvantix::storage;

TEST (OrphanFolders, OnlyOldUnreferencedNamedFolders)
{
    const std::vector<SongFolderOnDisk> songs { { "a", 120 }, { "b", 30 }, { "c", 29.9 }, { "", 500 }, { "Live", 90 }, { "x", 1 } };
    // With no referenced names nothing is picked, however old.
    EXPECT_TRUE (selectOrphanSongFolders (songs, {}, 30).empty());
    // The name live does not keep Live, and an age of exactly 30 is enough.
    EXPECT_EQ (selectOrphanSongFolders (songs, { "live", "keep" }, 30), (std::vector<std::string> { "a", "b", "Live" }));
    EXPECT_EQ (selectOrphanPadFolders ({ { "p1", 40 }, { "p2", 40 } }, { "p2" }, 30), (std::vector<std::string> { "p1" }));
}
