#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/** A named pipe for a test. A reader that (wrongly) opened it would wait for a writer for ever;
    releaseReaders opens the write end without waiting and closes it, so such a reader goes on
    and reads end of file, and a failing test ends instead of hanging. */
class TestFifo
{
public:
    explicit TestFifo (const juce::File& at) : file (at)
    {
        file.getParentDirectory().createDirectory();
        made = ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
    }
    ~TestFifo()
    {
        releaseReaders();
        file.deleteFile();
    }
    TestFifo (const TestFifo&) = delete;
    TestFifo& operator= (const TestFifo&) = delete;

    bool ok() const { return made; }
    const juce::File& getFile() const { return file; }

    /** Returns how many times a waiting reader was found (0 when none ever opened it). */
    int releaseReaders (int attempts = 20) const
    {
        int released = 0;
        for (int i = 0; i < attempts; ++i)
        {
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
            {
                ++released;
                ::close (fd);
            }
            juce::Thread::sleep (10);
        }
        return released;
    }

private:
    juce::File file;
    bool made = false;
};
