/*
 * Gathers writes into pieces of 1 MiB and passes each full one to the kernel, asking at once for
 * its writeback. The descriptor stands at filePosition and the held bytes belong right after it. A
 * failed drain or seek is remembered, and from then on write, seek and finish all report false.
 */
#include "platform/linux/WritebackFile.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace corvantix::files
{
namespace
{
constexpr size_t kPiece = 1 << 20;
} // namespace

WritebackFile::WritebackFile (const std::string& path)
    : fd (::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
{
    buffer.reserve (kPiece);
}

WritebackFile::~WritebackFile()
{
    if (fd >= 0)
        ::close (fd);
}

bool WritebackFile::write (const void* data, size_t size)
{
    if (fd < 0 || failed)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data);
    while (size > 0)
    {
        // The buffer is never full here, so each round moves at least one byte: 2.5 MiB into an
        // empty buffer drains twice and holds 0.5 MiB.
        const auto n = std::min (size, kPiece - buffer.size());
        buffer.insert (buffer.end(), bytes, bytes + n);
        bytes += n;
        size -= n;
        if (buffer.size() == kPiece && ! drain())
            return false;
    }
    return true;
}

bool WritebackFile::drain()
{
    const unsigned char* p = buffer.data();
    size_t left = buffer.size();
    while (left > 0)
    {
        const auto n = ::write (fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write just loops on; zero counts as failure, or the loop might never end.
        if (n <= 0)
        {
            failed = true;
            return false;
        }
        p += n;
        left -= (size_t) n;
        filePosition += (uint64_t) n;
    }
    buffer.clear();
    // Only a start: the kernel writes the piece out while the next one is made.
    if (filePosition > handedToDisk)
    {
        (void) ::sync_file_range (fd, (off64_t) handedToDisk, (off64_t) (filePosition - handedToDisk), SYNC_FILE_RANGE_WRITE);
        // Advances whatever the call returned, since fsync in finish() decides the outcome.
        handedToDisk = filePosition;
    }
    return true;
}

bool WritebackFile::seek (uint64_t to)
{
    // Held bytes belong to the old position, so they go out before the move.
    if (fd < 0 || failed || ! drain())
        return false;
    if (::lseek (fd, (off_t) to, SEEK_SET) < 0)
    {
        failed = true;
        return false;
    }
    filePosition = to;
    // Going back lowers the mark, so rewritten bytes get their writeback started again.
    handedToDisk = std::min (handedToDisk, to);
    return true;
}

bool WritebackFile::finish()
{
    if (fd < 0)
        return false;
    const bool ok = ! failed && drain() && ::fsync (fd) == 0;
    // Closes even after a failure; fd = -1 then keeps the destructor from closing twice.
    const bool closed = ::close (fd) == 0;
    fd = -1;
    return ok && closed;
}
} // namespace corvantix::files
