#pragma once

#include <optional>
#include <set>
#include <string>

namespace corvantix::net
{
/** The viewer's manifest "viewer-files.json": {"version": 1, "archivos": [relative paths]}
    with "viewer.html" among them. Any fault (bad JSON, a wrong type, one bad path) refuses
    the whole manifest. */
std::optional<std::set<std::string>> leerArchivosDelVisor (const std::string& text);

bool archivoDelVisorPermitido (const std::set<std::string>& lista, const std::string& path);

/** Not empty, not absolute, no backslash or NUL, no empty or ".." segment. */
bool esRutaRelativaValida (const std::string& path);

/** The lower-case extension with its dot when the last "." is in the last segment; else empty. */
std::string extensionDe (const std::string& path);

/** The content type for a lower-case extension with its dot. */
std::string mimeForExtension (const std::string& extension);

/** "no-store" for pages, a year for the hashed assets, "no-cache" for the rest. */
std::string cacheControlFor (const std::string& relativePath, const std::string& extension);
} // namespace corvantix::net
