#include "platform/linux/FileWrite.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantix::files
{
namespace
{
    void logFailure (const std::string& targetPath, const char* step, int error)
    {
        juce::Logger::writeToLog (juce::String ("[FILE-WRITE] ") + step + " failed, kept the old file: "
                                  + juce::String (targetPath) + " (" + juce::String (std::strerror (error)) + ")");
    }

    bool writeAll (int fd, std::string_view bytes)
    {
        while (! bytes.empty())
        {
            const auto n = ::write (fd, bytes.data(), bytes.size());
            if (n < 0)
            {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0)
            {
                errno = ENOSPC;
                return false;
            }
            bytes.remove_prefix (static_cast<size_t> (n));
        }
        return true;
    }

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        if (slash == std::string::npos) return ".";
        if (slash == 0) return "/";
        return path.substr (0, slash);
    }

    // Opens a temporary name beside the target that no one else holds. The mode 0666 is cut by
    // the umask as any new file's is; an existing target's own bits are copied afterwards.
    int openTemporary (const std::string& targetPath, std::string& tempPath)
    {
        static std::atomic<unsigned> counter { 0 };
        const auto slash = targetPath.find_last_of ('/');
        const auto folder = slash == std::string::npos ? std::string() : targetPath.substr (0, slash + 1);
        const auto name = slash == std::string::npos ? targetPath : targetPath.substr (slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            tempPath = folder + "." + name + "." + std::to_string (::getpid()) + "-"
                       + std::to_string (counter.fetch_add (1, std::memory_order_relaxed)) + ".tmp";
            const int fd = ::open (tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0 || errno != EEXIST)
                return fd;
        }
        errno = EEXIST;
        return -1;
    }

// 0 when the bytes are in place, otherwise the error of the step that failed.
int replaceFile (const std::string& targetPath, std::string_view bytes)
{
    if (targetPath.empty() || targetPath.back() == '/')
    {
        logFailure (targetPath, "naming the file", EINVAL);
        return EINVAL;
    }

    std::string tempPath;
    const int fd = openTemporary (targetPath, tempPath);
    if (fd < 0)
    {
        const int error = errno;
        logFailure (targetPath, "creating the temporary file", error);
        return error;
    }

    const char* failedStep = nullptr;
    int error = 0;
    auto fail = [&] (const char* step)
    {
        if (failedStep == nullptr)
        {
            failedStep = step;
            error = errno;
        }
    };

    if (! writeAll (fd, bytes))
        fail ("writing");
    else if (::fsync (fd) != 0)
        fail ("flushing");

    if (failedStep == nullptr)
    {
        struct stat existing {};
        if (::stat (targetPath.c_str(), &existing) == 0 && S_ISREG (existing.st_mode))
            (void) ::fchmod (fd, existing.st_mode & 07777);
    }

    if (::close (fd) != 0)
        fail ("closing");

    if (failedStep == nullptr && ::rename (tempPath.c_str(), targetPath.c_str()) != 0)
        fail ("renaming");

    if (failedStep != nullptr)
    {
        ::unlink (tempPath.c_str());
        logFailure (targetPath, failedStep, error);
        return error != 0 ? error : EIO;
    }

    // The rename itself reaches the disk only when the folder is flushed.
    const int dir = ::open (folderOf (targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }
    return 0;
}

WriteResult resultOf (int error)
{
    if (error == 0)
        return WriteResult::written;
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? WriteResult::diskFull : WriteResult::failed;
}
} // namespace

bool writeReplacing (const std::string& targetPath, std::string_view bytes)
{
    return replaceFile (targetPath, bytes) == 0;
}

bool isDiskFull (const juce::Result& streamStatus)
{
    // The framework's streams keep only strerror's text of the errno that failed them.
    if (streamStatus.wasOk())
        return false;
    const auto text = streamStatus.getErrorMessage();
    for (const int e : { ENOSPC, EDQUOT, EFBIG })
        if (text == juce::String (std::strerror (e)))
            return true;
    return false;
}

WriteResult replaceReporting (const juce::File& target, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return resultOf (replaceFile (target.getFullPathName().toStdString(), std::string_view (utf8, std::strlen (utf8))));
}

WriteResult replaceReporting (const juce::File& target, const void* data, size_t size)
{
    return resultOf (replaceFile (target.getFullPathName().toStdString(), std::string_view (static_cast<const char*> (data), size)));
}

bool writeReplacing (const juce::File& target, const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return writeReplacing (target.getFullPathName().toStdString(), std::string_view (utf8, std::strlen (utf8)));
}

bool writeReplacing (const juce::File& target, const void* data, size_t size)
{
    return writeReplacing (target.getFullPathName().toStdString(), std::string_view (static_cast<const char*> (data), size));
}
} // namespace corvantix::files
