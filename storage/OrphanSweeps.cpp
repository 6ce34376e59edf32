/*
 * Deletes the subfolders of "Songs" or "Pads" whose names are missing from a set of references.
 * The payload readers build that set, and the two public sweeps pass it to one shared routine.
 * That routine checks the root, lists the folders with their ages, lets the core selection pick
 * orphans by name, then deletes and counts. Pad names are compared in lower case on both sides,
 * song names exactly as written.
 */
#include "storage/OrphanSweeps.h"

#include "storage/StorageRoot.h"
#include "core/calls/OrphanFolders.h"
#include "platform/json/Utf8Text.h"

#include <map>
#include <vector>

namespace corvantix::sweep
{
namespace
{
// Links are not followed, so the sum covers what the recursive deletion would free, not data
// elsewhere that a link points to.
juce::int64 bytesBelow (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        total += entry.getFileSize();
    return total;
}

bool deleteFolder (const juce::File& folder)
{
    // A link is removed by itself and its target stays; a real folder is deleted without following
    // the links inside it.
    return folder.isSymbolicLink() ? folder.deleteFile() : folder.deleteRecursively (false);
}

struct OnDisk
{
    // The folder keeps its real spelling for deletion, while name is the form compared with the
    // references, lower-cased for pads.
    juce::File folder;
    std::string name;
    double ageMinutes = 0.0;
};

std::vector<OnDisk> foldersIn (const juce::File& parent, bool lowerCase)
{
    std::vector<OnDisk> out;
    const auto now = juce::Time::getCurrentTime();
    for (const auto& entry : juce::RangedDirectoryIterator (parent, false, "*", juce::File::findDirectories))
    {
        const auto f = entry.getFile();
        const auto name = lowerCase ? f.getFileName().toLowerCase() : f.getFileName();
        // Milliseconds to minutes: a last change 5,400,000 ms ago gives 90.0. A modification time
        // in the future gives a negative age, which counts as recent and keeps the folder.
        out.push_back ({ f, name.toStdString(), (double) (now - cambioMasReciente (f)).inMilliseconds() / 60000.0 });
    }
    return out;
}

int sweep (const juce::File& root, const char* folderName, bool pads, const Referencias& referenced, const Registro& log)
{
    // An empty set would make every folder look like an orphan, so it ends the sweep before the
    // disk is listed.
    if (referenced.empty() || ! storage::raizDeAlmacenamientoValida (root.getFullPathName().toStdString(), root.isDirectory()))
        return 0;
    const auto parent = root.getChildFile (folderName);
    // A linked "Songs" or "Pads" is left alone: its folders lie somewhere other than under the
    // checked root.
    if (! parent.isDirectory() || parent.isSymbolicLink())
        return 0;

    // The list is complete before the first deletion, so no directory is being iterated while its
    // entries vanish.
    const auto onDisk = foldersIn (parent, pads);
    std::vector<std::string> orphans;
    if (pads)
    {
        std::vector<storage::PadFolderOnDisk> list;
        for (const auto& f : onDisk)
            list.push_back ({ f.name, f.ageMinutes });
        orphans = storage::selectOrphanPadFolders (list, referenced, minutosDeGracia);
    }
    else
    {
        std::vector<storage::SongFolderOnDisk> list;
        for (const auto& f : onDisk)
            list.push_back ({ f.name, f.ageMinutes });
        orphans = storage::selectOrphanSongFolders (list, referenced, minutosDeGracia);
    }
    const std::unordered_set<std::string> chosen (orphans.begin(), orphans.end());

    int count = 0;
    juce::int64 freed = 0;
    for (const auto& f : onDisk)
    {
        // The choice is made by name, and pad folders "Kit" and "kit" share one lower-cased name.
        // Testing each folder's own age keeps a fresh one even when its namesake was chosen.
        if (chosen.count (f.name) == 0 || f.ageMinutes < minutosDeGracia)
            continue;
        // Measured before the deletion, as nothing is left to measure afterwards; a link counts as
        // 0.
        const auto size = f.folder.isSymbolicLink() ? 0 : bytesBelow (f.folder);
        if (! deleteFolder (f.folder))
            continue;
        ++count;
        freed += size;
        if (log)
            log (juce::String::fromUTF8 (pads ? "[OrphanSweep] borrada carpeta de pad sin due\xc3\xb1o: Pads/" : "[OrphanSweep] borrada carpeta sin due\xc3\xb1o: Songs/")
                 + f.folder.getFileName());
    }
    if (count > 0 && log)
        log ("[OrphanSweep] " + juce::String (count) + juce::String::fromUTF8 (pads ? " carpeta(s) de pad, " : " carpeta(s) hu\xc3\xa9rfana(s), ")
             + juce::String (freed / 1048576) + " MB liberados");
    return count;
}
} // namespace

juce::Time cambioMasReciente (const juce::File& folder)
{
    // The folder's own time is not enough: rewriting a file deeper down leaves it unchanged, so
    // everything below is looked at too.
    auto newest = folder.getLastModificationTime();
    if (folder.isSymbolicLink())
        return newest;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        newest = juce::jmax (newest, entry.getModificationTime());
    return newest;
}

Referencias songIdsFromPayload (const juce::var& payload)
{
    Referencias out;
    if (const auto* ids = payload.getProperty ("songIds", {}).getArray())
        for (const auto& v : *ids)
            if (const auto text = v.toString(); text.isNotEmpty())
                out.insert (text.toStdString());
    return out;
}

Referencias padFoldersFromPayload (const juce::var& payload, int& given)
{
    given = 0;
    Referencias out;
    const auto* list = payload.getProperty ("padFoldersB64", {}).getArray();
    if (list == nullptr)
        return out;
    for (const auto& v : *list)
    {
        // Counted before decoding, so given can exceed the size of the set: three entries with one
        // undecodable give 3 and at most two names.
        ++given;
        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64 (bytes, v.toString()))
            continue;
        const auto text = corvantix::json::textFromUtf8Checked (bytes.getData(), bytes.getDataSize());
        if (text.isNotEmpty())
            out.insert (text.toLowerCase().toStdString());
    }
    return out;
}

int sweepOrphanSongFolders (const juce::File& root, const Referencias& referenced, const Registro& log)
{
    return sweep (root, "Songs", false, referenced, log);
}

int sweepOrphanPadFolders (const juce::File& root, const Referencias& referenced, const Registro& log)
{
    return sweep (root, "Pads", true, referenced, log);
}
} // namespace corvantix::sweep
