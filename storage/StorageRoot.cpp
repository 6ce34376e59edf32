/*
 * Finds, checks and remembers the folder that holds the library. The chosen path lives in a small
 * "storage-root" file in the app's data folder; getRoot resolves it once and then answers from a
 * cache guarded by a lock. validateCandidate tries a path out on disk and returns a code, while
 * setRoot does the saving and updates the cache without calling it. Two further functions work on
 * path text alone.
 */
#include "storage/StorageRoot.h"

#include "platform/linux/SystemServices.h"
#include "platform/linux/FileWrite.h"
#include "platform/json/Utf8Text.h"

namespace corvantix::datos
{
juce::File carpetaDeDatosDeLaApp()
{
    const auto xdg = corvantix::json::environmentText ("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME falls back to ".config" in the home folder.
    const auto base = juce::File::isAbsolutePath (xdg) ? juce::File (xdg)
                                                       : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("Corvantix");
}
} // namespace corvantix::datos

namespace corvantix::storage
{
namespace
{
const juce::String rootName ("Corvantix");

struct RootCache
{
    // Guards both fields below; root means something only while resolved is true.
    juce::CriticalSection lock;
    juce::File root;
    bool resolved = false;
};

RootCache& cache()
{
    // Built on first use, which C++ makes thread-safe.
    static RootCache instance;
    return instance;
}

juce::File configFile() { return datos::carpetaDeDatosDeLaApp().getChildFile ("storage-root"); }

bool esSeparador (char c) { return c == '/' || c == '\\'; }
bool esLetra (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
} // namespace

juce::File getDefaultRoot()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile (rootName);
}

namespace detail
{
juce::File resolveRoot()
{
    const auto file = configFile();
    if (file.existsAsFile())
    {
        const auto text = file.loadFileAsString().trim();
        if (text.isNotEmpty() && juce::File::isAbsolutePath (text))
        {
            const juce::File folder (text);
            // Another last name is passed over without a log line; a folder with the right name
            // that cannot be made or written to is logged. Both end at the default root.
            if (folder.getFileName() == rootName)
            {
                const bool usable = (folder.isDirectory() || folder.createDirectory().wasOk()) && folder.hasWriteAccess();
                if (usable)
                    return folder;
                juce::Logger::writeToLog ("[STORAGE-ROOT] config apunta a raiz inaccesible (" + text + ") -> fallback al default");
            }
        }
    }
    return getDefaultRoot();
}

void olvidarRaizResuelta()
{
    // The next getRoot reads the configuration again.
    const juce::ScopedLock sl (cache().lock);
    cache().resolved = false;
    cache().root = juce::File();
}
} // namespace detail

juce::File getRoot()
{
    auto& c = cache();
    // Held while resolving too, so threads arriving together wait for one result instead of each
    // creating folders.
    const juce::ScopedLock sl (c.lock);
    if (! c.resolved)
    {
        c.root = detail::resolveRoot();
        c.resolved = true;
    }
    return c.root;
}

int validateCandidate (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return raizNoAbsoluta;

    // The volume is classified before anything is created, so a network or removable one is
    // refused without leaving a folder on it.
    const auto volumen = corvantix::mac::clasificarVolumen (path.toStdString());
    if (volumen == 1)
        return raizEnRed;
    if (volumen == 2)
        return raizExtraible;

    const juce::File folder (path);
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return raizNoSePuedeCrear;

    // A real write is tried, since permission bits alone do not show a read-only mount or a full
    // disk.
    const auto probe = folder.getChildFile (".corvantix-write-test");
    if (! files::writeReplacing (probe, juce::String ("ok")))
        return raizSinEscritura;
    probe.deleteFile();

    // The markers are in lower case, so the path is lowered first: "/home/u/Dropbox/Corvantix"
    // contains "dropbox". This test comes after the folder was made, so a path refused here may
    // leave an empty folder behind.
    const auto lower = path.toLowerCase();
    for (auto* marker : { "/library/mobile documents/", "/library/cloudstorage/", "dropbox", "google drive", "onedrive", "icloud" })
        if (lower.contains (marker))
            return raizEnNube;
    return raizAceptable;
}

bool setRoot (const juce::File& folder)
{
    if (folder.getFileName() != rootName)
        return false;
    datos::carpetaDeDatosDeLaApp().createDirectory();
    // The file is written before the cache changes: if the write fails, getRoot goes on giving the
    // root it had.
    if (! files::writeReplacing (configFile(), folder.getFullPathName()))
        return false;
    auto& c = cache();
    const juce::ScopedLock sl (c.lock);
    c.root = folder;
    c.resolved = true;
    return true;
}

bool isConfigured()
{
    const auto file = configFile();
    // Says only that some text was saved, not that the folder it names can be used.
    return file.existsAsFile() && file.loadFileAsString().trim().isNotEmpty();
}

bool defaultRootHasLibrary()
{
    const auto root = getDefaultRoot();
    return root.getChildFile ("library.json").existsAsFile() || root.getChildFile ("Songs").isDirectory()
           || root.getChildFile ("Pads").isDirectory();
}

bool needsChoice()
{
    // An existing library in the default place counts as a choice already made.
    return ! isConfigured() && ! defaultRootHasLibrary();
}

bool raizDeAlmacenamientoValida (const std::string& path, bool isDirectory)
{
    if (! isDirectory || path.empty())
        return false;
    // Accepts "C:\" or "C:/" at the start; any other path must begin with a separator.
    const bool drive = path.size() >= 3 && esLetra (path[0]) && path[1] == ':' && esSeparador (path[2]);
    if (! drive && ! esSeparador (path[0]))
        return false;
    auto end = path.size();
    // Trailing separators are dropped first. For "/data/Corvantix/" end goes from 16 to 15, then
    // start walks back to 6, leaving the 9 characters of the name. A path of separators alone
    // reaches 0 and is refused.
    while (end > 0 && esSeparador (path[end - 1]))
        --end;
    if (end == 0)
        return false;
    auto start = end;
    while (start > 0 && ! esSeparador (path[start - 1]))
        --start;
    return path.compare (start, end - start, "Corvantix") == 0 && end - start == 9;
}

std::string rutaConPrefijoDeWindows (const std::string& path)
{
    // Already prefixed, so a second pass changes nothing.
    if (path.size() >= 4 && esSeparador (path[0]) && esSeparador (path[1]) && (path[2] == '?' || path[2] == '.')
        && esSeparador (path[3]))
        return path;

    const bool drive = path.size() >= 3 && esLetra (path[0]) && path[1] == ':' && esSeparador (path[2]);
    const bool network = path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && ! esSeparador (path[2]);
    if (! drive && ! network)
        return path;

    std::vector<std::string> parts;
    std::string current;
    // Runs one step past the last character so that the final part is stored as well; for a
    // network path it begins after the two leading backslashes.
    for (size_t i = network ? 2 : 0; i <= path.size(); ++i)
    {
        if (i == path.size() || esSeparador (path[i]))
        {
            if (! current.empty())
            {
                // Windows does not resolve "." or ".." behind this prefix, so such a path is
                // returned as given.
                if (current == "." || current == "..")
                    return path;
                parts.push_back (current);
            }
            current.clear();
        }
        else
        {
            current.push_back (path[i]);
        }
    }

    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i)
        joined += (i == 0 ? "" : "\\") + parts[i];
    // "C:/a//b" becomes "\\?\C:\a\b", and "\\srv\share\x" becomes "\\?\UNC\srv\share\x".
    return (network ? std::string ("\\\\?\\UNC\\") : std::string ("\\\\?\\")) + joined;
}
} // namespace corvantix::storage
