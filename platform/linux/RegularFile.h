#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace corvantix::files
{
/** Whether the path names a regular file, links followed. A FIFO, a device or a socket is not
    one: opening it for reading can wait for a writer for ever, and a path a page names must
    never hold a thread (nor, through it, the program's shutdown). stat itself never waits on them. */
inline bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace corvantix::files
