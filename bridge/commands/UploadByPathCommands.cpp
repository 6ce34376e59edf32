/*
 * Uploads files chosen by path, either to the upload worker's own audio destination or by PUT to a
 * URL the page supplies, and cancels such uploads. Each upload handler resolves and checks the
 * path at once, then gives lanzar a function that does the sending. That function opens the file
 * again under the library's root, so the earlier check on the path is not the last one. A refusal
 * found early travels into the function and comes out as its result, the same way as a failed
 * upload.
 */
#include "bridge/commands/UploadByPathCommands.h"

#include "analysis/StemPaths.h"
#include "cloud/HttpClient.h"
#include "cloud/UploadWorker.h"
#include "cloud/UploadsByPath.h"
#include "storage/ChosenPaths.h"
#include "storage/LibraryHandles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
juce::String text (const juce::var& m, const char* key) { return m.getProperty (key, {}).toString(); }

// Fills in the reason alone; the other fields keep the defaults of EnvioAAudioUpload.
UploadWorker::EnvioAAudioUpload refused (const juce::String& why)
{
    UploadWorker::EnvioAAudioUpload r;
    r.detalle = why;
    return r;
}

/** The library file, opened once beneath the root's handle with no link followed; the sender
    reads it by its descriptor's path, so a link swapped in after the check sends nothing else. */
corvantix::files::Descriptor abrirParaEnviar (const juce::File& file, const juce::String& missing, juce::String& refusal)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the pipe is then
    // turned away by the S_ISREG test.
    auto in = corvantix::storage::abrirEnLaBiblioteca (file, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (! in)
        refusal = errno == ENOENT ? missing : juce::String (corvantix::storage::rutaFueraDeLaBiblioteca);
    else if (::fstat (in.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        refusal = missing;
    else
        return in;
    return {};
}
} // namespace

void registerUploadByPathHandlers (ActionTable& table, UploadByPathCommandsHost& host)
{
    table.add ("SUBIR_ARCHIVO_POR_RUTA", [&host] (const juce::var& m)
    {
        const auto id = text (m, "id");
        const auto audioFileId = text (m, "audioFileId"), token = text (m, "token");
        // The destination is read now and copied, so the upload keeps the one in force when it was
        // requested.
        const auto [base, key] = host.uploadWorker().destinoDeAudioUpload();
        const auto file = corvantix::stems::resolverArchivo (corvantix::stems::rutaDelJson (m, "path", "SUBIR_ARCHIVO_POR_RUTA.pathB64"));
        // only library files leave this machine, whichever destination
        const auto refusal = SubidasPorRuta::rechazoDeLaRuta (file);
        // The first eight characters are enough to recognise the upload in the label, and a
        // shorter id is used whole.
        const auto label = "audio_file=" + audioFileId.substring (0, 8);
        host.subidasPorRuta().lanzar (id, file, label, [refusal, base = base, key = key, token, audioFileId, file] (UploadWorker::Progreso progress)
        {
            if (refusal.isNotEmpty())
                return refused (refusal);
            juce::String why;
            const auto in = abrirParaEnviar (file, "local_file_missing: " + file.getFullPathName(), why);
            if (! in)
                return refused (why);
            // The path leads through the open descriptor, so "in" has to stay alive until the send
            // returns.
            return UploadWorker::enviarArchivoAAudioUpload (base, key, token, audioFileId, juce::File (juce::String (in.procPath())), std::move (progress));
        });
    });

    table.add ("SUBIR_ARCHIVO_A_URL_POR_RUTA", [&host] (const juce::var& m)
    {
        const auto id = text (m, "id");
        const auto url = text (m, "url"), contentType = text (m, "contentType");
        const auto file = corvantix::stems::resolverArchivo (corvantix::stems::rutaDelJson (m, "path", "SUBIR_ARCHIVO_A_URL_POR_RUTA.pathB64"));
        juce::String refusal;
        // The scheme is checked first, so a URL without https is refused with that reason whatever
        // the file.
        if (! url.startsWithIgnoreCase ("https://"))
            refusal = "url_no_https";
        else
            refusal = SubidasPorRuta::rechazoDeLaRuta (file);
        // The label takes only the host name, which keeps the URL's path and query out of it,
        // where upload links often carry a signature.
        const auto label = "PUT a " + juce::String (corvantix::cloud::http::hostOf (url.toStdString()));
        host.subidasPorRuta().lanzar (id, file, label, [refusal, url, contentType, file] (UploadWorker::Progreso progress)
        {
            if (refusal.isNotEmpty())
                return refused (refusal);
            juce::String why;
            const auto in = abrirParaEnviar (file, "local_file_missing", why);
            if (! in)
                return refused (why);
            return UploadWorker::enviarArchivoPorPut (url, contentType, juce::File (juce::String (in.procPath())), std::move (progress));
        });
    });

    // Finds the upload by the same id that was given to lanzar.
    table.add ("CANCEL_SUBIR_ARCHIVO_POR_RUTA", [&host] (const juce::var& m) { host.subidasPorRuta().cancelar (text (m, "id")); });
}
