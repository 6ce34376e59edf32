/*
 * Decides which paths may be read or written and opens them from a folder's handle where it can,
 * instead of following the whole path again. The storage root's rules come first; paths outside it
 * need a choice of the person, a record that the program wrote the file or, for exports, the music
 * folder. Writers get the handle of the parent folder and act on the name inside it. A refusal is
 * an empty Descriptor with errno set to EXDEV, so callers must read errno before another call
 * changes it.
 */
#include "storage/LibraryHandles.h"

#include "storage/ChosenPaths.h"
#include "storage/LibraryPaths.h"
#include "storage/StorageRoot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantix::storage
{
namespace
{
// The path below base, empty when both are the same, or nothing. With base "/a/lib/", "/a/lib/x/y"
// gives "x/y", while "/a/library/x" gives nothing because the character after "/a/lib" is not a
// slash.
std::optional<std::string> debajoDe (const std::string& path, std::string base)
{
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base.empty())
        return std::nullopt;
    std::string rest;
    if (path == base)
        rest = {};
    else if (base == "/" && path.size() > 1 && path.front() == '/')
        rest = path.substr (1);
    else if (path.size() > base.size() && path.compare (0, base.size(), base) == 0 && path[base.size()] == '/')
        rest = path.substr (base.size() + 1);
    else
        return std::nullopt;
    std::vector<std::string> pieces;
    if (! files::splitRelative (rest, pieces))
        return std::nullopt;
    std::string joined;
    for (const auto& p : pieces)
        joined += (joined.empty() ? "" : "/") + p;
    return joined;
}
} // namespace

std::optional<std::string> relativaALaRaiz (const juce::File& file, const juce::File& root)
{
    const auto path = file.getFullPathName().toStdString();
    const auto rootPath = root.getFullPathName().toStdString();
    if (path.empty() || path.front() != '/' || rootPath.empty())
        return std::nullopt;
    if (auto rel = debajoDe (path, rootPath))
        return rel;
    // The file may be spelled through the root's real place: with a root "/r" that links to
    // "/m/lib", "/m/lib/a" gives "a". Only the root is resolved here; links in the file's own path
    // are left for the opening step.
    std::unique_ptr<char, decltype (&std::free)> real (::realpath (rootPath.c_str(), nullptr), &std::free);
    if (real != nullptr)
        return debajoDe (path, real.get());
    return std::nullopt;
}

files::Descriptor abrirLaRaiz (bool crear)
{
    const auto root = getRoot();
    if (root == juce::File())
    {
        errno = ENOENT;
        return {};
    }
    // The result is not looked at, as opening the folder below fails if it could not be made.
    if (crear && ! root.isDirectory())
        root.createDirectory();
    return files::openFolder (root.getFullPathName().toStdString());
}

files::Descriptor abrirEnLaBiblioteca (const juce::File& file, int flags)
{
    const auto rel = relativaALaRaiz (file, getRoot());
    if (! rel)
    {
        errno = EXDEV;
        return {};
    }
    const auto root = abrirLaRaiz (false);
    if (! root)
        return {};
    return files::openBeneath (root.get(), *rel, flags);
}

namespace
{
// Only the first piece is compared with the reserved names, since they matter directly under the
// root; the same name deeper down passes.
files::Descriptor carpetaBajoLaRaiz (const std::vector<std::string>& pieces, bool crear)
{
    // A folder in the root's place of one of the library's own files would break it for good.
    if (! pieces.empty() && esNombreReservadoDeLaRaiz (juce::String (pieces.front())))
    {
        errno = EXDEV;
        return {};
    }
    const auto root = abrirLaRaiz (crear);
    if (! root)
        return {};
    return files::openFolderBeneath (root.get(), pieces, crear);
}

/** folder opened beneath base's handle (base itself trusted as it stands); nothing when folder
    does not lie below base. */
std::optional<files::Descriptor> carpetaBajo (const juce::File& base, const juce::File& folder, bool crear)
{
    const auto rel = relativaALaRaiz (folder, base);
    if (! rel)
        return std::nullopt;
    std::vector<std::string> pieces;
    files::splitRelative (*rel, pieces);
    if (crear && ! base.isDirectory())
        base.createDirectory();
    const auto handle = files::openFolder (base.getFullPathName().toStdString());
    // Below the base but not openable: an empty Descriptor rather than nothing, so the caller
    // returns this failure and does not go on to its next rule.
    if (! handle)
        return files::Descriptor();
    return files::openFolderBeneath (handle.get(), pieces, crear);
}
} // namespace

files::Descriptor abrirCarpetaDeLaBiblioteca (const juce::String& subfolder, bool crear)
{
    std::vector<std::string> pieces;
    for (const auto& p : piezasDeSubcarpeta (subfolder))
        pieces.push_back (p.toStdString());
    return carpetaBajoLaRaiz (pieces, crear);
}

files::Descriptor abrirCarpetaParaEscribir (const juce::File& file, bool crear)
{
    const auto folder = file.getParentDirectory();
    // The file system's root is its own parent, so it has no folder to be written in.
    if (file == juce::File() || folder == file)
    {
        errno = EXDEV;
        return {};
    }
    if (const auto rel = relativaALaRaiz (folder, getRoot()))
    {
        std::vector<std::string> pieces;
        files::splitRelative (*rel, pieces);
        // The file would lie directly in the root, where its own name must not be reserved. For
        // deeper files carpetaBajoLaRaiz tests the first folder.
        if (pieces.empty() && esNombreReservadoDeLaRaiz (file.getFileName()))
        {
            errno = EXDEV;
            return {};
        }
        return carpetaBajoLaRaiz (pieces, crear);
    }
    // Below what the person chose, step by step: the choice is trusted, a link swapped in under it is not.
    if (const auto chosen = eleccionQueContiene (file); chosen != juce::File())
        if (auto handle = carpetaBajo (chosen.isDirectory() ? chosen : chosen.getParentDirectory(), folder, crear))
            return std::move (*handle);
    if (fueEscritaPorElPrograma (file) && ! file.isSymbolicLink())
        return files::openFolder (folder.getFullPathName().toStdString());
    errno = EXDEV;
    return {};
}

files::Descriptor abrirCarpetaParaExportar (const juce::File& file, const juce::File& musicFolder, bool crear)
{
    const auto folder = file.getParentDirectory();
    // The music folder may contain the storage root. A file inside the root skips the music
    // folder's rule, so the reserved names still hold for it.
    const bool enLaRaiz = relativaALaRaiz (folder, getRoot()).has_value();
    if (! enLaRaiz && musicFolder != juce::File() && file != juce::File() && folder != file)
        if (auto handle = carpetaBajo (musicFolder, folder, crear))
            return std::move (*handle);
    return abrirCarpetaParaEscribir (file, crear);
}

bool sePuedeEscribirPorLaPagina (const juce::File& file)
{
    if (file == juce::File() || ! juce::File::isAbsolutePath (file.getFullPathName()))
        return false;
    // An empty relative path is the root itself, which is not a file to write. This judges the
    // path only; links are met when the folder is opened.
    if (const auto rel = relativaALaRaiz (file, getRoot()))
        return ! rel->empty();
    return fueElegida (file) || fueEscritaPorElPrograma (file);
}

bool borrarPorLaPagina (const juce::File& file)
{
    if (! sePuedeEscribirPorLaPagina (file))
        return false;
    const auto folder = abrirCarpetaParaEscribir (file, false);
    // Flag 0 removes a file or a link, not a folder, and for a link the name itself goes while the
    // file it leads to stays.
    return folder && ::unlinkat (folder.get(), file.getFileName().toRawUTF8(), 0) == 0;
}

files::Descriptor abrirParaLaPagina (const juce::File& file)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe. Such a pipe can still be opened, so
    // callers test the type with fstat.
    constexpr int lectura = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (file == juce::File() || ! juce::File::isAbsolutePath (file.getFullPathName()))
    {
        errno = EXDEV;
        return {};
    }
    if (relativaALaRaiz (file, getRoot()))
    {
        auto in = abrirEnLaBiblioteca (file, lectura);
        // A second name of a file (a hard link) may be one made inside the library for a file
        // that lies outside it: no link is followed, but a hard link is the file itself. The
        // program writes every file of the library under one name.
        struct stat info {};
        // The count is tested for regular files only, as a folder commonly has more than one link.
        if (in && ::fstat (in.get(), &info) == 0 && S_ISREG (info.st_mode) && info.st_nlink > 1)
        {
            errno = EXDEV;
            return {};
        }
        return in;
    }
    const auto path = file.getFullPathName().toStdString();
    // A link in the last place of a path the program wrote makes the open fail. For a path the
    // person chose, below, links are followed.
    if (fueEscritaPorElPrograma (file))
        return files::Descriptor (::open (path.c_str(), lectura | O_NOFOLLOW));
    if (fueElegida (file))
        return files::Descriptor (::open (path.c_str(), lectura));
    errno = EXDEV;
    return {};
}

bool esFueraDeLaBiblioteca (int error)
{
    // EXDEV is the refusal set above, ELOOP comes from a link that O_NOFOLLOW stops, and ENOTDIR
    // from a step that is not a folder. ENOENT is left out, so a missing file is told apart from a
    // refused one.
    return error == EXDEV || error == ELOOP || error == ENOTDIR;
}
} // namespace corvantix::storage
