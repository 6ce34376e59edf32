/*
 * Replaces a file by writing a temporary beside it and renaming that over the target once its
 * bytes are on disk. The public functions differ in how they take the bytes and report the result;
 * they all end in replaceWith, which is handed a function that fills the temporary's descriptor.
 * Errors travel as errno values, so each one must be saved before another call can change it.
 * resultOf and the bool wrappers turn the value into the caller's kind of answer.
 */
#include "platform/linux/FileWrite.h"

#include "platform/linux/Beneath.h"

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

    // write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the
    // other 6. A signal before any byte was taken (EINTR) only repeats the call.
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
                // A write that takes nothing sets no errno, so one is given here; resultOf then
                // reports diskFull.
                errno = ENOSPC;
                return false;
            }
            bytes.remove_prefix (static_cast<size_t> (n));
        }
        return true;
    }

    // "/x/a.txt" gives "/x", "/a.txt" gives "/", and a bare "a.txt" gives ".", the current folder.
    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        if (slash == std::string::npos) return ".";
        if (slash == 0) return "/";
        return path.substr (0, slash);
    }
} // namespace

namespace
{
// The replace itself, its body written by `body` into the temporary's descriptor (false with
// errno set when a write failed; ECANCELED when the caller gave up, which is not logged).
int replaceWith (int folder, const std::string& name, const std::function<bool (int)>& body, const std::string& label)
{
    // The name is used relative to the folder's handle, so a slash or ".." would lead out of that
    // folder.
    if (name.empty() || name == "." || name == ".." || name.find ('/') != std::string::npos)
    {
        logFailure (label, "naming the file", EINVAL);
        return EINVAL;
    }

    // The mode 0666 is cut by the umask as any new file's is; an existing target's own bits are
    // copied afterwards.
    std::string tempName;
    auto temporary = createTemporaryIn (folder, name, tempName);
    if (! temporary)
    {
        const int error = errno;
        logFailure (label, "creating the temporary file", error);
        return error;
    }

    const char* failedStep = nullptr;
    int error = 0;
    // Keeps the first failure only. The steps after it, such as closing, still run and may fail as
    // well, but the first one is the cause to report.
    auto fail = [&] (const char* step)
    {
        if (failedStep == nullptr)
        {
            failedStep = step;
            error = errno;
        }
    };

    // The flush must come before the rename; otherwise a power cut could leave the target's name
    // on a file whose bytes never reached the disk.
    if (! body (temporary.get()))
        fail ("writing");
    else if (::fsync (temporary.get()) != 0)
        fail ("flushing");

    if (failedStep == nullptr)
    {
        // Done before the rename, so the file never appears under its final name with the wrong
        // bits. A link at the target is not followed and lends no bits; the rename replaces the
        // link itself.
        struct stat existing {};
        if (::fstatat (folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (existing.st_mode))
            (void) ::fchmod (temporary.get(), existing.st_mode & 07777);
    }

    // Closed even when an earlier step failed, and before the rename, because close can be the
    // first to report a failed write.
    if (temporary.close() != 0)
        fail ("closing");

    if (failedStep == nullptr)
        if (const int e = renameIn (folder, tempName, name); e != 0)
        {
            // renameIn returns its error, while fail reads errno.
            errno = e;
            fail ("renaming");
        }

    if (failedStep != nullptr)
    {
        ::unlinkat (folder, tempName.c_str(), 0);
        if (error != ECANCELED)
            logFailure (label, failedStep, error);
        // A step that failed without setting errno must not come back as 0, which means the file
        // is in place.
        return error != 0 ? error : EIO;
    }
    return 0;
}

// 0 when the bytes are in place, otherwise the error of the step that failed. The target's own
// folder is opened once; the temporary is made and renamed through that handle.
int replaceFileWith (const std::string& targetPath, const std::function<bool (int)>& body)
{
    if (targetPath.empty() || targetPath.back() == '/')
    {
        logFailure (targetPath, "naming the file", EINVAL);
        return EINVAL;
    }
    const auto folder = openFolder (folderOf (targetPath));
    if (! folder)
    {
        const int error = errno;
        logFailure (targetPath, "opening the folder", error);
        return error;
    }
    // Only the last part of the path is passed on, since the folder is already held open:
    // "/x/a.txt" becomes "a.txt".
    const auto slash = targetPath.find_last_of ('/');
    return replaceWith (folder.get(), slash == std::string::npos ? targetPath : targetPath.substr (slash + 1), body, targetPath);
}

int replaceFile (const std::string& targetPath, std::string_view bytes)
{
    return replaceFileWith (targetPath, [bytes] (int fd) { return writeAll (fd, bytes); });
}
} // namespace

int replaceIn (int folder, const std::string& name, std::string_view bytes, const std::string& label)
{
    return replaceWith (folder, name, [bytes] (int fd) { return writeAll (fd, bytes); }, label);
}

WriteResult replaceReportingInPieces (const juce::File& target, const std::function<bool (const PieceWriter&)>& fill)
{
    return resultOf (replaceFileWith (target.getFullPathName().toStdString(), [&fill] (int fd)
    {
        // The disk is set writing each megabyte as it comes, so the flush at the end finds
        // little left to wait for.
        constexpr off_t kStartEvery = 1 << 20;
        off_t written = 0, started = 0;
        int writeError = 0;
        const PieceWriter put = [&] (std::string_view piece)
        {
            // After one failed write, later pieces are refused, so the file cannot continue past a
            // gap.
            if (writeError != 0)
                return false;
            if (! writeAll (fd, piece))
            {
                writeError = errno != 0 ? errno : EIO;
                return false;
            }
            written += (off_t) piece.size();
            // With pieces of 700 KiB, the first starts nothing and the second brings the total to
            // 1400 KiB, which is started in one go. This call does not wait for the disk or
            // replace the fsync in replaceWith.
            if (written - started >= kStartEvery)
            {
                ::sync_file_range (fd, started, written - started, SYNC_FILE_RANGE_WRITE);
                started = written;
            }
            return true;
        };
        const bool all = fill (put);
        // A fill that ignores the writer's false and returns true still counts as failed.
        if (all && writeError == 0)
            return true;
        // Set last, because fill may have changed errno since the write. A write error takes
        // precedence over ECANCELED, so a full disk is reported as such even when fill then gave
        // up.
        errno = writeError != 0 ? writeError : ECANCELED;
        return false;
    }));
}

WriteResult resultOf (int error)
{
    if (error == 0)
        return WriteResult::written;
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? WriteResult::diskFull : WriteResult::failed;
}

bool writeReplacing (const std::string& targetPath, std::string_view bytes)
{
    return replaceFile (targetPath, bytes) == 0;
}

bool isDiskFull (const juce::Result& streamStatus)
{
    // The framework's streams keep only strerror's text of the errno that failed them.
    if (streamStatus.wasOk())
        return false;
    // Comparing text works because strerror words the same error the same way here, as long as the
    // locale has not changed in between.
    const auto text = streamStatus.getErrorMessage();
    for (const int e : { ENOSPC, EDQUOT, EFBIG })
        if (text == juce::String (std::strerror (e)))
            return true;
    return false;
}

WriteResult replaceReporting (const juce::File& target, const juce::String& text)
{
    // The length runs to the first zero byte; the overload taking data and size writes zero bytes
    // too.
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
