/*
 * Maps a song, a track and its stretch settings to a file in the disk cache, tells whether that
 * file still matches its source, and removes what is no longer wanted. The settings are encoded in
 * the file name, and a small stamp file beside the audio records the source's size and time. Path
 * building uses the shared override or the storage root, while the collecting and clearing methods
 * work on the root they are given. The names built by getCacheFile are parsed again when pruning,
 * so both sides must change together.
 */
#include "engine/stretch/OfflineStretchProcessor.h"

#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvantix::stretch
{
// Full suffixes of the older formats, used to recognise and delete their files. When kVersionTag
// moves on, the tag it replaces belongs here, and the array size has to grow with it.
const char* const OfflineStretchProcessor::kLegacyCacheTags[7] = { "_v1.wav", "_v2.wav", "_v3.wav", "_v4.wav",
                                                                   "_v5.wav", "_v6.flac", "_v7.flac" };

namespace
{
    const juce::String kVersionTag = "_v8.flac";
    // Nine characters long, which is the count that carpetaRelativaDelEstirado cuts off; change
    // both together.
    const juce::String kPracticePrefix = "practica-";

    juce::File cacheRoot()
    {
        const auto& o = OfflineStretchProcessor::cacheRootOverride();
        return o.getFullPathName().isNotEmpty() ? o : corvantix::storage::getRoot();
    }

    /** The part of a cache file name after "<track>_": "<ratio>_<semitones>_<rate>[_f]<tag>".
        Exactly three numbers, so a track whose id is this one's plus "_..." never matches. */
    bool isParameterSetName (const juce::String& rest)
    {
        // Stays empty until a tag matches, so the first match wins and a name that is nothing but
        // a tag is refused. For example, "80000_-2000_44100_f_v8.flac" leaves
        // "80000_-2000_44100_f".
        juce::String body;
        if (rest.endsWith (kVersionTag))
            body = rest.dropLastCharacters (kVersionTag.length());
        for (auto* tag : OfflineStretchProcessor::kLegacyCacheTags)
            if (body.isEmpty() && rest.endsWith (tag))
                body = rest.dropLastCharacters ((int) strlen (tag));
        if (body.isEmpty())
            return false;
        // The formant mark has to go before the split, or it would count as a fourth part.
        if (body.endsWith ("_f"))
            body = body.dropLastCharacters (2);
        juce::StringArray parts;
        parts.addTokens (body, "_", "");
        // With tracks "a" and "a_2", the prefix "a_" also fits "a_2_80000_0_44100_v8.flac", but
        // the remaining "2_80000_0_44100" has four parts and is refused.
        if (parts.size() != 3)
            return false;
        for (auto p : parts)
        {
            // A downward shift gives a negative semitone key such as -2000, so one leading minus
            // is allowed.
            if (p.startsWithChar ('-'))
                p = p.substring (1);
            if (p.isEmpty() || ! p.containsOnly ("0123456789"))
                return false;
        }
        return true;
    }

    // Looks at one folder level only. The pattern leaves out ".fuente" stamps, ".tmp" files and
    // lastused.txt, so they are not counted as audio.
    juce::Array<juce::File> audioFilesIn (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, false, "*.wav;*.flac", juce::File::FollowSymlinks::yes);
    }

    // Screens folders directly under the root, where "Songs" and "stretch_cache" also live;
    // neither name passes this test.
    bool isLegacySongFolderName (const juce::String& name) { return name.length() == 36 && name.containsChar ('-'); }

    juce::String mib (juce::int64 bytes) { return juce::String ((double) bytes / 1048576.0, 1); }
}

// Returns a reference, so assigning to the result sets the override for the whole process. An
// empty path means that there is none.
juce::File& OfflineStretchProcessor::cacheRootOverride()
{
    static juce::File root;
    return root;
}

juce::String OfflineStretchProcessor::sanitise (const juce::String& id)
{
    juce::String out;
    for (auto c : id)
        out << (juce::String ("/\\:*?\"<>|").containsChar (c) ? juce::juce_wchar ('_') : c);
    return out;
}

// Practice renders sit outside "stretched", the only folder within a song that the collecting and
// clearing methods look at.
juce::String OfflineStretchProcessor::carpetaRelativaDelEstirado (const juce::String& songId)
{
    if (songId.startsWith (kPracticePrefix))
        return "Songs/" + sanitise (songId.substring (9)) + "/practica/estirado";
    return "Songs/" + sanitise (songId) + "/stretched";
}

// Creates the folder as a side effect, but not the file. Track "t1" at ratio 0.8, -2 semitones and
// 44100 Hz without formants gives "t1_80000_-2000_44100_v8.flac". Ratios that round to the same
// 1/100000 share a file.
juce::File OfflineStretchProcessor::getCacheFile (const juce::String& songId, const juce::String& trackId, double ratio,
                                                  float semitones, double sampleRate, bool formants)
{
    const auto folder = cacheRoot().getChildFile (carpetaRelativaDelEstirado (songId));
    // Workers render a song's tracks side by side: when two create the folders at once, the
    // framework gives up on the one whose parent the other made first, so ask again.
    for (int attempt = 0; attempt < 4 && ! folder.isDirectory(); ++attempt)
        folder.createDirectory();
    // Halves go to the even neighbour (the default rounding mode); -0 prints as 0.
    const auto ratioKey = (long long) std::nearbyint (ratio * 100000.0);
    const auto semitoneKey = (long long) std::nearbyint (semitones * 1000.0f);
    juce::String name;
    name << sanitise (trackId) << "_" << juce::String (ratioKey) << "_" << juce::String (semitoneKey) << "_"
         << juce::String ((long long) sampleRate) << (formants ? "_f" : "") << kVersionTag;
    return folder.getChildFile (name);
}

// The suffix follows the whole name, extension included; deleteStaleCacheVersions spells out the
// same suffix by hand.
juce::File OfflineStretchProcessor::archivoDelSello (const juce::File& cacheFile)
{
    return cacheFile.getSiblingFile (cacheFile.getFileName() + ".fuente");
}

// Builds "<size>-<modification time in ms>", so 1000 bytes changed at 5000 ms give "1000-5000".
// The content is not read. An empty result means that the source is not an existing local file.
juce::String OfflineStretchProcessor::selloDeFuente (const juce::String& sourceUrl)
{
    auto path = sourceUrl.startsWith ("file://") ? sourceUrl.substring (7) : sourceUrl;
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    const juce::File f (path);
    if (! f.existsAsFile())
        return {};
    return juce::String (f.getSize()) + "-" + juce::String (f.getLastModificationTime().toMilliseconds());
}

void OfflineStretchProcessor::escribirSelloDeFuente (const juce::File& cacheFile, const juce::String& sourceUrl)
{
    const auto stamp = selloDeFuente (sourceUrl);
    const auto file = archivoDelSello (cacheFile);
    // Without a stamp for the new source, an old one must not stay behind, or a later comparison
    // would judge this file by the wrong source.
    if (stamp.isEmpty())
        file.deleteFile();
    else
        corvantix::files::writeReplacing (file, stamp);
}

bool OfflineStretchProcessor::cacheVigente (const juce::File& cacheFile, const juce::String& sourceUrl)
{
    if (! cacheFile.existsAsFile())
        return false;
    const auto stampFile = archivoDelSello (cacheFile);
    // A cache file with no stamp is accepted, since there is nothing to compare it with.
    if (! stampFile.existsAsFile())
        return true;
    const auto current = selloDeFuente (sourceUrl);
    // A source that cannot be reached proves no change, so the cached audio stays usable.
    if (current.isEmpty())
        return true;
    return stampFile.loadFileAsString().trim() == current;
}

void OfflineStretchProcessor::markCacheUsed (const juce::String& songId)
{
    if (songId.isEmpty() || songId.startsWith (kPracticePrefix))
        return;
    const auto folder = cacheRoot().getChildFile (carpetaRelativaDelEstirado (songId));
    if (! folder.isDirectory())
        return;
    // collectGarbage goes by this file's modification time, not its text, so rewriting it is what
    // moves the song to the back of the eviction queue.
    corvantix::files::writeReplacing (folder.getChildFile ("lastused.txt"),
                                      juce::Time::getCurrentTime().toISO8601 (true));
}

void OfflineStretchProcessor::deleteStaleCacheVersions (const juce::File& cacheFile)
{
    // Only a name with the current tag can be cut back to the base that the older names share.
    const auto name = cacheFile.getFileName();
    if (! name.endsWith (kVersionTag))
        return;
    const auto base = name.dropLastCharacters (kVersionTag.length());
    for (auto* tag : kLegacyCacheTags)
    {
        cacheFile.getSiblingFile (base + tag).deleteFile();
        cacheFile.getSiblingFile (base + tag + ".fuente").deleteFile();
    }
    // Removes the temporary file whatever its age, so no render may still be writing to it.
    cacheFile.getSiblingFile (name + ".tmp").deleteFile();
}

int OfflineStretchProcessor::pruneOtherParamSetsForTrack (const juce::File& cacheFile, const juce::String& trackId)
{
    const auto prefix = sanitise (trackId) + "_";
    int count = 0;
    for (const auto& f : audioFilesIn (cacheFile.getParentDirectory()))
    {
        const auto name = f.getFileName();
        // Older versions of the same settings also pass this filter and are deleted; only
        // cacheFile itself is spared.
        if (f == cacheFile || ! name.startsWith (prefix) || ! isParameterSetName (name.substring (prefix.length())))
            continue;
        archivoDelSello (f).deleteFile();
        if (f.deleteFile())
            ++count;
    }
    return count;
}

// Works in two stages: it first deletes the caches of songs not in keep, then evicts the least
// recently used until the total fits the budget. With a budget of 100 MB and songs of 60, 50 and
// 30 MB, oldest first, removing the first leaves 80 MB and ends the eviction. Both id lists are
// compared with folder names as they are on disk.
juce::String OfflineStretchProcessor::collectGarbage (const juce::File& root, const juce::StringArray& keep,
                                                      juce::int64 budget, const juce::StringArray& protectedIds,
                                                      const std::function<void (const juce::String&)>& log)
{
    struct SongCache
    {
        juce::File folder;
        juce::String songId;
        juce::int64 bytes = 0;
        juce::Time lastUsed;
        bool isProtected = false;
    };
    std::vector<SongCache> songs;
    int orphans = 0, evicted = 0;
    juce::int64 total = 0;
    const auto now = juce::Time::getCurrentTime();

    auto scan = [&] (const juce::File& parent, bool legacyNamesOnly) {
        for (const auto& sub : parent.findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = sub.getFileName();
            if (legacyNamesOnly && ! isLegacySongFolderName (name))
                continue;
            const auto stretched = sub.getChildFile ("stretched");
            if (! stretched.isDirectory())
                continue;
            // protectedIds is not consulted here, so a song in use must be in keep as well.
            if (! keep.contains (name))
            {
                if (stretched.deleteRecursively())
                    ++orphans;
                continue;
            }
            SongCache s { stretched, name, 0, juce::Time(), protectedIds.contains (name) };
            for (const auto& f : audioFilesIn (stretched))
            {
                s.bytes += f.getSize();
                s.lastUsed = std::max (s.lastUsed, f.getLastModificationTime());
            }
            for (const auto& tmp : stretched.findChildFiles (juce::File::findFiles, false, "*.tmp"))
            {
                // A protected song's temporary file younger than 30 minutes may belong to a
                // running render, so it is kept and counted. In an unprotected song even a fresh
                // one is deleted.
                if (s.isProtected && now - tmp.getLastModificationTime() < juce::RelativeTime::minutes (30))
                    s.bytes += tmp.getSize();
                else
                    tmp.deleteFile();
            }
            if (s.bytes > 0)
            {
                const auto marker = stretched.getChildFile ("lastused.txt");
                // The marker replaces the audio times even when it is older than they are.
                if (marker.existsAsFile())
                    s.lastUsed = marker.getLastModificationTime();
                total += s.bytes;
                songs.push_back (s);
            }
        }
    };
    scan (root.getChildFile ("Songs"), false);
    scan (root, true);
    if (const auto flat = root.getChildFile ("stretch_cache"); flat.exists() && flat.deleteRecursively())
        ++orphans;

    if (total > budget)
    {
        std::vector<SongCache*> candidates;
        int protectedCount = 0;
        // The pointers stay valid because songs no longer grows once the scans are done.
        for (auto& s : songs)
            s.isProtected ? (void) ++protectedCount : candidates.push_back (&s);
        std::sort (candidates.begin(), candidates.end(), [] (auto* a, auto* b) { return a->lastUsed < b->lastUsed; });
        for (auto* s : candidates)
        {
            if (total <= budget)
                break;
            // The total falls only when a folder is really gone; after a failure the loop goes on
            // to the next oldest song.
            if (s->folder.deleteRecursively())
            {
                total -= s->bytes;
                ++evicted;
            }
        }
        if (total > budget && log)
            log ("[STRETCH-GC] AVISO: tope excedido y solo queda lo PROTEGIDO (" + juce::String (protectedCount)
                 + juce::String (juce::CharPointer_UTF8 (" canción(es), ")) + mib (total)
                 + juce::String (juce::CharPointer_UTF8 ("MB) — no se desaloja: se prefiere pasarse del tope antes que romper lo que se está usando o procesando.")));
    }

    // The accented texts go through CharPointer_UTF8 because a plain char literal is expected to
    // be ASCII. The budget is divided as an integer and loses its fraction, while the total keeps
    // one decimal.
    return juce::String (juce::CharPointer_UTF8 ("[STRETCH-GC] GC | huérfanos=")) + juce::String (orphans) + " | canciones desalojadas por tope=" + juce::String (evicted)
         + juce::String (juce::CharPointer_UTF8 (" | protegidas (en uso o procesándose)=")) + juce::String (protectedIds.size()) + " | en uso=" + mib (total) + "MB"
         + " / tope=" + juce::String (budget / 1048576) + "MB" + " | conservadas=" + juce::String (keep.size())
         + juce::String (juce::CharPointer_UTF8 (" canción(es) con pref activa"));
}

// Ignores use and protection, and removes only the cache folders, leaving the rest of each song
// folder in place.
juce::String OfflineStretchProcessor::clearAll (const juce::File& root)
{
    int count = 0;
    for (const auto& sub : root.getChildFile ("Songs").findChildFiles (juce::File::findDirectories, false))
        if (const auto s = sub.getChildFile ("stretched"); s.isDirectory() && s.deleteRecursively())
            ++count;
    for (const auto& sub : root.findChildFiles (juce::File::findDirectories, false))
        if (isLegacySongFolderName (sub.getFileName()))
            if (const auto s = sub.getChildFile ("stretched"); s.isDirectory() && s.deleteRecursively())
                ++count;
    if (const auto flat = root.getChildFile ("stretch_cache"); flat.isDirectory() && flat.deleteRecursively())
        ++count;
    return "[STRETCH-CLEAR] borradas " + juce::String (count) + " carpeta(s) stretched/ en disco";
}

juce::String OfflineStretchProcessor::clearSong (const juce::File& root, const juce::String& songId)
{
    if (songId.isEmpty())
        return {};
    // The id names a folder: one that would leave its parent is not followed.
    if (songId.containsAnyOf ("/\\") || songId == "." || songId == "..")
        return juce::String (juce::CharPointer_UTF8 ("[STRETCH-GC] caché de canción no borrado: id no válido"));
    // The id is used as given, without sanitise, so it must equal the folder name. The next line
    // clears the layout that keeps songs directly under the root.
    root.getChildFile ("Songs").getChildFile (songId).getChildFile ("stretched").deleteRecursively();
    root.getChildFile (songId).getChildFile ("stretched").deleteRecursively();
    return juce::String (juce::CharPointer_UTF8 ("[STRETCH-GC] caché de canción borrado | song=")) + songId.substring (0, 8);
}
} // namespace corvantix::stretch
