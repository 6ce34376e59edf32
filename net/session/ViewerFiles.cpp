/*
 * Decides which viewer files may be served and with what headers. A manifest's text is parsed into
 * a set of relative paths, every one of which must pass the path check, and a request is then
 * allowed only by exact membership in that set. The extension taken from a path picks its content
 * type and, together with the path, its caching. The functions hold no state.
 */
#include "net/session/ViewerFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace corvantix::net
{
bool esRutaRelativaValida (const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.find ('\\') != std::string::npos || path.find ('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (true)
    {
        const auto slash = path.find ('/', start);
        const auto segment = path.substr (start, slash == std::string::npos ? std::string::npos : slash - start);
        // A slash at the end or a double one shows up as an empty segment: for "a/", start becomes
        // 2, the string's length, where substr still gives "". Only a segment that is exactly ".."
        // is refused, so "a..b" passes.
        if (segment.empty() || segment == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::optional<std::set<std::string>> leerArchivosDelVisor (const std::string& text)
{
    const auto json = nlohmann::json::parse (text, nullptr, false);
    if (json.is_discarded() || ! json.is_object())
        return std::nullopt;
    const auto version = json.find ("version");
    // The type is tested before get, which throws on a string; 1.0 is a float to the parser and is
    // refused too.
    if (version == json.end() || ! (version->is_number_integer() || version->is_number_unsigned()) || version->get<long long>() != 1)
        return std::nullopt;
    const auto archivos = json.find ("archivos");
    if (archivos == json.end() || ! archivos->is_array())
        return std::nullopt;

    std::set<std::string> paths;
    for (const auto& e : *archivos)
    {
        if (! e.is_string() || ! esRutaRelativaValida (e.get<std::string>()))
            return std::nullopt;
        paths.insert (e.get<std::string>());
    }
    if (paths.count ("viewer.html") == 0)
        return std::nullopt;
    return paths;
}

bool archivoDelVisorPermitido (const std::set<std::string>& lista, const std::string& path)
{
    return lista.count (path) > 0;
}

std::string extensionDe (const std::string& path)
{
    const auto dot = path.rfind ('.');
    const auto slash = path.rfind ('/');
    // "v1.2/readme" has its last dot at 2 and its slash at 4, so the dot belongs to a folder and
    // there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    auto ext = path.substr (dot);
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return ext;
}

std::string mimeForExtension (const std::string& e)
{
    if (e == ".html") return "text/html; charset=utf-8";
    if (e == ".js" || e == ".mjs") return "text/javascript; charset=utf-8";
    if (e == ".css") return "text/css; charset=utf-8";
    if (e == ".json" || e == ".map") return "application/json; charset=utf-8";
    if (e == ".svg") return "image/svg+xml";
    if (e == ".png") return "image/png";
    if (e == ".jpg" || e == ".jpeg") return "image/jpeg";
    if (e == ".webp") return "image/webp";
    if (e == ".ico") return "image/x-icon";
    if (e == ".woff2") return "font/woff2";
    if (e == ".woff") return "font/woff";
    return "application/octet-stream";
}

std::string cacheControlFor (const std::string& relativePath, const std::string& extension)
{
    // Tested before the folder, so "assets/x.html" still gets "no-store" and not the year.
    if (extension == ".html")
        return "no-store";
    if (relativePath.rfind ("assets/", 0) == 0)
        return "public, max-age=31536000, immutable";
    return "no-cache";
}
} // namespace corvantix::net
