#pragma once

#include <functional>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport
{
/** Forks a child whose standard input and output are pipes to this process. In the child,
    `exec` runs once both are in place; it must not return (it ends in an exec call, then
    _exit). Returns the child's pid, or -1 when no pipe or child could be had; the parent's
    ends are `toChild` (its input) and `fromChild` (its output). */
inline pid_t forkWithPipes (const std::function<void()>& exec, int& toChild, int& fromChild)
{
    int in[2], out[2];
    if (::pipe (in) != 0)
        return -1;
    if (::pipe (out) != 0)
    {
        ::close (in[0]);
        ::close (in[1]);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2 (in[0], 0);
        ::dup2 (out[1], 1);
        ::close (in[1]);
        ::close (out[0]);
        exec();
        ::_exit (127);
    }
    ::close (in[0]);
    ::close (out[1]);
    toChild = in[1];
    fromChild = out[0];
    return pid;
}
} // namespace testsupport
