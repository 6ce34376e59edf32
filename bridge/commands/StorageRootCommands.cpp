/*
 * Handles the page's requests about the folder that holds the library: choosing it, adopting it,
 * migrating songs into it, measuring its disk and showing it to the user. Each handler reads its
 * keys, asks the storage code and, except for revealing a folder, emits a JSON event that echoes
 * the request's id. The folder dialog and the migration finish later and come back through the
 * host's poster; the rest is done within the handler. The root is changed in setStorageRoot alone,
 * and the other functions ask for the current one when they run.
 */
#include "bridge/commands/StorageRootCommands.h"

#include "storage/FileJobs.h"
#include "storage/LibraryPaths.h"
#include "storage/SongFolderMigration.h"
#include "storage/StorageRoot.h"
#include "bridge/MessageNumbers.h"
#include "bridge/commands/MessageKeys.h"
#include "platform/linux/SystemServices.h"
#include "platform/json/Utf8Text.h"

namespace
{
using corvantix::bridge::newEvent;
using corvantix::bridge::textOf;

void chooseStorageDirectory (LibraryCommandsHost& host, const juce::var& message)
{
    const auto id = textOf (message, "id");
    auto title = textOf (message, "title");
    if (title.isEmpty())
        title = juce::String::fromUTF8 ("Elegir la carpeta para tu m\xc3\xbasica de Corvantix");
    // Fetched before the dialog opens and copied into the callback, which then touches the host
    // only inside the posted task.
    auto post = host.poster();
    host.chooseFolder (title, [&host, post, id] (std::string chosen)
    {
        post ([&host, id, chosen]
        {
            const auto path = corvantix::json::textFromUtf8Checked (chosen);
            auto* o = newEvent ("STORAGE_DIRECTORY_CHOSEN");
            o->setProperty ("id", id);
            o->setProperty ("path", path);
            o->setProperty ("pathB64", corvantix::storage::base64DelTexto (path));
            // Cancelling is recognised by the empty path alone, so the page should look at this
            // flag before using "path".
            o->setProperty ("cancelled", path.isEmpty());
            host.emitJson (juce::var (o));
        });
    });
}

// Translates a validation code into the status word sent to the page. Of the refusals listed,
// raizEnNube is the one the user may override, which is why its word speaks of a warning.
const char* statusOfCode (int code)
{
    switch (code)
    {
        case corvantix::storage::raizEnNube: return "syncedFolderWarning";
        case corvantix::storage::raizNoAbsoluta: return "notAbsolute";
        case corvantix::storage::raizEnRed: return "networkDrive";
        case corvantix::storage::raizExtraible: return "removableDrive";
        case corvantix::storage::raizNoSePuedeCrear: return "notCreatable";
        case corvantix::storage::raizSinEscritura: return "notWritable";
        default: return "ok";
    }
}

// Works in a fixed order: find the candidate folder, validate it, persist it, then move what
// depends on it. Every way out sends exactly one STORAGE_ROOT_RESULT, and the root is left alone
// unless validation has passed.
void setStorageRoot (LibraryCommandsHost& host, const juce::var& message)
{
    const auto id = textOf (message, "id");
    const auto answer = [&host, &id] (bool ok, const juce::String& status, const juce::String& root)
    {
        auto* o = newEvent ("STORAGE_ROOT_RESULT");
        o->setProperty ("id", id);
        o->setProperty ("ok", ok);
        o->setProperty ("status", status);
        o->setProperty ("root", root);
        o->setProperty ("rootB64", corvantix::storage::base64DelTexto (root));
        host.emitJson (juce::var (o));
    };

    juce::File candidate;
    if (corvantix::bridge::flagOr (message, "useDefault", false))
    {
        // The default root is taken as it is; the "Corvantix" subfolder is added only to folders
        // the user picked.
        candidate = corvantix::storage::getDefaultRoot();
    }
    else
    {
        // A folder the user chose in a dialog: used as chosen, no length cap on its twin.
        auto path = corvantix::bridge::twinText (message, "pathB64", -1, "SET_STORAGE_ROOT.pathB64");
        // The base64 twin wins when present, and the plain text is used only if it yields nothing.
        if (path.isEmpty())
            path = textOf (message, "path");
        // Tested before the juce::File is built, because that constructor expects an absolute path
        // and would otherwise resolve the text against the working directory.
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        {
            answer (false, "notAbsolute", {});
            return;
        }
        const juce::File folder (path);
        // Picking /media/disk/Music gives /media/disk/Music/Corvantix, while picking
        // /media/disk/Music/Corvantix again keeps it, so choosing the same library twice does not
        // nest a second folder inside the first. The comparison is case-sensitive.
        candidate = folder.getFileName() == "Corvantix" ? folder : folder.getChildFile ("Corvantix");
    }

    const auto full = candidate.getFullPathName();
    const int code = corvantix::storage::validateCandidate (full);
    // "acceptWarning" lifts the synced-folder warning and nothing else: a folder that is not
    // writable, for instance, is refused with or without it. The page can therefore show the
    // warning and repeat the same request with the flag set.
    const bool accept = code == corvantix::storage::raizAceptable
                        || (code == corvantix::storage::raizEnNube && corvantix::bridge::flagOr (message, "acceptWarning", false));
    if (! accept)
    {
        answer (false, statusOfCode (code), full);
        return;
    }
    // Persisting comes before any move, so when it fails the settings and the upload queue are
    // still bound to the old place.
    if (! corvantix::storage::setRoot (candidate))
    {
        answer (false, "persistFailed", full);
        return;
    }
    // This call is given no folder, so the new root has to be in force by now. The upload queue is
    // told its file explicitly.
    host.relocateSettingsToStorageRoot();
    host.rebindUploadQueue (candidate.getChildFile ("upload-queue.json"));
    host.sendDebugMessage ("[STORAGE-ROOT] raiz elegida y persistida: " + full);
    answer (true, "ok", full);
}

// Builds the final event both for a request refused at once and for a finished job, so the page
// handles one shape. "moved" and "failed" are always there, even when empty; "error" and
// "errorMessage" appear only when they have text.
juce::var migrationResult (const juce::String& requestId, const corvantix::storage::ResultadoDeMigracion& r)
{
    auto* o = newEvent ("MIGRATION_SONGS_FOLDER_RESULT");
    o->setProperty ("requestId", requestId);
    juce::Array<juce::var> moved, failed;
    for (const auto& id : r.moved)
        moved.add (id);
    for (const auto& f : r.failed)
    {
        auto* e = new juce::DynamicObject();
        e->setProperty ("songId", f.songId);
        e->setProperty ("error", f.error);
        // Both paths are added for this error only, so readers of a failed entry must not count on
        // them for other errors.
        if (f.error == "move_failed")
        {
            e->setProperty ("source", f.source.getFullPathName());
            e->setProperty ("destination", f.destination.getFullPathName());
        }
        failed.add (juce::var (e));
    }
    o->setProperty ("moved", moved);
    o->setProperty ("failed", failed);
    if (r.error.isNotEmpty())
        o->setProperty ("error", r.error);
    if (r.errorMessage.isNotEmpty())
        o->setProperty ("errorMessage", r.errorMessage);
    return juce::var (o);
}

void migrateSongsFolder (LibraryCommandsHost& host, const juce::var& message)
{
    const auto requestId = message.hasProperty ("requestId") ? textOf (message, "requestId") : juce::String();
    const auto* list = message.getProperty ("songIds", {}).getArray();
    // Refuses a key that is missing or not an array. An empty array is a valid request and goes on
    // to the job with no ids.
    if (list == nullptr)
    {
        corvantix::storage::ResultadoDeMigracion r;
        r.error = "songIds_array_missing";
        host.emitJson (migrationResult (requestId, r));
        return;
    }
    juce::StringArray ids;
    // The list belongs to the message, which the job may outlive, so the ids are copied out as
    // text first.
    for (const auto& v : *list)
        ids.add (v.toString());

    // Folders of gigabytes may have to be copied: never on the message thread.
    auto post = host.poster();
    // The root is captured by value at launch, so changing the storage root during a migration
    // does not redirect the running job.
    host.jobs().launch ([&host, post, requestId, ids, root = corvantix::storage::getRoot()] (const std::atomic<bool>& stop)
    {
        const auto progress = [&host, &post, &requestId] (const corvantix::storage::MigracionEnCurso& step)
        {
            // The job thread does not emit by itself. The step is copied into the task because the
            // migration may have moved on by the time it runs.
            post ([&host, requestId, step]
            {
                auto* o = newEvent ("MIGRATE_SONGS_FOLDER_PROGRESS");
                o->setProperty ("requestId", requestId);
                o->setProperty ("songId", step.songId);
                o->setProperty ("songIndex", step.songIndex);
                o->setProperty ("songCount", step.songCount);
                o->setProperty ("bytesCopied", step.bytesCopied);
                o->setProperty ("bytesTotal", step.bytesTotal);
                host.emitJson (juce::var (o));
            });
        };
        const auto log = [&post, &host] (const juce::String& line) { post ([&host, line] { host.sendDebugMessage (line); }); };
        const auto result = corvantix::storage::migrarCarpetasDeCanciones (root, ids, progress, stop, log);
        post ([&host, requestId, result] { host.emitJson (migrationResult (requestId, result)); });
    });
}

void getDiskFree (LibraryCommandsHost& host, const juce::var& message)
{
    const auto root = corvantix::storage::getRoot();
    // A root that has not been created yet cannot be measured, so its parent is asked instead;
    // "path" in the answer names the folder that was really measured.
    const auto folder = root.isDirectory() ? root : root.getParentDirectory();
    const auto space = corvantix::mac::espacioEnDisco (folder.getFullPathName().toStdString());
    auto* o = newEvent ("DISK_FREE_INFO");
    o->setProperty ("id", textOf (message, "id"));
    o->setProperty ("path", folder.getFullPathName());
    o->setProperty ("pathB64", corvantix::storage::base64DelTexto (folder.getFullPathName()));
    // A juce::var holds 64-bit integers as juce::int64, hence the casts.
    o->setProperty ("bytesFree", (juce::int64) space.libresBytes);
    o->setProperty ("bytesTotal", (juce::int64) space.totalBytes);
    const auto reports = root.getChildFile ("bug-reports");
    // Without the folder both report keys are left out of the answer; with a folder that has no
    // matching file they are sent as 0. Subfolders are not searched.
    if (reports.exists())
    {
        int count = 0;
        juce::int64 bytes = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (reports, false, "*.json", juce::File::findFiles))
        {
            ++count;
            bytes += entry.getFileSize();
        }
        o->setProperty ("bugReportCount", count);
        o->setProperty ("bugReportBytes", bytes);
    }
    host.emitJson (juce::var (o));
}

void revealFolder (LibraryCommandsHost& host, const juce::var& message)
{
    const auto root = corvantix::storage::getRoot();
    const auto subfolder = textOf (message, "subfolder");
    const auto target = subfolder.isEmpty() ? root : corvantix::storage::resolveSubfolderSanitized (root, subfolder, false);
    // The subfolder name comes from the page, so the resolved target is checked against the root
    // before anything is shown. A target outside it is dropped without an answer.
    if (! corvantix::storage::quedaDentroDeLaRaiz (target, root))
        return;
    if (target.exists())
        host.revealToUser (target);
    else if (target.getParentDirectory().exists())
        host.revealToUser (target.getParentDirectory());
}
} // namespace

void registerStorageRootHandlers (ActionTable& table, LibraryCommandsHost& host)
{
    table.add ("CHOOSE_STORAGE_DIRECTORY", [&host] (const juce::var& m) { chooseStorageDirectory (host, m); });
    table.add ("SET_STORAGE_ROOT", [&host] (const juce::var& m) { setStorageRoot (host, m); });
    table.add ("MIGRATE_SONGS_FOLDER", [&host] (const juce::var& m) { migrateSongsFolder (host, m); });
    table.add ("GET_DISK_FREE", [&host] (const juce::var& m) { getDiskFree (host, m); });
    table.add ("REVEAL_FOLDER", [&host] (const juce::var& m) { revealFolder (host, m); });
}
