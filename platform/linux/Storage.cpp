/*
 * Answers questions about the storage behind a path: the kind of volume, the free space, whether a
 * saved folder marker still opens, and where the user's music folder lies. Classification gives 0
 * for an ordinary volume, 1 for a network one, 2 for a removable one and 3 when the path cannot be
 * examined. It and the space query start from the nearest existing ancestor, so both work for a
 * path not yet created. Classification looks in the mount table first and asks statfs and sysfs
 * only if no entry fits.
 */
#include "platform/linux/SystemServices.h"

#include "platform/json/Utf8Text.h"

#include <juce_core/juce_core.h>

#include <glib.h>

#include <cctype>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace corvantix::mac
{
namespace
{
    // A file that cannot be read gives an empty string, which the callers take as no answer.
    std::string leerArchivo (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Linux paths are plain bytes; those that are not UTF-8 are turned away before they become a
    // juce::String, which could not hold them unchanged.
    bool esUtf8 (const std::string& s)
    {
        return g_utf8_validate (s.data(), (gssize) s.size(), nullptr);
    }

    /** The nearest ancestor of path (itself included) that exists; empty when none does. */
    std::string ancestroExistente (const std::string& path)
    {
        auto at = juce::File (corvantix::json::textFromUtf8Checked (path));

        while (! at.exists())
        {
            const auto parent = at.getParentDirectory();

            // The root is its own parent, so this ends the climb.
            if (parent == at)
                return {};

            at = parent;
        }

        return at.getFullPathName().toStdString();
    }

    /** mountinfo writes blanks and backslashes in paths as octal escapes ("\040"). */
    std::string sinEscapesOctales (const std::string& s)
    {
        std::string out;

        for (size_t i = 0; i < s.size(); ++i)
        {
            if (s[i] == '\\' && i + 3 < s.size() && std::isdigit ((unsigned char) s[i + 1])
                && std::isdigit ((unsigned char) s[i + 2]) && std::isdigit ((unsigned char) s[i + 3]))
            {
                // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three digits
                // after it is copied as it stands.
                out.push_back ((char) ((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
                i += 3;
            }
            else
            {
                out.push_back (s[i]);
            }
        }

        return out;
    }

    bool dispositivoExtraible (const std::string& source)
    {
        if (source.rfind ("/dev/", 0) != 0)
            return false;

        // /dev/sdb1 -> sdb, /dev/nvme0n1p2 -> nvme0n1, /dev/mmcblk0p1 -> mmcblk0
        auto name = source.substr (5);
        const auto partitioned = name.rfind ("nvme", 0) == 0 || name.rfind ("mmcblk", 0) == 0;

        while (! name.empty() && std::isdigit ((unsigned char) name.back()))
            name.pop_back();

        // These disks have names that end in a digit, so a partition is marked by a "p" before its
        // number. For the whole disk nvme0n1 the loop leaves "nvme0n", which has no final "p", and
        // the full name is restored.
        if (partitioned)
        {
            if (name.size() > 1 && name.back() == 'p')
                name.pop_back();
            else
                name = source.substr (5);  // a whole disk: nothing to strip
        }

        // The file holds a digit and a newline, so only its start is compared; a missing file
        // counts as not removable.
        return leerArchivo ("/sys/block/" + name + "/removable").rfind ("1", 0) == 0;
    }

    /** Network file systems by their statfs magic numbers (NFS, SMB, CIFS, SMB2, Coda, AFS, 9p, Ceph). */
    bool esSistemaEnRed (unsigned long type)
    {
        static constexpr unsigned long kNetwork[] = { 0x6969, 0x517B, 0xFF534D42, 0xFE534D42, 0x73757245, 0x5346414F, 0x01021997, 0x00C36400 };
        for (const auto magic : kNetwork)
            if (type == magic)
                return true;
        return false;
    }

    /** The removable flag of a block device by number: a whole disk has its own, a partition its disk's. */
    bool dispositivoPorNumeroExtraible (unsigned int maj, unsigned int min)
    {
        const auto base = "/sys/dev/block/" + std::to_string (maj) + ":" + std::to_string (min);
        // A partition's directory has no such file. The kernel follows the link to the device's
        // directory before it applies "..", which leads from a partition to its disk.
        for (const auto* file : { "/removable", "/../removable" })
        {
            const auto text = leerArchivo (base + file);
            if (! text.empty())
                return text.rfind ("1", 0) == 0;
        }
        return false;
    }
} // namespace

// The network type is checked first, so it wins over the removable flag: "nfs4" gives 1 in either
// case.
int volumenDeTipoDeSistema (const std::string& fsType, const std::string&, bool removable)
{
    static const char* const network[] = { "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs",
                                           "afs", "9p", "davfs", "fuse.davfs2", "fuse.rclone", "ceph", "glusterfs" };

    for (auto* n : network)
        if (fsType == n)
            return 1;

    return removable ? 2 : 0;
}

int clasificarVolumen (const std::string& path)
{
    // This is the table of the process's own mount namespace, so the answer fits the paths as this
    // process sees them.
    return clasificarVolumenEn (path, leerArchivo ("/proc/self/mountinfo"));
}

int clasificarVolumenEn (const std::string& path, const std::string& mountinfo)
{
    if (! esUtf8 (path))
        return 3;

    const auto at = ancestroExistente (path);
    struct stat st {};

    if (at.empty() || ::stat (at.c_str(), &st) != 0)
        return 3;

    // The mount holding the path: the entry with the path's device number whose mount
    // point is the longest prefix of the path (bind mounts share a device number).
    std::istringstream mounts (mountinfo);
    const auto wanted = std::to_string (major (st.st_dev)) + ":" + std::to_string (minor (st.st_dev));
    std::string line, bestFsType, bestSource;
    size_t bestLength = 0;
    bool found = false;

    while (std::getline (mounts, line))
    {
        std::istringstream f (line);
        std::string id, parent, devno, root, mountPoint;
        f >> id >> parent >> devno >> root >> mountPoint;
        mountPoint = sinEscapesOctales (mountPoint);
        // A varying number of optional fields follows the mount point, so the type and source are
        // found from the " - " separator, not by counting.
        const auto dash = line.find (" - ");

        if (devno != wanted || dash == std::string::npos)
            continue;

        // The added slash keeps a mount at /media/usb from claiming /media/usb2/song.
        const auto isPrefix = mountPoint == "/" || at == mountPoint || at.rfind (mountPoint + "/", 0) == 0;

        // For /home/music an entry for /home beats one for /. At equal length the later entry
        // replaces the earlier, as a later mount on the same point covers the one before.
        if (! isPrefix || (found && mountPoint.size() < bestLength))
            continue;

        std::istringstream tail (line.substr (dash + 3));
        tail >> bestFsType >> bestSource;
        bestLength = mountPoint.size();
        found = true;
    }

    if (found)
        return volumenDeTipoDeSistema (bestFsType, bestSource, dispositivoExtraible (bestSource));

    // No entry holds it (a chroot, or a container whose root mount is hidden): the file
    // system's own type and the block device's removable flag still tell.
    struct statfs fs {};
    if (::statfs (at.c_str(), &fs) == 0 && esSistemaEnRed (static_cast<unsigned long> (fs.f_type)))
        return 1;
    return dispositivoPorNumeroExtraible (major (st.st_dev), minor (st.st_dev)) ? 2 : 0;
}

EspacioEnDisco espacioEnDisco (const std::string& path)
{
    EspacioEnDisco result;
    const auto at = esUtf8 (path) ? ancestroExistente (path) : std::string();
    struct statvfs fs {};

    if (at.empty() || ::statvfs (at.c_str(), &fs) != 0)
        return result;

    result.ok = true;
    result.totalBytes = (int64_t) fs.f_blocks * (int64_t) fs.f_frsize;
    // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can still
    // write. Both counts are in units of f_frsize.
    result.libresBytes = (int64_t) fs.f_bavail * (int64_t) fs.f_frsize;
    return result;
}

//==============================================================================
std::string crearMarcador (const std::string& folderPath)
{
    if (! esUtf8 (folderPath))
        return {};

    if (folderPath.empty() || folderPath.front() != '/')
    {
        juce::Logger::writeToLog ("[STORAGE-ROOT] no se pudo crear el marcador: la ruta no es absoluta");
        return {};
    }

    // The marker is just the path's bytes in Base64: "/a" becomes "L2E=".
    return juce::Base64::toBase64 (folderPath.data(), folderPath.size()).toStdString();
}

MarcadorAbierto abrirMarcador (const std::string& bookmark)
{
    MarcadorAbierto result;
    juce::MemoryOutputStream decoded;

    // Characters outside the alphabet are skipped, as the system's decoder does.
    juce::String clean;
    for (const auto c : bookmark)
        if (std::isalnum ((unsigned char) c) || c == '+' || c == '/' || c == '=')
            clean += juce::juce_wchar ((unsigned char) c);

    if (clean.isEmpty() || ! juce::Base64::convertFromBase64 (decoded, clean) || decoded.getDataSize() == 0)
        return result;

    const auto path = decoded.toString().toStdString();
    std::string raw ((const char*) decoded.getData(), decoded.getDataSize());
    struct stat st {};

    // The round trip through juce::String alters bytes that are not valid UTF-8, so comparing the
    // two rejects them. The size check above is what makes front valid here.
    if (raw != path || raw.front() != '/' || ::stat (raw.c_str(), &st) != 0 || ! S_ISDIR (st.st_mode))
    {
        juce::Logger::writeToLog ("[STORAGE-ROOT] el marcador no se pudo resolver: la carpeta no existe");
        return result;
    }

    // A folder needs both rights: read to list it and execute to enter it.
    if (::access (raw.c_str(), R_OK | X_OK) != 0)
    {
        juce::Logger::writeToLog ("[STORAGE-ROOT] el sistema no dio acceso a la carpeta del marcador");
        return result;
    }

    result.abierto = true;
    result.ruta = aNFC (raw);
    return result;
}

// Takes the home folder from the password database, not from the HOME variable, and appends the
// name without checking that the folder exists.
std::string carpetaDeMusicaReal()
{
    struct passwd record {};
    struct passwd* found = nullptr;
    std::vector<char> buffer (16384);

    // getpwuid_r returns 0 with found null when the user has no entry, so both are tested. The
    // strings in record lie in buffer, so the path is copied before buffer goes out of scope.
    if (::getpwuid_r (::getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr || found->pw_dir[0] == 0)
        return {};

    return std::string (found->pw_dir) + "/Music";
}
} // namespace corvantix::mac
