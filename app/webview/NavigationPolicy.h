#pragma once

#include <string>

// Which addresses a web view of the program may load. Pure functions, no framework types,
// so the policy is checked on a table.
namespace corvantix::net
{
/** How a kind of web view reaches its resource provider: 1 through the framework's own URL
    scheme (this platform), anything else through an https address. */
using FamiliaDelWebView = int;

/** "juce://juce.backend" for family 1, "https://juce.backend" otherwise. */
const char* origenDelBundlePara (FamiliaDelWebView familia);
FamiliaDelWebView familiaDeEstaPlataforma();

/** The origin under which the resource provider serves the front end: "juce://juce.backend". */
const char* origenDelBundle();

/** The development web server the page comes from when the front-end folder has none:
    the build setting CORVANTIX_DEV_BASE_URL (default "http://127.0.0.1:5173"). */
const char* urlBaseDeDesarrollo();

/** The URL lower-cased and cut to scheme "://" host and port (before the first "/", "?" or
    "#" after "://"); empty when there is no "://" or no host. */
std::string origenDe (const std::string& url);

/** Empty, "about:" (any case), or an origin exactly the bundle's in its custom-scheme form,
    the same origin in its https form, or the development base URL's origin. */
bool esOrigenPropio (const std::string& url);

/** 0 stay (own origin); 1 outside web link (http:// or https://, any case); 2 blocked. */
int decidirNavegacion (const std::string& url);

/** A resource's type descriptor: the MIME type, then header lines after line feeds. */
struct TipoYCabeceras
{
    std::string tipo;        // trimmed
    std::string cabeceras;   // the lines after the first line feed, untouched
};

TipoYCabeceras separarTipoYCabeceras (const std::string& descriptor);

/** The trimmed value of the first header line of that name (names compared without
    regard to case); empty when absent. */
std::string valorDeCabecera (const std::string& cabeceras, const std::string& nombre);

/** The page with <meta http-equiv="Content-Security-Policy" content="..."> right after its
    first head tag, or in front of everything without one; unchanged for a blank policy. */
std::string insertarCspComoMeta (const std::string& html, const std::string& politica);
} // namespace corvantix::net
