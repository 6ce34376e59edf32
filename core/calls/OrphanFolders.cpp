/*
 * Filters a folder listing down to the names that are unreferenced and old enough, with one
 * template behind both the song and the pad call.
 */
#include "core/calls/OrphanFolders.h"

namespace corvantix::storage
{
    namespace
    {
        template <typename Folder>
        std::vector<std::string> select (const std::vector<Folder>& folders, const ReferenceSet& referenced, int minimumAgeMinutes)
        {
            std::vector<std::string> out;
            // Without this return each named folder of sufficient age would pass the lookup below.
            if (referenced.empty())
                return out;
            // The age limit is inclusive: with a minimum of 30, a folder aged 30.0 is selected and
            // one aged 29.5 is not.
            for (const auto& f : folders)
                if (! f.name.empty() && referenced.count (f.name) == 0 && f.ageMinutes >= minimumAgeMinutes)
                    out.push_back (f.name);
            return out;
        }
    }

    std::vector<std::string> selectOrphanSongFolders (const std::vector<SongFolderOnDisk>& folders, const ReferenceSet& referenced,
                                                      int minimumAgeMinutes)
    {
        return select (folders, referenced, minimumAgeMinutes);
    }

    std::vector<std::string> selectOrphanPadFolders (const std::vector<PadFolderOnDisk>& folders, const ReferenceSet& referenced,
                                                     int minimumAgeMinutes)
    {
        return select (folders, referenced, minimumAgeMinutes);
    }
}
