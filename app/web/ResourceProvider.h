#pragma once

#include "storage/bundle/FrontendBundle.h"
#include "app/webview/WebViewBackend.h"

#include <functional>
#include <optional>

/**
    What the program's own origin serves: the front end's files (through the bundle gate),
    "/library.json" of the storage root and the user's files under "/localfile/". Two layers:
    the raw one answers with a MIME string that may carry header lines; the one handed to the
    web views moves the security policy into HTML pages and keeps only the bare type.
    No state of its own; called on the message thread, and on a file job for "/library.json"
    and "/localfile/", which may be large and on a slow disk.
*/
namespace corvantix::web
{
/** Where the answers come from; the program uses the front-end folder, the storage root
    and the start-time bundle decision, tests their own. */
struct FuentesDeRecursos
{
    juce::File frontend;
    juce::File raiz;
    const corvantix_bundle::EstadoDelFrontend* estado = nullptr;
};

constexpr juce::int64 limiteDeLectura = 134217728;        // 128 MiB
constexpr juce::int64 umbralDeArchivoGrande = 8388608;    // 8 MiB: logged with its read time

std::optional<Resource> recursoEnCrudo (const FuentesDeRecursos& fuentes, const juce::String& path);

/** The raw answer as the web view gets it: the Content-Security-Policy header of an HTML
    page becomes a meta element; every header line is dropped; a refused local file is not
    found. */
std::optional<Resource> recursoParaElWebView (std::optional<Resource> raw);

/** The whole file, refused (with a "[BRIDGE-LIMIT] " line) above the cap, on a failed
    allocation or a short read; a file that cannot be opened or is not a regular file (a FIFO
    would wait for a writer) fails silently. */
bool lecturaLimitada (const juce::File& file, std::vector<std::byte>& out, juce::int64 cap = limiteDeLectura);

/** "Content-Security-Policy: ..." for every page of the front end. */
const juce::String& lineaDeLaPoliticaDeSeguridad();

/** The page shown instead of the front end when its files fail the integrity check. */
const juce::String& paginaDeInstalacionAlterada();

/** Where "[LOCALFILE] " lines go: one process-wide sink, empty until the main component
    points it at the engine's debug channel. Called on the message thread only. */
std::function<void (const juce::String&)>& registroDeArchivosLocales();
} // namespace corvantix::web
