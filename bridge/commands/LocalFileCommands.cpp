/*
 * Answers page messages that ask whether files exist, what they hash to, or that an image be
 * stored and hashed. A page path becomes a juce::File in localFileOfPagePath, and
 * abiertoParaLaPagina then opens it once, so that size and hash come from the open handle and not
 * from a name that may change. The check and hash handlers do their file work on a job and hand
 * results back through the host's poster, while the two image handlers finish within the call and
 * answer through sendImageAnswer. Jobs and posted calls hold the host by reference, so it must
 * outlive them. A job that sees its stop flag in the file loop returns without its final answer.
 */
#include "bridge/commands/LocalFileCommands.h"

#include "bridge/NativeBridge.h"
#include "bridge/PageJson.h"
#include "bridge/PostedJsonValue.h"

#include "storage/FileJobs.h"
#include "storage/ChosenPaths.h"
#include "storage/FileHash.h"
#include "storage/LibraryFileStore.h"
#include "storage/LibraryHandles.h"
#include "storage/LibraryPaths.h"
#include "platform/json/BridgeLimits.h"
#include "bridge/commands/MessageKeys.h"
#include "bridge/typed/TypedEvents.h"
#include "platform/linux/RegularFile.h"

#include <vector>

#include <sys/stat.h>

namespace
{
using corvantix::bridge::newEvent;
using corvantix::bridge::textOf;
using corvantix::storage::FalloAlGuardar;

// Measured on the base64 text, not on the image: 16777216 characters decode to at most 12582912
// bytes.
constexpr int imageCap = 16777216;

/** A file the page names, opened once as corvantix::storage::abrirParaLaPagina opens it. */
struct Abierto
{
    // Reads through procPath() go by this handle, so the struct has to live until they are done.
    corvantix::files::Descriptor in;
    bool fuera = false;     // the page may not name it, or a link stood on the way
    // Stays false for a folder, a device or a file that did not open; with fuera false as well,
    // the path counts as absent and not as refused.
    bool regular = false;
    juce::int64 size = 0;
};

Abierto abiertoParaLaPagina (const juce::File& file)
{
    // An empty file returns these defaults, neither refused nor regular, without touching the
    // disk.
    Abierto a;
    if (file == juce::File())
        return a;
    a.in = corvantix::storage::abrirParaLaPagina (file);
    struct stat info {};
    // errno still belongs to the failed open here; a system call put in between could overwrite it
    // and turn a refusal into a missing file.
    if (! a.in)
        a.fuera = corvantix::storage::esFueraDeLaBiblioteca (errno);
    else if (::fstat (a.in.get(), &info) == 0 && S_ISREG (info.st_mode))
    {
        a.regular = true;
        a.size = (juce::int64) info.st_size;
    }
    return a;
}

// The reference points into the message's own reference-counted array, so it is good only while
// the message lives. The static empty array gives a missing or non-array "items" something lasting
// to refer to.
const juce::Array<juce::var>& itemsOf (const juce::var& message)
{
    static const juce::Array<juce::var> none;
    const auto* items = message.getProperty ("items", {}).getArray();
    return items != nullptr ? *items : none;
}

// One answer per asked path, with the page's trackId handed back so that it can match them up.
struct LocalFileStatus
{
    juce::String trackId;
    bool exists = false, allowed = true;
    juce::int64 size = 0;
};

using AskedFiles = std::vector<std::pair<juce::String, juce::String>>;

// Copies the ids and paths out as plain strings. An item that lacks either still gets its entry,
// so the answer keeps the order and length of the request.
AskedFiles askedFiles (const juce::Array<juce::var>& items)
{
    AskedFiles asked;
    asked.reserve ((size_t) items.size());
    for (const auto& item : items)
        asked.emplace_back (textOf (item, "trackId"), corvantix::bridge::twinOrPlain (item, "path", "CHECK_LOCAL_FILES.pathB64"));
    return asked;
}

// Every stem of the library may be asked at once: the list is read, the files opened one after
// another and the answer written on a file job, so neither a long list nor a slow disk holds
// the message thread.
void checkLocalFiles (LibraryCommandsHost& host, const juce::var& message)
{
    // The page's list as it posted it, still to be read (on the job), or one read already.
    const corvantix::bridge::PostedJsonText::Ptr posted = corvantix::bridge::PostedJsonText::in (message.getProperty ("items", {}));
    // A list still in posted form leaves this empty, and the job fills it; that is why the job's
    // lambda is mutable.
    auto given = posted != nullptr ? AskedFiles() : askedFiles (itemsOf (message));

    auto post = host.poster();
    host.jobs().launch ([&host, post, id = textOf (message, "id"), posted, asked = std::move (given)] (const std::atomic<bool>& stop) mutable
    {
        if (posted != nullptr)
        {
            const auto read = posted->read();
            if (read.error.isNotEmpty())
            {
                // What the general reader answers for a message it cannot read.
                post ([&host, error = read.error] { host.emit (corvantix::bridge::answerForUnreadMessage ("CHECK_LOCAL_FILES", error)); });
                return;
            }
            static const juce::Array<juce::var> none;
            const auto* list = read.value.getArray();
            // Text that reads well but holds no array counts as an empty list, and the page still
            // gets an answer with no items.
            asked = askedFiles (list != nullptr ? *list : none);
        }
        std::vector<LocalFileStatus> found;
        found.reserve (asked.size());
        for (const auto& [trackId, path] : asked)
        {
            if (stop.load())
                return;
            // what lies outside the library and was never chosen is not the page's to probe; what
            // is measured is the file opened beneath the root's handle, never a link's far end
            const auto file = localFileOfPagePath (path);
            // The handle closes at the end of each pass, so a list of thousands holds one file
            // open at a time.
            const auto opened = abiertoParaLaPagina (file);
            auto& status = found.emplace_back();
            status.trackId = trackId;
            // A relative path such as "a.wav" gives the empty file: allowed, not existing, size 0
            // and no error. Only a refused open clears the flag.
            status.allowed = file == juce::File() || ! opened.fuera;
            status.exists = opened.regular;
            status.size = status.exists ? opened.size : 0;
        }
        // The answer, every stem's, is written into the page's scripts here too, the typed one
        // as well: the message thread only hands them over.
        juce::Array<juce::var> out;
        out.ensureStorageAllocated ((int) found.size());
        corvantix::bridge::LocalFilesStatusT typed;
        typed.id = id.toStdString();
        for (const auto& f : found)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("trackId", f.trackId);
            o->setProperty ("exists", f.exists);
            o->setProperty ("sizeBytes", f.size);
            if (! f.allowed)
                o->setProperty ("error", corvantix::storage::rutaFueraDeLaBiblioteca);
            // The var takes ownership of the bare object pointer.
            out.add (juce::var (o));
            auto& status = *typed.items.emplace_back (std::make_unique<corvantix::bridge::LocalFileStatusItemT>());
            status.trackId = f.trackId.toStdString();
            status.exists = f.exists;
            status.sizeBytes = f.size;
        }
        auto* o = newEvent ("LOCAL_FILES_STATUS");
        o->setProperty ("id", id);
        o->setProperty ("items", out);
        auto script = corvantix::puente::scriptDelEvento ("fromNative", juce::var (o));
        auto typedScript = corvantix::typed::scriptOfEvent (typed);
        // Both scripts are moved into the posted call, which touches nothing of the job's any
        // more; the JSON form goes out before the typed one.
        post ([&host, script = std::move (script), typedScript = std::move (typedScript)]
        {
            host.emitJsonScript ("LOCAL_FILES_STATUS", script);
            host.typedBridge().emitEnvelopeScript (typedScript);
        });
    });
}

// The list is copied out of the message before the job starts. Progress and the final answer go
// out as JSON only.
void hashLocalFiles (LibraryCommandsHost& host, const juce::var& message)
{
    std::vector<std::pair<juce::String, juce::String>> pairs;
    for (const auto& item : itemsOf (message))
        pairs.emplace_back (textOf (item, "id"), corvantix::bridge::twinOrPlain (item, "path", "HASH_LOCAL_FILES.pathB64"));

    auto post = host.poster();
    host.jobs().launch ([&host, post, id = textOf (message, "id"), pairs = std::move (pairs)] (const std::atomic<bool>& stop)
    {
        juce::Array<juce::var> items;
        // Starting from now means a run under 100 ms sends no progress. The counter is unsigned
        // 32-bit, so the difference survives its wrap: from 4294967290 to 100 it gives 106.
        auto lastReport = juce::Time::getMillisecondCounter();
        for (const auto& [itemId, path] : pairs)
        {
            // Many large files take a while: at most ten reports a second.
            if (const auto now = juce::Time::getMillisecondCounter(); now - lastReport >= 100)
            {
                lastReport = now;
                // The count is taken now, because the job goes on adding to items before the
                // posted call runs. Ahead of the third of five paths it reports done 2, total 5.
                post ([&host, id, done = items.size(), total = (int) pairs.size()]
                {
                    auto* o = newEvent ("HASH_LOCAL_FILES_PROGRESS");
                    o->setProperty ("id", id);
                    o->setProperty ("done", done);
                    o->setProperty ("total", total);
                    host.emitJson (juce::var (o));
                });
            }
            // Each path gets an item: with an error when refused, with hash and size when read,
            // and with the id alone when the file is missing, not regular or could not be hashed.
            auto* o = new juce::DynamicObject();
            o->setProperty ("id", itemId);
            const auto file = localFileOfPagePath (path);
            const auto opened = abiertoParaLaPagina (file);
            if (file != juce::File() && opened.fuera)
                o->setProperty ("error", corvantix::storage::rutaFueraDeLaBiblioteca);
            else if (opened.regular)
                if (const auto h = corvantix::storage::huellaDelArchivo (juce::File (juce::String (opened.in.procPath())), &stop))
                {
                    o->setProperty ("contentHash", juce::String (h->contentHash));
                    o->setProperty ("sizeBytes", h->sizeBytes);
                }
            items.add (juce::var (o));
            // Looked at after the hash, for the last file too, since the same flag is handed to
            // the hashing: what a stop cuts short never goes out as a result.
            if (stop.load())
                return;
        }
        post ([&host, id, items]
        {
            auto* o = newEvent ("LOCAL_FILES_HASHED");
            o->setProperty ("id", id);
            o->setProperty ("items", items);
            host.emitJson (juce::var (o));
        });
    });
}

// An empty error means success, and only then are file, hash, size and mimeType sent. Both
// handlers fill it by position, so the order of the fields matters.
struct ImageAnswer
{
    juce::String id, mimeType, error;
    juce::File file;
    std::string hash;
    juce::int64 size = 0;
};

// Sends the answer twice, as JSON and typed. On failure the JSON leaves the result keys out, while
// the typed event carries them as empty text and 0.
void sendImageAnswer (LibraryCommandsHost& host, const ImageAnswer& a)
{
    const bool ok = a.error.isEmpty();
    const auto url = ok ? corvantix::storage::urlDelArchivo (a.file) : juce::String();
    auto* o = newEvent ("IMAGE_SAVE_COMPLETE");
    o->setProperty ("id", a.id);
    o->setProperty ("success", ok);
    if (ok)
    {
        o->setProperty ("url", url);
        o->setProperty ("urlB64", corvantix::storage::base64DelTexto (url));
        o->setProperty ("contentHash", juce::String (a.hash));
        o->setProperty ("sizeBytes", a.size);
        o->setProperty ("mimeType", a.mimeType);
    }
    else
    {
        o->setProperty ("error", a.error);
    }
    host.emitJson (juce::var (o));
    corvantix::bridge::ImageSaveCompleteT typed;
    typed.id = a.id.toStdString();
    typed.success = ok;
    typed.url = url.toStdString();
    typed.contentHash = ok ? a.hash : std::string();
    typed.sizeBytes = ok ? a.size : 0;
    typed.mimeType = ok ? a.mimeType.toStdString() : std::string();
    typed.error = a.error.toStdString();
    corvantix::typed::sendEvent (host.typedBridge(), typed);
}

// Cap, decoding and storing follow in that order and the first failure sets the error. The cap
// comes first so that an oversized payload is never decoded into memory.
void saveAndHashImage (LibraryCommandsHost& host, const juce::var& message)
{
    ImageAnswer a { textOf (message, "id"), textOf (message, "mimeType"), {}, {}, {}, 0 };
    const auto data = textOf (message, "data");
    juce::MemoryOutputStream bytes;
    if (corvantix_bridge_limits::exceedsCap (data, imageCap, "SAVE_AND_HASH_IMAGE"))
        a.error = "payload_too_large";
    else if (! juce::Base64::convertFromBase64 (bytes, data))
        a.error = "base64_decode_failed";
    else
    {
        const auto saved = corvantix::storage::guardarEnLaBiblioteca (textOf (message, "subfolder"), textOf (message, "filename"),
                                                                     corvantix::storage::Nombre::legalizado, bytes.getMemoryBlock());
        // These two failures are reported with the folder; the last branch names the file instead.
        if (saved.fallo == FalloAlGuardar::nombreRechazado || saved.fallo == FalloAlGuardar::raizNoDisponible)
            a.error = "file_write_failed: " + saved.carpeta.getFullPathName();
        else if (saved.fallo == FalloAlGuardar::sinDatos)
            a.error = "file_write_failed: empty_data";
        else if (! saved.ok())
            a.error = "file_write_failed: " + saved.archivo.getFullPathName();
        else
        {
            a.file = saved.archivo;
            // Hashes the same bytes in memory that were handed to the store, so the file is not
            // read back.
            a.hash = corvantix::storage::huellaDeLosBytes (bytes.getData(), bytes.getDataSize());
            a.size = (juce::int64) bytes.getDataSize();
        }
    }
    // Every branch ends here, so the page gets one answer whatever happened.
    sendImageAnswer (host, a);
}

// Each check that fails sends its own answer and returns. The hash is taken before the handover,
// because a move leaves nothing at the source path to read.
void saveAndHashImageFromPath (LibraryCommandsHost& host, const juce::var& message)
{
    ImageAnswer a { textOf (message, "id"), textOf (message, "mimeType"), {}, {}, {}, 0 };
    const auto path = corvantix::bridge::twinOrPlain (message, "path", "SAVE_AND_HASH_IMAGE_FROM_PATH.pathB64");
    const auto source = localFileOfPagePath (path);
    const auto subfolder = textOf (message, "subfolder");
    const auto filename = textOf (message, "filename");

    // The empty file covers an empty or relative path; a folder is turned away here too.
    if (source == juce::File() || ! corvantix::files::isRegularFile (source))
    {
        a.error = "source_not_found: " + path;
        sendImageAnswer (host, a);
        return;
    }
    // taken into the library, any file would be the page's to read back from there
    if (! corvantix::storage::rutaDeLaPaginaPermitida (source))
    {
        a.error = juce::String (corvantix::storage::rutaFueraDeLaBiblioteca) + ": " + path;
        sendImageAnswer (host, a);
        return;
    }
    // Resolved ahead of the hash so that an unusable folder or name is refused before a large file
    // is read through. It also supplies the path for the error if the handover fails.
    const auto target = corvantix::storage::destinoEnLaBiblioteca (subfolder, filename, corvantix::storage::Nombre::legalizado);
    if (! target.ok())
    {
        a.error = "move_failed: " + target.carpeta.getFullPathName();
        sendImageAnswer (host, a);
        return;
    }
    // The hash is of the bytes read here, through the handle the check was made on; the move or
    // copy then puts those bytes in place.
    const auto opened = abiertoParaLaPagina (source);
    const auto h = opened.regular ? corvantix::storage::huellaDelArchivo (juce::File (juce::String (opened.in.procPath()))) : std::nullopt;
    if (! h)
    {
        // Only a source that esTemporalDelPrograma accepts is deleted after a failed read; any
        // other file stays where it is.
        if (corvantix::storage::esTemporalDelPrograma (source))
            source.deleteFile();
        a.error = "read_failed: " + source.getFullPathName();
        sendImageAnswer (host, a);
        return;
    }
    const auto saved = corvantix::storage::entregarALaBiblioteca (source, subfolder, filename, corvantix::storage::Nombre::legalizado);
    if (! saved.ok())
    {
        a.error = "move_failed: " + target.archivo.getFullPathName();
        sendImageAnswer (host, a);
        return;
    }
    // The address sent to the page is built from the place the handover reports, not from the
    // target worked out earlier.
    a.file = saved.archivo;
    a.hash = h->contentHash;
    a.size = h->sizeBytes;
    host.sendDebugMessage ("SAVE_AND_HASH_IMAGE_FROM_PATH: Saved " + saved.archivo.getFullPathName());
    sendImageAnswer (host, a);
}
} // namespace

juce::File localFileOfPagePath (const juce::String& path)
{
    if (path.startsWithIgnoreCase ("file://"))
        return juce::URL (path).getLocalFile();
    // JUCE counts a leading '~' as absolute and expands it to a home folder, so it is ruled out
    // separately.
    return juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~') ? juce::File (path) : juce::File();
}

// The handlers capture the host by reference, so it must outlive the table.
void registerLocalFileHandlers (ActionTable& table, LibraryCommandsHost& host)
{
    table.add ("CHECK_LOCAL_FILES", [&host] (const juce::var& m) { checkLocalFiles (host, m); });
    table.add ("HASH_LOCAL_FILES", [&host] (const juce::var& m) { hashLocalFiles (host, m); });
    table.add ("SAVE_AND_HASH_IMAGE", [&host] (const juce::var& m) { saveAndHashImage (host, m); });
    table.add ("SAVE_AND_HASH_IMAGE_FROM_PATH", [&host] (const juce::var& m) { saveAndHashImageFromPath (host, m); });
}
