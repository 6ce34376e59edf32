/*
 * Lets the page choose audio files or a folder through a native dialog and read a whole file as
 * base64. Both commands answer later: the dialog's callback and the background read hand their
 * results to the host's poster, and the posted task builds the event and emits it with the
 * request's id. The poster is obtained before the slow work starts, and the host must outlive that
 * work. Reads have a size limit, and their failures come back as an error text in the normal
 * result event.
 */
#include "bridge/commands/FileReadCommands.h"

#include "storage/FileJobs.h"
#include "storage/ChosenPaths.h"
#include "storage/LibraryHandles.h"
#include "storage/LibraryPaths.h"
#include "bridge/MessageNumbers.h"
#include "bridge/commands/MessageKeys.h"
#include "platform/json/Utf8Text.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using corvantix::bridge::newEvent;
using corvantix::bridge::textOf;

void openAudioFilePicker (LibraryCommandsHost& host, const juce::var& message)
{
    const auto id = textOf (message, "id");
    const auto title = message.hasProperty ("title") ? textOf (message, "title") : juce::String ("Seleccionar archivos");
    const auto filters = message.hasProperty ("filters") ? textOf (message, "filters") : juce::String ("*.wav;*.flac;*.mp3;*.aac;*.m4a;*.ogg;*.wma;*.aiff");
    const bool folderMode = message.hasProperty ("mode") && textOf (message, "mode") == "folder";
    // Absent means several files may be chosen; only a value that is present goes through toBool.
    const bool multiple = message.hasProperty ("multiple") ? corvantix::bridge::toBool (message.getProperty ("multiple", {})) : true;

    auto post = host.poster();
    host.chooseFiles (title, filters, folderMode, multiple, [&host, post, id, folderMode] (LibraryCommandsHost::ChosenFiles chosen)
    {
        post ([&host, id, folderMode, chosen = std::move (chosen)]
        {
            juce::Array<juce::var> paths, pathsB64;
            for (const auto& p : chosen.paths)
            {
                // The chosen paths arrive as raw UTF-8 and are converted with a check. Both arrays
                // are filled from the converted text, so entry i of pathsB64 encodes entry i of
                // paths.
                const auto path = corvantix::json::textFromUtf8Checked (p);
                paths.add (path);
                pathsB64.add (corvantix::storage::base64DelTexto (path));
            }
            auto* o = newEvent ("AUDIO_FILE_PICKER_RESULT");
            o->setProperty ("id", id);
            o->setProperty ("paths", paths);
            o->setProperty ("pathsB64", pathsB64);
            // Derived from the list alone: a choice the system refused, leaving no paths, is also
            // marked cancelled, and sinPermiso tells the two apart.
            o->setProperty ("cancelled", paths.isEmpty());
            o->setProperty ("sinPermiso", chosen.refused);
            host.emit (juce::var (o));
            host.sendDebugMessage ("OPEN_AUDIO_FILE_PICKER (mac " + juce::String (folderMode ? "folder" : "files") + "): " + juce::String (paths.size())
                                   + " path(s)" + (chosen.refused ? " | el sistema NO dejo leer lo elegido (permiso de Archivos y carpetas)" : ""));
        });
    });
}

// success decides which string counts: base64 when true, error when false.
struct ReadAnswer
{
    bool success = false;
    juce::String base64, error;
};

// Runs on the background job and reports failures in its return value. The size is checked twice,
// once as measured and once as actually read.
ReadAnswer readWhole (const juce::String& path)
{
    // A relative path becomes an empty File and ends as "not found", so it is never resolved
    // against the working directory.
    const juce::File file (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());
    const auto notFound = [&path]
    {
        juce::Logger::writeToLog ("READ_FILE_BASE64: ERROR - archivo no existe: " + path);
        return ReadAnswer { false, {}, "Archivo no encontrado: " + path };
    };
    const auto tooLarge = [] { return ReadAnswer { false, {}, juce::String::fromUTF8 ("El archivo excede el l\xc3\xadmite m\xc3\xa1ximo de lectura.") }; };
    if (file == juce::File())
        return notFound();
    // Opened once, beneath the root's handle with no link followed, and read through that
    // handle: a name checked and opened again later can be swapped for a link in between.
    const auto in = corvantix::storage::abrirParaLaPagina (file);
    if (! in)
    {
        // Copied at once, because later calls such as logging may overwrite errno.
        const int error = errno;
        if (error == ENOENT)
            return notFound();
        if (corvantix::storage::esFueraDeLaBiblioteca (error))
        {
            juce::Logger::writeToLog ("READ_FILE_BASE64: ERROR - fuera de la biblioteca y no elegido: " + path);
            return { false, {}, corvantix::storage::rutaFueraDeLaBiblioteca };
        }
        juce::Logger::writeToLog (juce::String::fromUTF8 ("READ_FILE_BASE64: ERROR - loadFileAsData fall\xc3\xb3: ") + path);
        return { false, {}, "No se pudo leer el archivo." };
    }
    struct stat info {};
    // Queried on the open handle, so the answer concerns the very file being read. Directories,
    // pipes and devices are reported as not found.
    if (::fstat (in.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return notFound();
    // A file of exactly the limit is accepted; one byte more is refused.
    if (info.st_size > readFileBase64Limit)
    {
        juce::Logger::writeToLog ("READ_FILE_BASE64: ERROR - excede 32MB: " + path + " size=" + juce::String ((juce::int64) info.st_size));
        return tooLarge();
    }
    // Read at most one byte past the limit: a file that grew since it was measured is refused too.
    juce::MemoryBlock bytes ((size_t) info.st_size + 1);
    // With the extra byte, an unchanged file of 1000 bytes gets a buffer of 1001, and the read
    // that returns 0 confirms its end without growing the buffer.
    size_t got = 0;
    while ((juce::int64) got <= readFileBase64Limit)
    {
        // A full buffer means the file outgrew its measured size. Doubling it, 1001 to 2002 for
        // instance, up to one byte past the limit always leaves room, so read is never asked for
        // zero bytes, whose result of 0 would look like the end of the file.
        if (got == bytes.getSize())
            bytes.ensureSize (juce::jmin ((size_t) readFileBase64Limit + 1, bytes.getSize() * 2));
        const auto n = ::read (in.get(), static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got);
        // A signal interrupted the call before any data arrived; the same offset is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("READ_FILE_BASE64: ERROR - loadFileAsData fall\xc3\xb3: ") + path);
            return { false, {}, "No se pudo leer el archivo." };
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }
    if ((juce::int64) got > readFileBase64Limit)
        return tooLarge();
    // Only the bytes actually read are encoded; the block is normally longer than that.
    auto text = juce::Base64::toBase64 (bytes.getData(), got);
    juce::Logger::writeToLog ("READ_FILE_BASE64: OK - leido " + path + " bytes=" + juce::String ((juce::int64) got) + " b64Len=" + juce::String (text.length()));
    return { true, std::move (text), {} };
}

void readFileBase64 (LibraryCommandsHost& host, const juce::var& message)
{
    const auto id = textOf (message, "id");
    auto path = corvantix::bridge::twinText (message, "pathB64", corvantix::bridge::twinCap, "READ_FILE_BASE64.pathB64");
    // The plain keys are used only when pathB64 yields nothing. A "path" that is present but empty
    // still wins over "filePath".
    if (path.isEmpty())
        path = message.hasProperty ("path") ? textOf (message, "path") : textOf (message, "filePath");
    host.sendDebugMessage ("READ_FILE_BASE64: id=" + id + " path=" + path);

    auto post = host.poster();
    // The read runs as a job, so a large file does not hold up the dispatcher.
    host.jobs().launch ([&host, post, id, path] (const std::atomic<bool>&)
    {
        // Shared, so copying the task copies a pointer and not the answer with its large text.
        auto answer = std::make_shared<ReadAnswer> (readWhole (path));
        post ([&host, id, answer]
        {
            auto* o = newEvent ("READ_FILE_BASE64_RESULT");
            o->setProperty ("id", id);
            o->setProperty ("success", answer->success);
            // The event carries either base64 or error, never both.
            if (answer->success)
                o->setProperty ("base64", answer->base64);
            else
                o->setProperty ("error", answer->error);
            host.emit (juce::var (o));
        });
    });
}
} // namespace

void registerFileReadHandlers (ActionTable& table, LibraryCommandsHost& host)
{
    table.add ("OPEN_AUDIO_FILE_PICKER", [&host] (const juce::var& m) { openAudioFilePicker (host, m); });
    table.add ("READ_FILE_BASE64", [&host] (const juce::var& m) { readFileBase64 (host, m); });
}
