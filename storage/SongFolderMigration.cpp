/*
 * Moves each listed song folder from the root into "Songs" and sorts the ids into moved and
 * failed. For each id it first looks at what exists in both places, then tries a plain rename, and
 * falls back to copying when the two places are on different filesystems. The copy is built beside
 * the destination under a temporary name and takes the final name only once complete. The stop
 * flag is read between songs and between the entries of a copied folder, and is also handed to the
 * file copy.
 */
#include "storage/SongFolderMigration.h"

#include "storage/FileMove.h"
#include "storage/LibraryPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantix::storage
{
namespace
{
// Adds up regular files only. lstat looks at a link itself, so a linked folder is neither entered
// nor counted; what cannot be read counts as 0, which makes the total an estimate for progress,
// not a check.
juce::int64 bytesBelow (const std::string& path)
{
    struct stat st {};
    if (::lstat (path.c_str(), &st) != 0)
        return 0;
    if (S_ISREG (st.st_mode))
        return (juce::int64) st.st_size;
    if (! S_ISDIR (st.st_mode))
        return 0;
    juce::int64 total = 0;
    if (auto* d = ::opendir (path.c_str()))
    {
        while (auto* e = ::readdir (d))
            if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                total += bytesBelow (path + "/" + e->d_name);
        ::closedir (d);
    }
    return total;
}

/** Copies a tree: folders, regular files and links as links; anything else is a failure. */
class TreeCopy
{
public:
    // The flag is held by reference and must outlive the copy.
    TreeCopy (const std::atomic<bool>& s, std::function<void (juce::int64)> p) : stop (s), progress (std::move (p)) {}

    // Calls itself for each entry of a folder and ends at the first failure, leaving what was
    // already copied for the caller to remove.
    bool copy (const std::string& from, const std::string& to, juce::String& error)
    {
        struct stat st {};
        if (::lstat (from.c_str(), &st) != 0)
            return fail (error, "cannot read " + juce::String (from.c_str()) + ": " + juce::String (std::strerror (errno)));
        if (S_ISLNK (st.st_mode))
        {
            std::string target (4096, '\0');
            // readlink writes no terminating zero, so the target is cut to the n bytes it reports.
            // The link is recreated with the same text, so a relative target is then read from the
            // new place.
            const auto n = ::readlink (from.c_str(), target.data(), target.size());
            if (n < 0 || ::symlink (target.substr (0, (size_t) n).c_str(), to.c_str()) != 0)
                return fail (error, "cannot copy link " + juce::String (from.c_str()) + ": " + juce::String (std::strerror (errno)));
            return true;
        }
        if (S_ISREG (st.st_mode))
        {
            // The callback's count belongs to one file, so it is added to the total before that
            // file: with 1000 bytes done, a report of 500 makes 1500.
            const auto before = copied;
            const bool ok = files::copyFileContents (juce::File (from), juce::File (to), error,
                                                     [this, before] (juce::int64 n) { copied = before + n; if (progress) progress (copied); }, &stop);
            return ok;
        }
        if (! S_ISDIR (st.st_mode))
            return fail (error, "not a file or folder: " + juce::String (from.c_str()));
        // mkdir fails on an existing folder, so a copy never merges into one.
        if (::mkdir (to.c_str(), 0777) != 0)
            return fail (error, "cannot create " + juce::String (to.c_str()) + ": " + juce::String (std::strerror (errno)));
        auto* d = ::opendir (from.c_str());
        if (d == nullptr)
            return fail (error, "cannot list " + juce::String (from.c_str()) + ": " + juce::String (std::strerror (errno)));
        bool ok = true;
        while (ok)
        {
            // readdir returns null both at the end and on an error; only an errno cleared
            // beforehand tells the two apart.
            errno = 0;
            auto* e = ::readdir (d);
            if (e == nullptr)
            {
                if (errno != 0)
                    ok = fail (error, "cannot list " + juce::String (from.c_str()) + ": " + juce::String (std::strerror (errno)));
                break;
            }
            if (std::strcmp (e->d_name, ".") == 0 || std::strcmp (e->d_name, "..") == 0)
                continue;
            if (stop.load (std::memory_order_acquire))
                ok = fail (error, "stopped");
            else
                ok = copy (from + "/" + e->d_name, to + "/" + e->d_name, error);
        }
        ::closedir (d);
        return ok;
    }

private:
    static bool fail (juce::String& error, const juce::String& text)
    {
        error = text;
        return false;
    }

    const std::atomic<bool>& stop;
    std::function<void (juce::int64)> progress;
    // Shared by the whole recursion, so progress runs over the song and does not restart in each
    // folder.
    juce::int64 copied = 0;
};

/** Moves one folder; true when it is whole at its new place and gone from the old one. */
bool moverCarpeta (const juce::File& from, const juce::File& to, const std::atomic<bool>& stop, MigracionEnCurso step,
                   const AvisoDeMigracion& progress, juce::String& error)
{
    // Within one filesystem this is the whole move, with no byte progress.
    if (::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
        return true;
    // Only EXDEV, a rename across filesystems, leads to the copy; any other error is final and the
    // source stays untouched.
    if (errno != EXDEV)
    {
        error = std::strerror (errno);
        return false;
    }

    step.bytesTotal = bytesBelow (from.getFullPathName().toStdString());
    auto lastReport = juce::Time::getMillisecondCounter();
    TreeCopy tree (stop, [&] (juce::int64 copied)
    {
        step.bytesCopied = copied;
        const auto now = juce::Time::getMillisecondCounter();
        // At most one report every 100 ms. The subtraction is unsigned, so it stays right when the
        // millisecond counter wraps.
        if (progress && now - lastReport >= 100)
        {
            lastReport = now;
            progress (step);
        }
    });
    // A sibling shares the destination's parent folder, which lets the last step be a rename
    // instead of another copy. The random suffix keeps it apart from what an earlier attempt may
    // have left.
    const auto partial = to.getSiblingFile ("." + to.getFileName() + ".migrating-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    if (! tree.copy (from.getFullPathName().toStdString(), partial.getFullPathName().toStdString(), error))
    {
        partial.deleteRecursively (false);
        return false;
    }
    if (::rename (partial.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) != 0)
    {
        // errno is read before the clean-up, whose own system calls could overwrite it.
        error = std::strerror (errno);
        partial.deleteRecursively (false);
        return false;
    }
    // The 100 ms limit may have held back the last counts, so they are reported once more.
    if (progress)
        progress (step);
    // The new place is whole: the old copy can go. A leftover only costs space.
    from.deleteRecursively (false);
    return true;
}
} // namespace

ResultadoDeMigracion migrarCarpetasDeCanciones (const juce::File& root, const juce::StringArray& songIds, const AvisoDeMigracion& progress,
                                                const std::atomic<bool>& stop, std::function<void (const juce::String&)> log)
{
    ResultadoDeMigracion r;
    const auto songs = root.getChildFile ("Songs");
    if (! songs.isDirectory())
    {
        const auto created = songs.createDirectory();
        if (created.failed())
        {
            // Without "Songs" no id can be handled: this error stands for the whole call, and both
            // lists stay empty.
            r.error = "cannot_create_songs_folder";
            r.errorMessage = created.getErrorMessage();
            return r;
        }
    }

    for (int i = 0; i < songIds.size(); ++i)
    {
        // A stop here keeps the results so far; the ids not reached appear in neither list, nor do
        // those skipped for their name.
        if (stop.load (std::memory_order_acquire))
            break;
        const auto& id = songIds[i];
        if (! esNombreSimple (id))
            continue;
        const auto from = root.getChildFile (id);
        const auto to = songs.getChildFile (id);
        const bool oldExists = from.exists();
        // A folder already in place counts as moved, so the same ids can be given again after an
        // interrupted run. When the old one exists too, neither is touched, since nothing here
        // tells which to keep.
        if (to.isDirectory())
        {
            if (oldExists)
                r.failed.push_back ({ id, "both_locations_exist", {}, {} });
            else
                r.moved.add (id);
            continue;
        }
        // Found in neither place: there is nothing to move, and the id is reported as moved.
        if (! oldExists)
        {
            r.moved.add (id);
            continue;
        }

        MigracionEnCurso step { id, i, songIds.size(), 0, 0 };
        if (progress)
            progress (step);
        juce::String error;
        // The move is tried last, after the cheaper tests: the source must be a real folder and
        // the destination name free. When one of those tests fails, error stays empty and the log
        // line ends without a reason.
        if (from.isDirectory() && ! from.isSymbolicLink() && ! to.exists() && moverCarpeta (from, to, stop, step, progress, error))
        {
            r.moved.add (id);
            if (log)
                log ("MIGRATE_SONGS_FOLDER: moved " + id);
        }
        else
        {
            r.failed.push_back ({ id, "move_failed", from, to });
            if (log)
                log ("MIGRATE_SONGS_FOLDER: FAILED " + id + " (" + from.getFullPathName() + juce::String::fromUTF8 (" \xe2\x86\x92 ") + to.getFullPathName() + ")"
                     + (error.isNotEmpty() ? " " + error : juce::String()));
        }
    }
    return r;
}
} // namespace corvantix::storage
