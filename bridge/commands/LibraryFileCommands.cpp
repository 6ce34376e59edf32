/*
 * Carries out the page's commands on the library's files: the index library.json, saved files,
 * uploads in chunks, and the removal of tracks and songs. Saves and loads run on worker threads,
 * the index ones on a single shared lane, and their answers return through the host's poster.
 * Chunk uploads and deletions run directly in the handler. Deletions work through folder handles
 * opened beneath the storage root, not through plain paths. Both file-saving commands finish in
 * emitFileSaveResult, where an empty error text means success.
 */
#include "bridge/commands/LibraryFileCommands.h"

#include "bridge/NativeBridge.h"
#include "bridge/PostedLibrarySave.h"
#include "bridge/ScriptBytes.h"
#include "storage/FileJobs.h"
#include "storage/FileLane.h"
#include "storage/BlobUploads.h"
#include "storage/ChosenPaths.h"
#include "storage/LibraryFileStore.h"
#include "storage/LibraryHandles.h"
#include "storage/LibraryPaths.h"
#include "storage/StorageRoot.h"
#include "platform/json/BridgeLimits.h"
#include "platform/json/JsonWriter.h"
#include "bridge/MessageNumbers.h"
#include "bridge/commands/MessageKeys.h"
#include "bridge/typed/TypedEvents.h"
#include "platform/linux/Beneath.h"
#include "platform/linux/FileWrite.h"

#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using corvantix::bridge::newEvent;
using corvantix::bridge::textOf;
using corvantix::storage::FalloAlGuardar;

// Applies to the base64 text, not to the file: 16777216 characters decode to at most 12582912
// bytes.
constexpr int saveFileCap = 16777216;

// The empty text for ninguno is what the answers read as ok. A failure without its own case is
// reported as write_failed.
juce::String saveError (FalloAlGuardar f)
{
    switch (f)
    {
        case FalloAlGuardar::ninguno: return {};
        case FalloAlGuardar::raizNoDisponible: return "storage_root_unavailable";
        case FalloAlGuardar::sinDatos: return "empty_data";
        case FalloAlGuardar::origenNoEncontrado: return "source_not_found";
        case FalloAlGuardar::discoLleno: return "sin-espacio: no hay espacio en el disco para guardar el archivo";
        default: return "write_failed";
    }
}

juce::String libraryWriteError (corvantix::files::WriteResult written)
{
    if (written == corvantix::files::WriteResult::written)
        return {};
    return written == corvantix::files::WriteResult::diskFull ? "sin-espacio: no hay espacio en el disco para guardar la biblioteca" : "write_failed";
}

/** The page's script of LIBRARY_DATA with the index as it lies on disk (none, an empty text),
    read in pieces and written into the script as each comes (bytes that are not UTF-8 as
    U+FFFD): the script is the only copy of the index held, beside one piece of the file. A
    byte-order mark is left out, and a file in UTF-16 is read as the framework reads it. */
juce::String libraryDataScript (const juce::File& file, const juce::var& id)
{
    // The id is set only when the request had one, and data is set after it because the splice
    // below relies on data being the last property.
    auto* o = newEvent ("LIBRARY_DATA");
    if (! id.isVoid())
        o->setProperty ("id", id);
    o->setProperty ("data", juce::String());
    const juce::var event (o);
    // The event with an empty index, its text last: the index goes between its two quotes.
    const auto shell = corvantix::puente::scriptDelEvento ("fromNative", event);
    // This view points into shell's own bytes, so shell must stay alive and unchanged while whole
    // is used.
    const std::string_view whole (shell.toRawUTF8(), shell.getNumBytesAsUTF8());
    constexpr std::string_view emptyLast = "\"\"}');";
    // With no index on disk, fd stays -1 and the shell with its empty data is the answer.
    const int fd = file.existsAsFile() ? ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0 || whole.size() < emptyLast.size() || whole.substr (whole.size() - emptyLast.size()) != emptyLast)
    {
        if (fd >= 0)
            ::close (fd);
        return shell;
    }
    struct stat info {};
    // The size is taken once, so bytes added to the file later are not read. Anything but a
    // regular file counts as size 0.
    const std::size_t size = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) ? (std::size_t) info.st_size : 0;

    constexpr std::size_t kPiece = 1 << 16;
    std::unique_ptr<char[]> piece (new char[kPiece]);
    std::size_t got = 0, kept = 0;   // read in all; bytes of a character cut off by the piece's end
    // Fills the piece behind the kept bytes and returns how many bytes in it are valid, the kept
    // ones included. With 2 kept, at most 65534 new ones are read.
    auto readMore = [&]
    {
        std::size_t n = kept;
        while (n < kPiece && got < size)
        {
            const auto r = ::read (fd, piece.get() + n, std::min (kPiece - n, size - got));
            // A read interrupted by a signal has failed without data and is simply tried again.
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
            {
                // Setting got to size also makes the main loop treat this piece as the last one.
                got = size;   // what there was, should the file have shrunk meanwhile
                break;
            }
            n += (std::size_t) r;
            got += (std::size_t) r;
        }
        return n;
    };

    // The first piece is read before the script is started, because its opening bytes decide how
    // the file is treated.
    auto filled = readMore();
    const auto starts = [&] (std::string_view head) { return filled >= head.size() && std::string_view (piece.get(), head.size()) == head; };
    // Either byte order of a UTF-16 mark leaves the piecewise path, which handles UTF-8 only.
    if (starts ("\xfe\xff") || starts ("\xff\xfe"))
    {
        ::close (fd);
        // event refers to the same object as o, so the new data is already in it when the script
        // is written again.
        o->setProperty ("data", file.loadFileAsString());
        return corvantix::puente::scriptDelEvento ("fromNative", event);
    }
    // Skips the three bytes of a UTF-8 mark; without one, reading starts at 0.
    std::size_t from = starts ("\xef\xbb\xbf") ? 3 : 0;

    ScriptBytes script;
    // An index of JSON is escaped every few bytes and grows by half again and more in the
    // script; room that is never written costs no memory.
    script.reserve (whole.size() + size * 2 + 16);
    // Keeps the shell up to and including the opening quote of data. For a shell of 60 bytes that
    // is 60 - 6 + 1 = 55, and the remaining 5 are appended after the index.
    script.append (whole.substr (0, whole.size() - emptyLast.size() + 1));
    corvantix::json::JsonWriter<ScriptBytes> writer (script, true);
    for (;;)
    {
        // Once everything has been read no further piece can complete a character, so the last
        // piece is written to its end even if it stops inside one.
        const bool last = got >= size;
        auto upTo = filled;
        if (! last)
        {
            // A character whose bytes run past the piece waits for the next one, so each is
            // read whole, as in one pass over the file.
            for (std::size_t back = 1; back <= 3 && back <= filled - from; ++back)
            {
                // Walks back from the end of the piece: below 0x80 is a complete ASCII character,
                // 0x80 to 0xbf continues a character so the walk goes on, and 0xc0 or more starts
                // one.
                const auto b = (unsigned char) piece[filled - back];
                if (b < 0x80)
                    break;
                if (b >= 0xc0)
                {
                    // The first byte tells the character's length. A piece ending in E2 82, the
                    // start of the euro sign, finds E2 at back = 2 with length 3, so both bytes
                    // are held over.
                    const std::size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
                    if (back < length)
                        upTo = filled - back;
                    break;
                }
            }
        }
        writer.stringContent (std::string_view (piece.get() + from, upTo - from));
        if (last)
            break;
        // At most three bytes are carried to the front of the piece, where readMore continues
        // behind them.
        kept = filled - upTo;
        std::memmove (piece.get(), piece.get() + upTo, kept);
        // The skipped mark belongs to the first piece only.
        from = 0;
        filled = readMore();
    }
    ::close (fd);
    // Adds the closing quote of data and the rest of the script's tail, without the opening quote
    // already written.
    script.append (emptyLast.substr (1));
    return script.take();
}

// The page keeps its edits until it hears the index is on disk: every save is answered. The
// write and its flush run on the index's lane, never on the message thread: a slow disk
// delays the answer, not the program.
void saveLibrary (LibraryCommandsHost& host, FileLane& lane, const juce::var& message)
{
    // The page's index as it posted it, still quoted (unquoted on the lane), or a text.
    const corvantix::bridge::PostedIndexText::Ptr posted = dynamic_cast<corvantix::bridge::PostedIndexText*> (message.getProperty ("data", {}).getObject());
    // Only one of posted and data carries the index; data stays empty when the page's own quoted
    // text is used.
    const auto data = posted != nullptr ? juce::String() : textOf (message, "data");
    const auto id = message.hasProperty ("id") ? juce::var (textOf (message, "id")) : juce::var();
    // The poster is obtained here because the host makes it on the message thread only; the copies
    // can then be called from the lane.
    auto post = host.poster();
    // Callable from the message thread and from the lane alike, since the event is built and sent
    // inside the posted task. The id is returned only if the request had one.
    auto answer = [&host, post, id] (const juce::String& error)
    {
        post ([&host, id, error]
        {
            auto* o = newEvent ("LIBRARY_SAVED");
            if (! id.isVoid())
                o->setProperty ("id", id);
            o->setProperty ("ok", error.isEmpty());
            if (error.isNotEmpty())
                o->setProperty ("error", error);
            host.emitJson (juce::var (o));
        });
    };
    if (posted != nullptr ? posted->isEmpty() : data.isEmpty())
    {
        answer ("empty_data");   // an empty index never replaces the real one
        return;
    }
    // The task holds its own reference to posted, so the text outlives the message that brought
    // it.
    lane.launch ([&host, post, answer, posted, given = data] (const std::atomic<bool>&)
    {
        // The root is asked for when the task runs, not when the command arrives, and is created
        // if it is missing.
        const auto root = corvantix::storage::getRoot();
        root.createDirectory();
        const auto file = root.getChildFile ("library.json");
        // file is captured by reference, so report may be called only within this task; the path
        // is copied before the inner task is posted, which runs later.
        auto report = [&host, post, &file] (int length)
        {
            post ([&host, length, path = file.getFullPathName()]
            {
                host.sendDebugMessage ("[LibStorage] SAVE_LIBRARY no se pudo escribir | dataLen=" + juce::String (length) + " | path=" + path);
            });
        };
        if (posted != nullptr)
        {
            // Unquoted piece by piece straight into the file: the only copy of the index made.
            auto pieces = corvantix::bridge::PostedIndexText::Pieces::done;
            // The callback returns false when the text could not be unquoted to its end, which
            // tells the writer that the pieces do not make a whole index.
            const auto written = corvantix::files::replaceReportingInPieces (file, [&] (const corvantix::files::PieceWriter& put)
            {
                pieces = posted->unquoteInPieces (put);
                return pieces == corvantix::bridge::PostedIndexText::Pieces::done;
            });
            // Only an unreadable text goes on to the slower pass below. Any other outcome, a
            // failed write included, is answered here.
            if (pieces != corvantix::bridge::PostedIndexText::Pieces::unreadable)
            {
                const auto error = libraryWriteError (written);
                // Unquotes the text a second time just to log its length, and only after a
                // failure.
                if (error.isNotEmpty())
                    report (posted->unquote().text.length());
                answer (error);
                return;
            }
        }
        auto index = given;
        if (posted != nullptr)
        {
            // One the quick pass leaves, read as the page's reader reads it.
            auto unquoted = posted->unquote();
            // A text that the full reader rejects as well is answered with its error, and the
            // index on disk is not touched.
            if (unquoted.error.isNotEmpty())
            {
                answer ("json-rechazado: " + unquoted.error);   // what the page's reader says of it
                return;
            }
            index = std::move (unquoted.text);
        }
        // Reached with a plain text, or with a posted one that only the full reader could unquote;
        // here the whole index is held in memory.
        const auto error = libraryWriteError (corvantix::files::replaceReporting (file, index));
        if (error.isNotEmpty())
            report (index.length());
        answer (error);
    });
}

void loadLibrary (LibraryCommandsHost& host, FileLane& lane, const juce::var& message)
{
    // The request's id, when it has one, so the page can tell its answer from another's.
    const auto id = message.hasProperty ("id") ? juce::var (textOf (message, "id")) : juce::var();
    // Taken on the message thread, as in saveLibrary. The load uses the same lane as the saves.
    auto post = host.poster();
    lane.launch ([&host, post, id] (const std::atomic<bool>&)
    {
        // The whole index is written into the page's script here, on the lane: the message
        // thread only hands the script over.
        auto script = libraryDataScript (corvantix::storage::getRoot().getChildFile ("library.json"), id);
        post ([&host, script = std::move (script)] { host.emitJsonScript ("LIBRARY_DATA", script); });
    });
}

void saveFile (LibraryCommandsHost& host, const juce::var& message)
{
    const auto id = textOf (message, "id");
    const auto data = textOf (message, "data");
    auto post = host.poster();
    // Tested before a job is started, so an oversized payload is never decoded; the refusal still
    // reaches the page as a FILE_SAVED answer.
    if (corvantix_bridge_limits::exceedsCap (data, saveFileCap, "SAVE_FILE"))
    {
        emitFileSaveResult (host, post, id, {}, "payload_too_large");
        return;
    }
    host.jobs().launch ([&host, post, id, filename = textOf (message, "filename"), subfolder = textOf (message, "subfolder"), data] (const std::atomic<bool>&)
    {
        // Resolves the destination first, so a bad folder or name is reported without decoding the
        // data.
        auto target = corvantix::storage::destinoEnLaBiblioteca (subfolder, filename, corvantix::storage::Nombre::comoLlega);
        if (! target.ok())
        {
            emitFileSaveResult (host, post, id, {}, saveError (target.fallo));
            return;
        }
        juce::MemoryOutputStream bytes;
        // Malformed base64 ends the job before anything is written for this request.
        if (! juce::Base64::convertFromBase64 (bytes, data))
        {
            juce::Logger::writeToLog ("Failed to decode base64 for file: " + filename);
            emitFileSaveResult (host, post, id, {}, "base64_decode_failed");
            return;
        }
        const auto saved = corvantix::storage::guardarEnLaBiblioteca (subfolder, filename, corvantix::storage::Nombre::comoLlega, bytes.getMemoryBlock());
        // Only failures of the write itself are logged here; the page gets the reason in every
        // case.
        if (saved.fallo == FalloAlGuardar::escritura || saved.fallo == FalloAlGuardar::discoLleno)
            juce::Logger::writeToLog ("SAVE_FILE: write failed for " + saved.archivo.getFullPathName());
        emitFileSaveResult (host, post, id, saved.archivo, saveError (saved.fallo));
    });
}

void saveFileFromPath (LibraryCommandsHost& host, const juce::var& message)
{
    const auto id = textOf (message, "id");
    const auto path = corvantix::bridge::twinOrPlain (message, "path", "SAVE_FILE_FROM_PATH.pathB64");
    auto post = host.poster();
    host.jobs().launch ([&host, post, id, path, filename = textOf (message, "filename"), subfolder = textOf (message, "subfolder")] (const std::atomic<bool>&)
    {
        // A relative path becomes an empty File. That does not exist, so the permission test below
        // is passed over and the path is never resolved against the working directory.
        const juce::File source (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());
        // a file outside the library that was never chosen is neither moved nor deleted
        if (source.existsAsFile() && ! corvantix::storage::rutaDeLaPaginaPermitida (source))
        {
            juce::Logger::writeToLog ("SAVE_FILE_FROM_PATH: source outside the library " + path);
            emitFileSaveResult (host, post, id, {}, corvantix::storage::rutaFueraDeLaBiblioteca);
            return;
        }
        const auto saved = corvantix::storage::entregarALaBiblioteca (source, subfolder, filename, corvantix::storage::Nombre::comoLlega);
        juce::String error;
        // This command has its own error names: apart from a missing source and a missing root,
        // every failure is reported as move_failed, a full disk included.
        if (saved.fallo == FalloAlGuardar::origenNoEncontrado)
        {
            juce::Logger::writeToLog ("SAVE_FILE_FROM_PATH: source not found " + path);
            error = "source_not_found";
        }
        else if (saved.fallo == FalloAlGuardar::raizNoDisponible)
        {
            error = "storage_root_unavailable";
        }
        else if (! saved.ok())
        {
            juce::Logger::writeToLog ("SAVE_FILE_FROM_PATH: moveFileTo failed for " + filename);
            error = "move_failed";
        }
        emitFileSaveResult (host, post, id, saved.archivo, error);
    });
}

void writeBlobChunk (LibraryCommandsHost& host, BlobUploads& blobs, const juce::var& message)
{
    BlobUploads::Chunk chunk;
    chunk.id = textOf (message, "id");
    chunk.dataBase64 = textOf (message, "dataBase64");
    // Without isLast the chunk counts as one with more to follow.
    chunk.isLast = message.hasProperty ("isLast") && corvantix::bridge::toBool (message.getProperty ("isLast", {}));
    if (message.hasProperty ("suffix"))
        chunk.suffix = textOf (message, "suffix");
    // A negative index is raised to 0, so -3 becomes 0. With no index in the message the field
    // keeps the default of Chunk.
    if (message.hasProperty ("chunkIndex"))
        chunk.chunkIndex = juce::jmax (0, corvantix::bridge::toInt (message.getProperty ("chunkIndex", {})));

    const auto answer = blobs.write (chunk);
    // Each case must set o, because it is dereferenced after the switch; a new kind of answer
    // needs its own case.
    juce::DynamicObject* o = nullptr;
    switch (answer.kind)
    {
        case BlobUploads::Answer::Kind::ack:
            o = newEvent ("BLOB_TEMP_CHUNK_ACK");
            break;
        case BlobUploads::Answer::Kind::complete:
            host.sendDebugMessage ("WRITE_BLOB_TEMP_CHUNK: blob " + chunk.id + " complete -> " + answer.file.getFullPathName());
            o = newEvent ("BLOB_TEMP_COMPLETE");
            o->setProperty ("path", answer.file.getFullPathName());
            o->setProperty ("pathB64", corvantix::storage::base64DelTexto (answer.file.getFullPathName()));
            break;
        case BlobUploads::Answer::Kind::error:
            host.sendDebugMessage ("WRITE_BLOB_TEMP_CHUNK error: " + answer.error);
            o = newEvent ("BLOB_TEMP_ERROR");
            o->setProperty ("error", answer.error);
            break;
    }
    // Every kind of answer carries the blob's id, so the page can tell parallel uploads apart.
    o->setProperty ("id", chunk.id);
    host.emit (juce::var (o));
}

void deleteTrackFile (LibraryCommandsHost& host, const juce::var& message)
{
    const auto songId = textOf (message, "songId");
    // The base64 name is preferred; the plain filename is read only when that gives nothing.
    auto filename = corvantix::bridge::twinText (message, "filenameB64", -1, "DELETE_TRACK_FILE.filenameB64");
    if (filename.isEmpty())
        filename = textOf (message, "filename");

    const auto root = corvantix::storage::getRoot();
    juce::String error;
    juce::File file;
    if (songId.isEmpty() || filename.isEmpty())
    {
        error = "songId o filename vacios";
    }
    else
    {
        const auto songFolder = corvantix::storage::resolveSubfolderSanitized (root.getChildFile ("Songs"), songId, false);
        file = corvantix::storage::resolveSubfolderSanitized (songFolder, filename, false);
        // The name must come down to exactly one piece. "a/b.flac" gives two and is never removed,
        // even if the file exists.
        const auto names = corvantix::storage::piezasDeSubcarpeta (filename);
        // The song's folder is opened step by step beneath the root and the file removed through
        // that handle: no link on the way leads the removal out of the library.
        const auto folder = songFolder == root.getChildFile ("Songs") ? corvantix::files::Descriptor()
                                                                        : corvantix::storage::abrirCarpetaDeLaBiblioteca ("Songs/" + songId, false);
        struct stat info {};
        const auto name = names.isEmpty() ? std::string() : names[names.size() - 1].toStdString();
        // With a handle and a single name, the entry is looked at through the folder without
        // following a link, and must be a regular file. Otherwise the plain path is tested, and
        // only to choose between the two error texts below.
        const bool exists = folder && names.size() == 1 ? ::fstatat (folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode)
                                                        : file.existsAsFile();
        if (! exists)
            error = "no existe o no es un archivo";
        else if (! folder || names.size() != 1)
            error = "el archivo no quedo dentro de la carpeta de la cancion";
        else if (::unlinkat (folder.get(), name.c_str(), 0) != 0)
            error = "el sistema no dejo borrarlo";
    }
    if (error.isEmpty())
        host.sendDebugMessage ("DELETE_TRACK_FILE: borrado " + file.getFullPathName());

    // An answer is sent on every outcome, with ok true only when the removal itself succeeded.
    auto* o = newEvent ("TRACK_FILE_DELETED");
    o->setProperty ("id", textOf (message, "id"));
    o->setProperty ("ok", error.isEmpty());
    if (error.isNotEmpty())
        o->setProperty ("error", error);
    host.emitJson (juce::var (o));
}

/** A folder of the library, deleted with what it holds through handles opened beneath the root
    (links removed as links, never followed, whatever is swapped in meanwhile). */
bool deleteSongFolder (const juce::String& parent, const juce::String& name)
{
    // An empty parent stands for the storage root, which is how deleteSongFiles reaches the older
    // song folders.
    const auto folder = corvantix::storage::abrirCarpetaDeLaBiblioteca (parent, false);
    struct stat info {};
    // The tests run from left to right, so the handle is checked before it is used. The entry must
    // be a folder or a link; a regular file with the song's name is left alone.
    return folder && ::fstatat (folder.get(), name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0
           && (S_ISDIR (info.st_mode) || S_ISLNK (info.st_mode)) && corvantix::files::removeTreeIn (folder.get(), name.toStdString()) == 0;
}

void deleteSongFiles (LibraryCommandsHost& host, const juce::var& message)
{
    const auto songId = textOf (message, "songId");
    // The id is used as a folder name in the library, so anything but a simple name stops the
    // command before a path is built.
    if (! corvantix::storage::esNombreSimple (songId))
        return;
    const auto root = corvantix::storage::getRoot();

    if (deleteSongFolder ("Songs", songId))
        host.sendDebugMessage ("DELETE_SONG_FILES: Deleted song folder " + root.getChildFile ("Songs").getChildFile (songId).getFullPathName());

    // Reserved names of the root are never a song's older folder.
    static const juce::StringArray reserved { "Songs", "Pads", "Covers", "tmp", "voz", "logs", "crashes", "bug-reports", "stretch_cache" };
    // Without this test a song whose id is "Covers" would take the whole Covers folder with it.
    if (! reserved.contains (songId) && ! corvantix::storage::esNombreReservadoDeLaRaiz (songId) && deleteSongFolder ({}, songId))
        host.sendDebugMessage ("DELETE_SONG_FILES: Deleted legacy song folder " + root.getChildFile (songId).getFullPathName());

    const auto cache = corvantix::storage::abrirCarpetaDeLaBiblioteca ("stretch_cache", false);
    if (! cache)
        return;
    std::vector<std::string> names;
    // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and cache
    // stays open for the removals below.
    if (DIR* listing = ::fdopendir (::fcntl (cache.get(), F_DUPFD_CLOEXEC, 0)))
    {
        // The underscore is part of the prefix: song "12" matches "12_a" but not "123_a".
        const auto prefix = (songId + "_").toStdString();
        while (const auto* entry = ::readdir (listing))
            if (std::string n (entry->d_name); n.compare (0, prefix.size(), prefix) == 0)
                names.push_back (std::move (n));
        ::closedir (listing);
    }
    // The names were collected first, so no entry is removed while the folder is still being read.
    for (const auto& n : names)
    {
        struct stat info {};
        // Looks at each entry again just before removing it: folders stay, and a link is removed
        // itself, not what it points to.
        if (::fstatat (cache.get(), n.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (info.st_mode))
            ::unlinkat (cache.get(), n.c_str(), 0);
    }
}
} // namespace

// Can be called from the message thread or from a job, since everything happens in the posted
// task. file is read only when error is empty, so callers may pass an empty one with an error.
void emitFileSaveResult (LibraryCommandsHost& host, const std::function<void (std::function<void()>)>& post, const juce::String& id,
                         const juce::File& file, const juce::String& error)
{
    post ([&host, id, file, error]
    {
        auto* o = newEvent ("FILE_SAVED");
        o->setProperty ("id", id);
        o->setProperty ("ok", error.isEmpty());
        if (error.isNotEmpty())
        {
            o->setProperty ("error", error);
        }
        else
        {
            o->setProperty ("path", file.getFullPathName());
            o->setProperty ("url", corvantix::storage::urlDelArchivo (file));
            o->setProperty ("pathB64", corvantix::storage::base64DelTexto (file.getFullPathName()));
        }
        host.emitJson (juce::var (o));
        // Success is also sent in typed form after the JSON one; a failure goes out as JSON only.
        if (error.isEmpty())
        {
            corvantix::bridge::FileSavedT saved;
            saved.id = id.toStdString();
            saved.path = file.getFullPathName().toStdString();
            saved.url = corvantix::storage::urlDelArchivo (file).toStdString();
            corvantix::typed::sendEvent (host.typedBridge(), saved);
            host.sendDebugMessage ("Saved file: " + file.getFullPathName());
        }
        else
        {
            host.sendDebugMessage ("SAVE_FILE failed (" + error + ") id=" + id);
        }
    });
}

void registerLibraryFileHandlers (ActionTable& table, LibraryCommandsHost& host)
{
    // Both objects are held by the handlers that capture them, so uploads in progress and the
    // index lane last as long as those handlers do.
    auto blobs = std::make_shared<BlobUploads>();
    auto index = std::make_shared<FileLane> (host.jobs());
    // Saving and loading must share this one lane; giving either its own would let a load run
    // beside a save of the same file.
    table.add ("SAVE_LIBRARY", [&host, index] (const juce::var& m) { saveLibrary (host, *index, m); });
    table.add ("LOAD_LIBRARY", [&host, index] (const juce::var& m) { loadLibrary (host, *index, m); });
    table.add ("SAVE_FILE", [&host] (const juce::var& m) { saveFile (host, m); });
    table.add ("SAVE_FILE_FROM_PATH", [&host] (const juce::var& m) { saveFileFromPath (host, m); });
    table.add ("WRITE_BLOB_TEMP_CHUNK", [&host, blobs] (const juce::var& m) { writeBlobChunk (host, *blobs, m); });
    table.add ("DELETE_TRACK_FILE", [&host] (const juce::var& m) { deleteTrackFile (host, m); });
    table.add ("DELETE_SONG_FILES", [&host] (const juce::var& m) { deleteSongFiles (host, m); });
}
