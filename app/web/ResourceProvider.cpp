/*
 * Answers the page's requests for the library, the user's local files and the built front end.
 * recursoEnCrudo picks the source by path and returns a Resource whose mimeType may carry header
 * lines after the type, separated by line breaks; recursoParaElWebView then reduces it to a bare
 * type, turning a refused local file into no resource and moving the security policy into the
 * HTML. File contents come in through lecturaLimitada, and front end bytes are checked against the
 * bundle's state before they are deciphered. An empty optional means there is nothing to serve.
 */
#include "app/web/ResourceProvider.h"

#include "app/webview/NavigationPolicy.h"
#include "platform/json/PercentEscapes.h"
#include "platform/json/Utf8Text.h"
#include "platform/sonda/TareaMedida.h"
#include "platform/linux/RegularFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <sys/stat.h>

namespace corvantix::web
{
namespace
{
    // The extension comes with its dot and in lower case, as callers pass it; unknown ones are
    // served as plain bytes.
    juce::String mimeDelFrontend (const juce::String& ext)
    {
        static const std::map<juce::String, juce::String> table {
            { ".html", "text/html" }, { ".js", "text/javascript" }, { ".mjs", "text/javascript" }, { ".css", "text/css" },
            { ".json", "application/json" }, { ".svg", "image/svg+xml" }, { ".png", "image/png" }, { ".jpg", "image/jpeg" },
            { ".jpeg", "image/jpeg" }, { ".webp", "image/webp" }, { ".ico", "image/x-icon" }, { ".woff2", "font/woff2" },
            { ".woff", "font/woff" }, { ".ttf", "font/ttf" },
        };
        const auto it = table.find (ext);
        return it != table.end() ? it->second : juce::String ("application/octet-stream");
    }

    // Kept apart from the front end's table: audio types are known here, while .html and .js are
    // not, so a user's file with such a name goes out as plain bytes and not as a page or script.
    juce::String mimeDeArchivoLocal (const juce::String& ext)
    {
        static const std::map<juce::String, juce::String> table {
            { ".wav", "audio/wav" }, { ".flac", "audio/flac" }, { ".mp3", "audio/mpeg" }, { ".aac", "audio/aac" },
            { ".m4a", "audio/aac" }, { ".ogg", "audio/ogg" }, { ".jpg", "image/jpeg" }, { ".jpeg", "image/jpeg" },
            { ".png", "image/png" }, { ".webp", "image/webp" }, { ".gif", "image/gif" },
        };
        const auto it = table.find (ext);
        return it != table.end() ? it->second : juce::String ("application/octet-stream");
    }

    Resource respuesta (std::vector<std::byte> data, const juce::String& mime) { return { std::move (data), mime }; }

    // The size is counted in UTF-8 bytes, without the terminating zero, since accented letters
    // take more than one byte.
    Resource textoComoRecurso (const juce::String& text, const juce::String& mime)
    {
        const auto* utf8 = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        std::vector<std::byte> data (size);
        std::memcpy (data.data(), utf8, size);
        return respuesta (std::move (data), mime);
    }

    // A refusal is an empty Resource with its reason in a header line, not an empty optional, so a
    // caller of recursoEnCrudo can tell "falta" from "ilegible" or "rechazada".
    Resource rechazoLocal (const char* reason)
    {
        return respuesta ({}, juce::String ("text/plain") + "\nx-corvantix-localfile: " + reason
                                  + "\nAccess-Control-Expose-Headers: x-corvantix-localfile\nCache-Control: no-store");
    }

    Resource paginaAlterada() { return textoComoRecurso (paginaDeInstalacionAlterada(), "text/html\n" + lineaDeLaPoliticaDeSeguridad()); }

    /** The real path, symlinks resolved; empty when it does not exist. */
    juce::String rutaReal (const juce::File& f)
    {
        char buffer[PATH_MAX];
        return ::realpath (f.getFullPathName().toRawUTF8(), buffer) != nullptr ? corvantix::json::textFromUtf8Checked (buffer) : juce::String();
    }

    /** The file under root, both resolved canonically, so a link cannot lead outside. */
    juce::File dentroDe (const juce::File& root, const juce::String& relative)
    {
        const auto realRoot = rutaReal (root);
        const auto realFile = rutaReal (root.getChildFile (relative));
        // The slash closes the root's name: with root "/data/app", the file "/data/app2/x" shares
        // the prefix but not "/data/app/". Trimming first avoids a double slash when the root is
        // "/".
        if (realRoot.isEmpty() || realFile.isEmpty() || ! realFile.startsWith (realRoot.trimCharactersAtEnd ("/") + "/"))
            return {};
        const juce::File f (realFile);
        // Folders and devices under the root come back as an empty File, like a missing path.
        return corvantix::files::isRegularFile (f) ? f : juce::File();
    }

    // Three outcomes: the file's bytes, "{}" when there is no file yet, or nothing when it is
    // there but could not be read. The last must not become "{}", or the page would take an
    // unreadable library for an empty one.
    std::optional<Resource> libraryJson (const juce::File& root)
    {
        const auto file = root.getChildFile ("library.json");
        std::vector<std::byte> bytes;
        if (file.existsAsFile() && lecturaLimitada (file, bytes))
            return respuesta (std::move (bytes), "application/json");

        struct stat info {};
        // Only ENOENT shows that the file is absent. Another error, such as a folder without
        // permission, leaves its existence open and is treated as existing.
        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 || errno != ENOENT)
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("[RESOURCE] library.json EXISTE (o no se pudo consultar) y no se pudo leer \xe2\x80\x94 se devuelve error para que el frontend proteja el archivo"));
            return std::nullopt;
        }
        return textoComoRecurso ("{}", "application/json");
    }

    /** A "[LOCALFILE] " line, handed to the sink on the message thread: the file is read on a
        file job, and the sink's own channel is the message thread's. */
    void informarDeArchivoLocal (const juce::String& line)
    {
        // Both branches reach the sink on the message thread, so reading it takes no lock. In the
        // posted case the sink is looked up when the message runs, not when the line was made.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            if (auto& sink = registroDeArchivosLocales())
                sink (line);
            return;
        }
        juce::MessageManager::callAsync ([line]
        {
            if (auto& sink = registroDeArchivosLocales())
                sink (line);
        });
    }

    std::optional<Resource> archivoLocal (const juce::File& root, const juce::String& path)
    {
        // Query and fragment are cut before decoding, so an escaped %3F stays in the name as a
        // question mark: "/localfile/a%20b.wav?v=2" gives "a b.wav".
        auto escaped = path.fromFirstOccurrenceOf ("/localfile/", false, false);
        escaped = escaped.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
        // The escapes are decoded to bytes and the bytes checked as text before they name a
        // file: a path that is not UTF-8 names none of the user's files.
        const auto decoded = corvantix::json::percentDecoded (escaped.toStdString());
        if (decoded.empty() || ! corvantix::json::isUtf8Text (decoded))
            return rechazoLocal ("rechazada");
        const auto relative = corvantix::json::textOfValidUtf8 (decoded);

        // Runs on the decoded text, so "%2e%2e" is caught as "..". Pieces made only of dots or
        // holding a colon are refused; empty ones, as in "a//b", pass.
        for (const auto& piece : juce::StringArray::fromTokens (relative, "/\\", {}))
            if (piece.isNotEmpty() && (piece.containsOnly (".") || piece.containsChar (':')))
                return rechazoLocal ("rechazada");

        const auto file = dentroDe (root, relative);
        // Missing, outside the root and not a regular file all get the same answer.
        if (file == juce::File())
            return rechazoLocal ("falta");

        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::vector<std::byte> bytes;
        {
            // The block limits the task object to the read itself.
            corvantix::sonda::TareaMedida task ("localfile", relative);
            if (! lecturaLimitada (file, bytes))
            {
                informarDeArchivoLocal ("[LOCALFILE] ilegible: " + relative);
                return rechazoLocal ("ilegible");
            }
        }

        // Only large files are reported with their time, so ordinary requests do not fill the log.
        if ((juce::int64) bytes.size() >= umbralDeArchivoGrande)
            informarDeArchivoLocal (juce::String::fromUTF8 ("[LOCALFILE] sirvi\xc3\xb3 ") + relative + " (" + juce::String ((juce::int64) bytes.size()) + " bytes) en "
                  + juce::String (juce::Time::getMillisecondCounterHiRes() - start, 1) + " ms");

        auto mime = mimeDeArchivoLocal (file.getFileExtension().toLowerCase());
        // Images may be reused by the page for an hour (3600 seconds); audio gets no such line.
        if (mime.startsWith ("image/"))
            mime << "\nCache-Control: max-age=3600";
        return respuesta (std::move (bytes), mime);
    }

    std::optional<Resource> archivoDelFrontend (const FuentesDeRecursos& fuentes, const juce::String& path)
    {
        // "/" stands for index.html, and "/js/a.js" becomes "js/a.js". Two dots anywhere are
        // refused, even inside a name such as "a..b.js".
        const auto relative = path == "/" ? juce::String ("index.html") : path.substring (1);
        if (relative.isEmpty() || relative.contains (".."))
            return std::nullopt;

        // For index.html a refusal shows the altered installation page, so the user sees a reason
        // and not a blank window; for other files it is simply no resource.
        const auto refusal = [&]() -> std::optional<Resource>
        {
            if (relative == "index.html")
                return paginaAlterada();
            return std::nullopt;
        };

        const auto& estado = *fuentes.estado;
        // A bundle rejected at load serves none of its files. When the folder itself is missing
        // this is skipped, and the request ends below as an ordinary missing file.
        if (estado.carga == corvantix::crypto::rechazar && fuentes.frontend.isDirectory())
            return refusal();

        const auto file = fuentes.frontend.getChildFile (relative);
        if (! file.isAChildOf (fuentes.frontend) || ! file.existsAsFile())
            return std::nullopt;

        std::vector<std::byte> bytes;
        if (! lecturaLimitada (file, bytes))
            return std::nullopt;

        // Checked while still enciphered, because empaquetarCarpeta hashes the bytes as written.
        // The buffer checked is the one served, so the file is not read a second time.
        if (! corvantix_bundle::archivoSeSirve (estado, relative, bytes.data(), bytes.size()))
            return refusal();

        if (estado.cifrado)
        {
            auto fingerprint = corvantix_bundle::huellaDeLaClave();
            // Deciphers in place. relative must be the same slash-separated path the packer
            // enciphered with, so it is passed as it was requested and not as a full path.
            corvantix_bundle::decryptWithKeyHash (bytes.data(), bytes.size(), relative, fingerprint.data());
            fingerprint.fill (0);
        }

        auto mime = mimeDelFrontend (file.getFileExtension().toLowerCase());
        // Only HTML carries the policy, as an extra line after the type.
        if (mime == "text/html")
            mime << "\n" << lineaDeLaPoliticaDeSeguridad();
        return respuesta (std::move (bytes), mime);
    }
} // namespace

// True only when the whole file was read; out is not to be used after a false. A file of exactly
// cap bytes is accepted.
bool lecturaLimitada (const juce::File& file, std::vector<std::byte>& out, juce::int64 cap)
{
    // A FIFO or device would hold this thread until something writes to it.
    if (! corvantix::files::isRegularFile (file))
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    const auto length = in.getTotalLength();
    if (length > cap)
    {
        juce::Logger::writeToLog ("[BRIDGE-LIMIT] " + file.getFileName() + " " + juce::String (length) + " bytes > cap " + juce::String (cap));
        return false;
    }

    // The whole length is reserved at once. Catching the failure turns a file too big for memory
    // into one refused request instead of the end of the program.
    try
    {
        out.assign ((size_t) length, std::byte {});
    }
    catch (const std::bad_alloc&)
    {
        juce::Logger::writeToLog ("[BRIDGE-LIMIT] bad_alloc (" + juce::String (length) + " bytes) sirviendo " + file.getFileName());
        return false;
    }

    juce::int64 read = 0;
    // read takes an int and may return less than asked, hence the loop in pieces of at most 1 MiB:
    // 2.5 MiB in full reads takes 1048576, 1048576 and 524288 bytes.
    while (read < length)
    {
        const auto n = in.read (out.data() + read, (int) std::min<juce::int64> (length - read, 1 << 20));
        if (n <= 0)
            break;
        read += n;
    }

    // The file shrank or failed midway. Serving the part would look like a complete file, so it is
    // dropped.
    if (read < length)
    {
        juce::Logger::writeToLog ("[BRIDGE-LIMIT] lectura CORTA de " + file.getFileName() + ": " + juce::String (read) + " de " + juce::String (length) + " bytes");
        out.clear();
        return false;
    }
    return true;
}

std::optional<Resource> recursoEnCrudo (const FuentesDeRecursos& fuentes, const juce::String& path)
{
    // The exact library path and the local prefix come first, so a front end file with such a path
    // is not reached. These two work without a bundle state, while archivoDelFrontend dereferences
    // it, hence the null test between them.
    if (path == "/library.json")
        return libraryJson (fuentes.raiz);
    if (path.startsWith ("/localfile/"))
        return archivoLocal (fuentes.raiz, path);
    if (fuentes.estado == nullptr)
        return std::nullopt;
    return archivoDelFrontend (fuentes, path);
}

std::optional<Resource> recursoParaElWebView (std::optional<Resource> raw)
{
    if (! raw)
        return raw;

    // For a missing local file mimeType is "text/plain", then a line "x-corvantix-localfile:
    // falta" and others; split separates the type from those lines.
    const auto split = corvantix::net::separarTipoYCabeceras (raw->mimeType.toStdString());
    // A local file refused (missing, outside the root, unreadable) is not found: an empty
    // answer with status 200 would read as an empty file.
    if (! corvantix::net::valorDeCabecera (split.cabeceras, "x-corvantix-localfile").empty())
        return std::nullopt;
    const auto policy = corvantix::net::valorDeCabecera (split.cabeceras, "Content-Security-Policy");

    // The header lines are dropped below, so the policy has to travel inside the page as a meta
    // element. withMeta is a separate string, which lets data be resized before the copy.
    if (split.tipo == "text/html" && ! policy.empty())
    {
        const std::string body (reinterpret_cast<const char*> (raw->data.data()), raw->data.size());
        const auto withMeta = corvantix::net::insertarCspComoMeta (body, policy);
        raw->data.resize (withMeta.size());
        std::memcpy (raw->data.data(), withMeta.data(), withMeta.size());
    }

    raw->mimeType = juce::String (split.tipo);
    return raw;
}

// One header line, name included, since recursoParaElWebView looks the policy up by that name. It
// must hold no line break, because line breaks separate the headers in mimeType.
const juce::String& lineaDeLaPoliticaDeSeguridad()
{
    // The host names are this deployment's; the keyword sources are what the page relies on.
    static const juce::String line = [&]
    {
        const juce::String own = juce::String (corvantix::net::origenDelBundlePara (0)) + " " + corvantix::net::origenDelBundlePara (1);
        const juce::String pagos = "https://js.pagos.corvantix.app https://*.js.pagos.corvantix.app";
        juce::StringArray d;
        // Covers the kinds of resource with no directive of their own. A directive such as img-src
        // replaces this one and does not add to it, which is why 'self' is repeated.
        d.add ("default-src 'self'");
        d.add ("base-uri 'self'");
        d.add ("object-src 'none'");
        d.add ("frame-ancestors 'none'");
        // 'wasm-unsafe-eval' lets WebAssembly compile while eval of script text stays blocked.
        d.add ("script-src 'self' 'wasm-unsafe-eval' " + pagos);
        d.add ("style-src 'self' 'unsafe-inline'");
        d.add ("font-src 'self' data:");
        d.add ("img-src 'self' data: blob: " + own + " https://*.pagos.corvantix.app");
        d.add ("media-src 'self' blob: " + own);
        d.add ("worker-src 'self' blob:");
        d.add ("connect-src 'self' " + own
               + " https://*.nube.corvantix.app wss://*.nube.corvantix.app https://almacen.corvantix.app https://*.objetos.corvantix.app"
                 " https://descargas.corvantix.app https://geo.corvantix.app https://api.pagos.corvantix.app"
                 " https://*.us.errores.corvantix.app https://*.eu.errores.corvantix.app https://*.ap.errores.corvantix.app");
        d.add ("frame-src " + pagos + " https://hooks.pagos.corvantix.app");
        return "Content-Security-Policy: " + d.joinIntoString ("; ");
    }();
    return line;
}

// Refers to no other file, since the front end's files may be refused at that moment. Its inline
// style needs the 'unsafe-inline' of style-src, because paginaAlterada sends the same policy with
// it.
const juce::String& paginaDeInstalacionAlterada()
{
    static const juce::String page = juce::String::fromUTF8 (
        "<!doctype html><html lang=\"es-MX\"><head><meta charset=\"utf-8\"><title>Corvantix no pudo abrir</title>"
        "<style>body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;background:#0b0b0d;color:#f2f2f2;"
        "font:16px system-ui,sans-serif;text-align:center}main{max-width:32rem;padding:2rem}h1{font-size:1.4rem;margin:0 0 1rem}</style>"
        "</head><body><main><h1>Corvantix no pudo abrir</h1><p>Los archivos de la instalaci\xc3\xb3n no coinciden con los originales. "
        "Vuelve a instalar Corvantix desde https://corvantix.app.</p></main></body></html>");
    return page;
}

// Returns the one shared function by reference, for setting as well as calling. It has no lock and
// informarDeArchivoLocal reads it on the message thread, so set it there too; while it is empty,
// lines are dropped.
std::function<void (const juce::String&)>& registroDeArchivosLocales()
{
    static std::function<void (const juce::String&)> sink;
    return sink;
}
} // namespace corvantix::web
