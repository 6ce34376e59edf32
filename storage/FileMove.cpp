/*
 * Copies bytes between descriptors and puts the result in place by a rename, so the target's name
 * leads to the old file or to a complete new one. The path functions and the one working on a
 * folder's handle share the same copy loop, which flushes the data before a rename can follow. A
 * move tries the plain rename first and falls back to a copy only between volumes. Each failure
 * fills error with the step that failed.
 */
#include "storage/FileMove.h"

#include "storage/TemporaryNotes.h"
#include "platform/linux/Beneath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace corvantix::files
{
namespace
{
juce::String systemError (int e) { return juce::String (std::strerror (e)); }

// A rename lives in the folder's own data, so the folder is flushed as well as the file. This is
// best effort: a folder that cannot be opened or flushed does not undo a rename already made.
void flushFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

bool renameOver (const juce::File& from, const juce::File& to, int& error)
{
    if (::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
    {
        flushFolder (to.getParentDirectory());
        return true;
    }
    error = errno;
    return false;
}
} // namespace

juce::File temporaryBeside (const juce::File& target)
{
    // A sibling of the target, so that the final rename normally stays within one volume. For
    // "a.wav" the name is ".a.wav.", random hexadecimal digits, then ".part".
    return target.getSiblingFile ("." + target.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part");
}

namespace
{
// Copies in to out from where each stands, checking every write, and flushes out. An error names
// the step that failed with the file's label.
bool copyDescriptor (int in, int out, const juce::String& from, const juce::String& to, juce::String& error,
                     const CopyProgress& progress, const std::atomic<bool>* stop)
{
    std::vector<char> buffer (1 << 20);
    std::int64_t written = 0;
    for (;;)
    {
        if (stop != nullptr && stop->load (std::memory_order_acquire))
        {
            error = "stopped";
            return false;
        }
        const auto n = ::read (in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = "cannot read " + from + ": " + systemError (errno);
            return false;
        }
        if (n == 0)
            break;
        // write may take fewer bytes than asked. If 1048576 were read and it takes 1000000, the
        // next turn writes the other 48576 from offset 1000000.
        for (ssize_t done = 0; done < n;)
        {
            const auto w = ::write (out, buffer.data() + done, (size_t) (n - done));
            if (w < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno; it is reported as a full disk, as trying again
            // might never end.
            if (w <= 0)
            {
                error = "cannot write " + to + ": " + systemError (w < 0 ? errno : ENOSPC);
                return false;
            }
            done += w;
        }
        written += n;
        if (progress)
            progress (written);
    }
    // Flushed before the caller renames, or a power cut could leave the final name on a file whose
    // data never reached the disk.
    if (::fsync (out) != 0)
    {
        error = "cannot flush " + to + ": " + systemError (errno);
        return false;
    }
    return true;
}
} // namespace

bool copyFileContents (const juce::File& source, const juce::File& destination, juce::String& error,
                       const CopyProgress& progress, const std::atomic<bool>* stop)
{
    const Descriptor in (::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC));
    if (! in)
    {
        error = "cannot read " + source.getFullPathName() + ": " + systemError (errno);
        return false;
    }
    Descriptor out (::open (destination.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (! out)
    {
        error = "cannot create " + destination.getFullPathName() + ": " + systemError (errno);
        return false;
    }
    bool ok = copyDescriptor (in.get(), out.get(), source.getFullPathName(), destination.getFullPathName(), error, progress, stop);
    // close can report a late write error. It counts as a failure, but does not replace the reason
    // of an earlier one.
    if (out.close() != 0 && ok)
    {
        error = "cannot close " + destination.getFullPathName() + ": " + systemError (errno);
        ok = false;
    }
    // Reached only after this call created the destination, so a file that already stood there is
    // never removed.
    if (! ok)
        ::unlink (destination.getFullPathName().toRawUTF8());
    return ok;
}

bool copyInto (int in, int folder, const std::string& name, juce::String& error)
{
    std::string temporary;
    auto out = createTemporaryIn (folder, name, temporary);
    if (! out)
    {
        error = "cannot create a temporary for " + juce::String (name) + ": " + systemError (errno);
        return false;
    }
    // The descriptor may have been read before, so it goes back to the start. ESPIPE means it
    // cannot seek, and then it is read from where it stands.
    bool ok = ::lseek (in, 0, SEEK_SET) == 0 || errno == ESPIPE;
    if (! ok)
        error = "cannot read " + juce::String (name) + "'s source: " + systemError (errno);
    ok = ok && copyDescriptor (in, out.get(), "the source", juce::String (name), error, {}, nullptr);
    if (out.close() != 0 && ok)
    {
        error = "cannot close " + juce::String (name) + ": " + systemError (errno);
        ok = false;
    }
    if (ok)
        if (const int e = renameIn (folder, temporary, name); e != 0)
        {
            error = "cannot rename over " + juce::String (name) + ": " + systemError (e);
            ok = false;
        }
    // After a good rename the temporary name no longer exists; on the other ways out it is still
    // in the folder and is removed.
    if (! ok)
        ::unlinkat (folder, temporary.c_str(), 0);
    return ok;
}

bool copyReplacing (const juce::File& source, const juce::File& target, juce::String& error)
{
    const auto temporary = temporaryBeside (target);
    const storage::ApunteDeTemporal apunte (temporary);   // a killed copy's file goes at the next start
    if (! copyFileContents (source, temporary, error))
        return false;
    int e = 0;
    if (! renameOver (temporary, target, e))
    {
        error = "cannot rename over " + target.getFullPathName() + ": " + systemError (e);
        temporary.deleteFile();
        return false;
    }
    return true;
}

bool moveReplacing (const juce::File& source, const juce::File& target, juce::String& error)
{
    int e = 0;
    if (renameOver (source, target, e))
        return true;
    // EXDEV alone means that source and target lie on different volumes. Another error, such as a
    // denied permission, is returned with both files untouched.
    if (e != EXDEV)
    {
        error = "cannot move to " + target.getFullPathName() + ": " + systemError (e);
        return false;
    }
    if (! copyReplacing (source, target, error))
        return false;
    source.deleteFile();   // the library holds the bytes now; a source that stays is only a spare copy
    return true;
}
} // namespace corvantix::files
