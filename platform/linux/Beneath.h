#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// Opening what lies beneath a folder's handle without following a link at any step. A path
// that is checked as text and opened again later is a race that a link swapped in between wins;
// a handle opened step by step, never through a link, is what the check was about.
namespace corvantix::files
{
/** An open file descriptor, closed when this goes. Move-only. */
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int fd) noexcept : fd_ (fd) {}
    ~Descriptor();
    Descriptor (Descriptor&& other) noexcept;
    Descriptor& operator= (Descriptor&& other) noexcept;
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    /** Closes now and says how that went (a close can report a failed write). */
    int close() noexcept;

    /** "/proc/self/fd/<n>": a path for code that only takes paths; opening it opens this very
        file again, whatever has been renamed or linked since. */
    std::string procPath() const;

private:
    int fd_ = -1;
};

/** Opens a folder as the base of later walks; its own path is trusted (the person chose it),
    links in it included. An invalid descriptor with errno set when that fails. */
Descriptor openFolder (const std::string& path);

/** The pieces of a relative path split at '/', empty and "." pieces left out; false for an
    absolute path or a ".." piece, which is never walked. */
bool splitRelative (std::string_view relative, std::vector<std::string>& pieces);

/** Opens relative beneath the folder base with no link followed at any step and no step out of
    base: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one
    openat with O_NOFOLLOW per piece. O_CLOEXEC is added to flags. A link on the way fails with
    ELOOP (or ENOTDIR), a ".." piece with EXDEV. */
Descriptor openBeneath (int base, std::string_view relative, int flags, mode_t mode = 0);

/** The same walk without openat2, one openat with O_NOFOLLOW per piece: what openBeneath falls
    back on where the kernel lacks openat2. */
Descriptor openBeneathStepByStep (int base, std::string_view relative, int flags, mode_t mode = 0);

/** Opens the folder reached by pieces beneath base, each step a real folder and never a link;
    with create set, missing folders are made on the way (mode 0777, cut by the umask). */
Descriptor openFolderBeneath (int base, const std::vector<std::string>& pieces, bool create);

/** Removes name from the folder and, when it is a folder, everything below it, each entry through
    its own folder's handle: a link is removed as a link and never followed, whatever is swapped
    in meanwhile. 0 or the errno of the first failure (the rest is still tried). */
int removeTreeIn (int folder, const std::string& name);

/** Renames from over to inside one folder's handle and flushes the folder. 0 or the errno. */
int renameIn (int folder, const std::string& from, const std::string& to);

/** Creates a new file "." + name + ".<pid>-<n>.tmp" in the folder (exclusively, no link
    followed), for a file that will be renamed over name. Its name is put in temporaryName. */
Descriptor createTemporaryIn (int folder, const std::string& name, std::string& temporaryName);
} // namespace corvantix::files
