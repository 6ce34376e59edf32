#pragma once

#include <string>

// Which addresses a web view of the program may load. Pure functions, no framework types,
// so the policy is checked on a table.
namespace corvantix::net
{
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
} // namespace corvantix::net
