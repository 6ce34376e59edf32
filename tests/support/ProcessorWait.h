#pragma once

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>

/**
    How long a thread has waited, ready to run, for a processor: the kernel's run-queue wait from
    /proc/<pid>/task/<tid>/schedstat. A bound on the wall clock for a property of the program (a
    turn of the message loop) holds only on an idle machine; less the time its threads waited for
    a processor that other work held, it holds beside any load, and still counts every wait of
    the program's own (a lock, a disk, work done on the thread).
*/
namespace processorwait
{
/** Milliseconds the thread (a task of this process, or the calling thread) has waited in all;
    0 where the kernel keeps no count. */
inline double waitedMs (const std::string& task = {})
{
    std::ifstream in (task.empty() ? std::string ("/proc/thread-self/schedstat") : "/proc/self/task/" + task + "/schedstat");
    unsigned long long running = 0, waiting = 0;
    if (! (in >> running >> waiting))
        return 0.0;
    return (double) waiting / 1.0e6;
}

/** The id of this process's thread of the given name (as the system shows it, 15 characters at
    most), empty when there is none. */
inline std::string taskNamed (const std::string& name)
{
    std::string found;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const dirent* e = ::readdir (tasks))
        {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm ("/proc/self/task/" + std::string (e->d_name) + "/comm");
            std::string text;
            if (std::getline (comm, text) && text == name)
            {
                found = e->d_name;
                break;
            }
        }
        ::closedir (tasks);
    }
    return found;
}
} // namespace processorwait
