#pragma once
// A library folder on a disk that stops answering, for the end-to-end tests. The including
// source defines CORVANTIX_APP_TEST_DATA, the folder of stuck_disk.py.

#include "tests/support/BuildKind.h"
#include "tests/support/TempFolder.h"

#include "storage/StorageRoot.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stuckdisk
{
/** A folder of the library on a disk that stops answering when asked (tests/app/data/stuck_disk.py,
    a FUSE view of a backing folder): while the gate file exists every read of it waits. */
struct StuckDisk
{
    juce::File backing, mount, gate;
    pid_t server = -1;
    bool ready = false;
    StuckDisk (const juce::File& mountPoint) : backing (uniqueTempFolder ("cx-stuck-disk")), mount (mountPoint),
                                               gate (backing.getSiblingFile (backing.getFileName() + ".gate"))
    {
        if (geteuid() != 0 || ! juce::File ("/dev/fuse").exists())
            return;
        backing.createDirectory();
        mount.createDirectory();
        const auto log = backing.getSiblingFile (backing.getFileName() + ".log");
        server = fork();
        if (server == 0)
        {
            const int fd = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (fd, 1);
            dup2 (fd, 2);
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            execlp ("python3", "python3", CORVANTIX_APP_TEST_DATA "/stuck_disk.py", backing.getFullPathName().toRawUTF8(),
                    mount.getFullPathName().toRawUTF8(), gate.getFullPathName().toRawUTF8(), (char*) nullptr);
            _exit (127);
        }
        const auto until = juce::Time::getMillisecondCounterHiRes() + 10000;
        while (! ready && juce::Time::getMillisecondCounterHiRes() < until && waitpid (server, nullptr, WNOHANG) == 0)
        {
            ready = log.loadFileAsString().startsWith ("ready");
            juce::Thread::sleep (5);
        }
    }
    ~StuckDisk()
    {
        answer();
        if (server > 0)
        {
            kill (server, SIGTERM);
            waitpid (server, nullptr, 0);
        }
        backing.deleteRecursively();
        gate.getSiblingFile (backing.getFileName() + ".log").deleteFile();
    }
    void stopAnswering() const { gate.create(); }
    void answer() const { gate.deleteFile(); }
};

/** A stuck disk under the library's folder, or none, the test skipped: its bounds on every
    message turn are the plain build's (the readers left behind are checked in the stretch units),
    and it needs the right to mount a FUSE folder. */
inline void mountStuckDisk (std::optional<StuckDisk>& disk, const char* folder)
{
    if (corvantix::testing::underSanitizer)
        GTEST_SKIP() << "its bounds on every message turn are the plain build's";
    disk.emplace (corvantix::storage::getRoot().getChildFile (folder));
    if (disk->ready)
        return;
    disk.reset();
    GTEST_SKIP() << "this machine lets the test mount no FUSE folder";
}
} // namespace stuckdisk
