/*
 * Unpacks an archive and deletes orphan folders on job threads, so the thread that receives the
 * message isn't held up. A job doesn't call the host directly: its progress, result and log lines
 * go through the function host.poster() gave. Whatever a job or a posted call needs is copied or
 * moved into it, and only the host is held by reference, so it must outlive them.
 */
#include "bridge/commands/ZipCommands.h"

#include "storage/FileJobs.h"
#include "storage/LibraryPaths.h"
#include "storage/OrphanSweeps.h"
#include "storage/StorageRoot.h"
#include "storage/ZipExtraction.h"
#include "bridge/commands/MessageKeys.h"

namespace
{
using corvantix::bridge::newEvent;
using corvantix::bridge::textOf;

void extractZip (LibraryCommandsHost& host, const juce::var& message)
{
    const auto id = textOf (message, "id");
    auto path = corvantix::bridge::twinText (message, "pathB64", corvantix::bridge::twinCap, "EXTRACT_ZIP.pathB64");
    // The plain key is used only when the Base64 one gives no text.
    if (path.isEmpty())
        path = textOf (message, "zipPath");

    auto post = host.poster();
    host.jobs().launch ([&host, post, id, path] (const std::atomic<bool>& stop)
    {
        // juce::File expects an absolute path, so a relative one becomes the empty File;
        // extraerZip still gets the path as it was sent.
        const juce::File archive (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());
        const auto tmp = corvantix::storage::getRoot().getChildFile ("tmp");
        // At most ten reports a second, and always the last.
        auto lastReport = juce::Time::getMillisecondCounter() - 1000;
        const auto progress = [&] (int done, int total, juce::int64 bytes)
        {
            const auto now = juce::Time::getMillisecondCounter();
            // lastReport starts 1000 ms back, so the first call passes. The unsigned subtraction
            // holds when the counter wraps: 5 after 4294967290 is 11 ms, and is skipped unless
            // done has reached total.
            if (done < total && now - lastReport < 100)
                return;
            lastReport = now;
            post ([&host, id, done, total, bytes]
            {
                auto* o = newEvent ("EXTRACT_ZIP_PROGRESS");
                o->setProperty ("id", id);
                o->setProperty ("entriesDone", done);
                o->setProperty ("entriesTotal", total);
                o->setProperty ("bytesWritten", bytes);
                host.emit (juce::var (o));
            });
        };
        // Shared, so copying the posted call copies a pointer and not the list of paths.
        auto result = std::make_shared<corvantix::storage::ResultadoDelZip> (corvantix::storage::extraerZip (archive, path, tmp, stop, progress));
        post ([&host, id, result]
        {
            auto* o = newEvent ("EXTRACT_ZIP_RESULT");
            o->setProperty ("id", id);
            o->setProperty ("success", result->ok);
            if (result->ok)
            {
                juce::Array<juce::var> paths, pathsB64;
                // Both arrays are filled in one pass, so an index means the same file in each.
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

    // An empty list stays empty below: adding the playing song would make it a list of one, by
    // which every other song is an orphan.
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
    // Five folders sent and four decoded would leave one in use looking like an orphan, so the pad
    // sweep is dropped. The song sweep is already launched and goes on.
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
