#include "bridge/commands/ZipCommands.h"

#include "app/services/FileJobs.h"
#include "app/storage/LibraryPaths.h"
#include "app/storage/OrphanSweeps.h"
#include "app/storage/StorageRoot.h"
#include "app/storage/ZipExtraction.h"
#include "bridge/commands/MessageKeys.h"

namespace
{
using corvantix::bridge::newEvent;
using corvantix::bridge::textOf;

void extractZip (LibraryCommandsHost& host, const juce::var& message)
{
    const auto id = textOf (message, "id");
    auto path = corvantix::bridge::twinText (message, "pathB64", corvantix::bridge::twinCap, "EXTRACT_ZIP.pathB64");
    if (path.isEmpty())
        path = textOf (message, "zipPath");

    auto post = host.poster();
    host.jobs().launch ([&host, post, id, path] (const std::atomic<bool>& stop)
    {
        const juce::File archive (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());
        const auto tmp = corvantix::storage::getRoot().getChildFile ("tmp");
        auto result = std::make_shared<corvantix::storage::ResultadoDelZip> (corvantix::storage::extraerZip (archive, path, tmp, stop));
        post ([&host, id, result]
        {
            auto* o = newEvent ("EXTRACT_ZIP_RESULT");
            o->setProperty ("id", id);
            o->setProperty ("success", result->ok);
            if (result->ok)
            {
                juce::Array<juce::var> paths, pathsB64;
                for (const auto& p : result->paths)
                {
                    paths.add (p);
                    pathsB64.add (corvantix::storage::base64DelTexto (p));
                }
                o->setProperty ("paths", paths);
                o->setProperty ("pathsB64", pathsB64);
            }
            else
            {
                o->setProperty ("error", result->error);
                host.sendDebugMessage ("EXTRACT_ZIP: " + result->error);
            }
            host.emit (juce::var (o));
        });
    });
}

void sweepOrphans (LibraryCommandsHost& host, const juce::var& message)
{
    auto post = host.poster();
    auto log = [&host, post] (const juce::String& line) { post ([&host, line] { host.sendDebugMessage (line); }); };

    auto songs = corvantix::sweep::songIdsFromPayload (message);
    // The song the engine holds is never an orphan, whatever the page's list says.
    if (const auto playing = host.activeSongId(); ! songs.empty() && playing.isNotEmpty())
        songs.insert (playing.toStdString());
    host.jobs().launch ([songs = std::move (songs), log] (const std::atomic<bool>&)
    {
        corvantix::sweep::sweepOrphanSongFolders (corvantix::storage::getRoot(), songs, log);
    });

    int given = 0;
    auto pads = corvantix::sweep::padFoldersFromPayload (message, given);
    if (given != (int) pads.size())
    {
        host.sendDebugMessage ("[OrphanSweep] pads: " + juce::String (given) + " enviadas y " + juce::String ((int) pads.size())
                               + juce::String::fromUTF8 (" decodificadas \xe2\x80\x94 no se barre (una lista corta borra de m\xc3\xa1s)"));
        return;
    }
    host.jobs().launch ([pads = std::move (pads), log] (const std::atomic<bool>&)
    {
        corvantix::sweep::sweepOrphanPadFolders (corvantix::storage::getRoot(), pads, log);
    });
}
} // namespace

void registerZipHandlers (ActionTable& table, LibraryCommandsHost& host)
{
    table.add ("EXTRACT_ZIP", [&host] (const juce::var& m) { extractZip (host, m); });
    table.add ("SWEEP_ORPHAN_SONG_FOLDERS", [&host] (const juce::var& m) { sweepOrphans (host, m); });
}
