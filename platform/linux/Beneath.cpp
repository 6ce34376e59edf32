/*
 * Opens, creates, renames and removes files relative to an already open folder handle, so that a
 * link swapped into a path cannot lead the work elsewhere. A relative path is first cut into
 * checked pieces, which are then resolved either by one openat2 call or by a walk that opens
 * folder after folder. Results travel as Descriptor objects, whose destructor closes them, or as
 * plain errno values. What is shared between calls is whether openat2 works here and the counter
 * that numbers temporary files, both atomic.
 */
#include "platform/linux/Beneath.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvantix::files
{
Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close (fd_);
}

// The source is left at -1, so its destructor closes nothing and the number has one owner.
Descriptor::Descriptor (Descriptor&& other) noexcept : fd_ (std::exchange (other.fd_, -1)) {}

Descriptor& Descriptor::operator= (Descriptor&& other) noexcept
{
    if (this != &other)
    {
        if (fd_ >= 0)
            ::close (fd_);
        fd_ = std::exchange (other.fd_, -1);
    }
    return *this;
}

int Descriptor::close() noexcept
{
    const int result = fd_ >= 0 ? ::close (fd_) : 0;
    // Forgotten even when close fails: Linux has released the number by then, and a second close
    // could hit a file another thread has just opened.
    fd_ = -1;
    return result;
}

std::string Descriptor::procPath() const { return "/proc/self/fd/" + std::to_string (fd_); }

Descriptor openFolder (const std::string& path)
{
    if (path.empty())
    {
        errno = ENOENT;
        return {};
    }
    return Descriptor (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// "a//./b/" gives "a" and "b", and an empty path or "." gives no pieces and true. On false, pieces
// may already hold the part before the "..", so it must not be used.
bool splitRelative (std::string_view relative, std::vector<std::string>& pieces)
{
    pieces.clear();
    if (! relative.empty() && relative.front() == '/')
        return false;
    while (! relative.empty())
    {
        const auto slash = relative.find ('/');
        const auto piece = relative.substr (0, slash);
        if (piece == "..")
            return false;
        if (! piece.empty() && piece != ".")
            pieces.emplace_back (piece);
        if (slash == std::string_view::npos)
            break;
        relative.remove_prefix (slash + 1);
    }
    return true;
}

namespace
{
    // Whether openat2 answered once; a kernel (or a filter) without it answers ENOSYS or EPERM.
    std::atomic<int> openat2Works { 0 };   // 0 untried, 1 yes, -1 no

    int stepInto (int folder, const std::string& piece)
    {
        return ::openat (folder, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    // No pieces means the base itself, opened anew as ".". The base is only borrowed and stays
    // open; the folders in between are closed as the walk moves on.
    Descriptor walk (int base, const std::vector<std::string>& pieces, int flags, mode_t mode)
    {
        if (pieces.empty())
            return Descriptor (::openat (base, ".", flags, mode));
        Descriptor current;
        int at = base;
        for (size_t i = 0; i + 1 < pieces.size(); ++i)
        {
            Descriptor next (stepInto (at, pieces[i]));
            if (! next)
                return {};
            // The parent is closed here, after its child was opened through it. Closing it earlier
            // would leave the next openat without a folder to start from.
            current = std::move (next);
            at = current.get();
        }
        return Descriptor (::openat (at, pieces.back().c_str(), flags | O_NOFOLLOW, mode));
    }
} // namespace

Descriptor openBeneath (int base, std::string_view relative, int flags, mode_t mode)
{
    std::vector<std::string> pieces;
    if (! splitRelative (relative, pieces))
    {
        errno = EXDEV;
        return {};
    }
    flags |= O_CLOEXEC;
    if (openat2Works.load (std::memory_order_relaxed) >= 0)
    {
        std::string joined = pieces.empty() ? std::string (".") : std::string();
        for (const auto& p : pieces)
            joined += (joined.empty() ? "" : "/") + p;
        open_how how {};
        how.flags = (unsigned long long) flags;
        how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const int fd = (int) ::syscall (SYS_openat2, base, joined.c_str(), &how, sizeof how);
        // An error such as ENOENT or ELOOP is a real answer from openat2, so it goes back to the
        // caller and is not tried again by the walk.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        {
            openat2Works.store (1, std::memory_order_relaxed);
            return Descriptor (fd);
        }
        // Only an untried openat2 is marked as absent. Once it has answered, an EPERM concerns
        // this one file: the walk is tried for it, and later calls still use openat2.
        if (openat2Works.load (std::memory_order_relaxed) == 0)
            openat2Works.store (-1, std::memory_order_relaxed);
    }
    return walk (base, pieces, flags, mode);
}

Descriptor openBeneathStepByStep (int base, std::string_view relative, int flags, mode_t mode)
{
    std::vector<std::string> pieces;
    if (! splitRelative (relative, pieces))
    {
        errno = EXDEV;
        return {};
    }
    return walk (base, pieces, flags | O_CLOEXEC, mode);
}

Descriptor openFolderBeneath (int base, const std::vector<std::string>& pieces, bool create)
{
    // A duplicate, so the result has its own descriptor even when pieces is empty, and closing it
    // leaves the caller's base open.
    Descriptor current (::fcntl (base, F_DUPFD_CLOEXEC, 0));
    for (const auto& piece : pieces)
    {
        if (piece.empty() || piece == "." || piece == ".." || piece.find ('/') != std::string::npos)
        {
            errno = EXDEV;
            return {};
        }
        int fd = stepInto (current.get(), piece);
        if (fd < 0 && errno == ENOENT && create)
        {
            // EEXIST means someone else made the entry first. The second stepInto then decides
            // whether it is a real folder, since a link is refused there.
            if (::mkdirat (current.get(), piece.c_str(), 0777) != 0 && errno != EEXIST)
                return {};
            fd = stepInto (current.get(), piece);
        }
        if (fd < 0)
            return {};
        current = Descriptor (fd);
    }
    return current;
}

int removeTreeIn (int folder, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find ('/') != std::string::npos)
        return EINVAL;
    struct stat info {};
    if (::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (! S_ISDIR (info.st_mode))
        return ::unlinkat (folder, name.c_str(), 0) == 0 ? 0 : errno;
    const int inner = ::openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return errno;
    // Closes inner on every return below. The listing gets a duplicate because closedir closes the
    // descriptor it was given, while inner is still needed for the entries.
    const Descriptor held (inner);
    int first = 0;
    // The names are collected and the listing closed before anything is removed, so removals do
    // not disturb the reading and each level of recursion keeps just one descriptor open.
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir (::fcntl (inner, F_DUPFD_CLOEXEC, 0)))
    {
        while (const auto* entry = ::readdir (listing))
            if (std::string n (entry->d_name); n != "." && n != "..")
                names.push_back (std::move (n));
        ::closedir (listing);
    }
    else
        first = errno;
    for (const auto& n : names)
        if (const int e = removeTreeIn (inner, n); e != 0 && first == 0)
            first = e;
    // A child that could not be removed makes this fail too, but first keeps the child's error,
    // which is the cause.
    if (::unlinkat (folder, name.c_str(), AT_REMOVEDIR) != 0 && first == 0)
        first = errno;
    return first;
}

int renameIn (int folder, const std::string& from, const std::string& to)
{
    if (::renameat (folder, from.c_str(), folder, to.c_str()) != 0)
        return errno;
    ::fsync (folder);   // the rename reaches the disk only when the folder is flushed
    return 0;
}

Descriptor createTemporaryIn (int folder, const std::string& name, std::string& temporaryName)
{
    static std::atomic<unsigned> counter { 0 };
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // For "a.cfg", process 412 and counter 7 this gives ".a.cfg.412-7.tmp". The counter keeps
        // threads apart and the process id keeps programs apart; a leftover with the same name
        // gives EEXIST and the next number is tried.
        temporaryName = "." + name + "." + std::to_string (::getpid()) + "-" + std::to_string (counter.fetch_add (1, std::memory_order_relaxed)) + ".tmp";
        const int fd = ::openat (folder, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return Descriptor (fd);
    }
    errno = EEXIST;
    return {};
}
} // namespace corvantix::files
