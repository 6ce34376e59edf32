// Forced into the framework's core module only (cmake/Dependencies.cmake). Its directory
// listing turns each entry's name into a string unchecked, and on a name that is not UTF-8
// (a file named on another system, in Latin-1) that writes past the end of the string: one
// such file in a folder the program lists would stop it. The listing is handed only the
// entries whose names are UTF-8 text; the others are left on disk as they are, named by
// nothing of ours.
#pragma once

#include "../platform/json/Utf8Check.h"

#include <dirent.h>

inline struct dirent* corvantixReaddirOfText (DIR* folder)
{
    for (;;)
    {
        auto* entry = ::readdir (folder);
        if (entry == nullptr || corvantix::json::isUtf8Text (entry->d_name))
            return entry;
    }
}

#define readdir corvantixReaddirOfText
