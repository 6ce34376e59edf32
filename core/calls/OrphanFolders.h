#pragma once

#include <string>
#include <unordered_set>
#include <vector>

/** Which library folders no song or pad refers to any more and are old enough to delete.
    Works on a listing the caller made; never touches the disk. An empty reference set
    selects nothing: a library that failed to load must not empty the disk.
*/
namespace corvantix::storage
{
    struct SongFolderOnDisk
    {
        std::string name;          // the song id
        double ageMinutes = 0.0;   // since the newest change in the folder
    };

    struct PadFolderOnDisk
    {
        std::string name;          // the pad id
        double ageMinutes = 0.0;
    };

    using ReferenceSet = std::unordered_set<std::string>;

    std::vector<std::string> selectOrphanSongFolders (const std::vector<SongFolderOnDisk>& folders, const ReferenceSet& referenced,
                                                      int minimumAgeMinutes);
    std::vector<std::string> selectOrphanPadFolders (const std::vector<PadFolderOnDisk>& folders, const ReferenceSet& referenced,
                                                     int minimumAgeMinutes);
}
