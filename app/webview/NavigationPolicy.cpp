#include "app/webview/NavigationPolicy.h"

#include <algorithm>
#include <cctype>

#ifndef CORVANTIX_DEV_BASE_URL
 #define CORVANTIX_DEV_BASE_URL "http://127.0.0.1:5173"
#endif

namespace corvantix::net
{
namespace
{
    std::string enMinusculas (std::string s)
    {
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return s;
    }

    bool empiezaPor (const std::string& s, const char* prefix)
    {
        return s.rfind (prefix, 0) == 0;
    }
} // namespace

const char* origenDelBundle() { return "juce://juce.backend"; }

const char* urlBaseDeDesarrollo() { return CORVANTIX_DEV_BASE_URL; }

std::string origenDe (const std::string& url)
{
    const auto lower = enMinusculas (url);
    const auto sep = lower.find ("://");

    if (sep == std::string::npos)
        return {};

    const auto hostStart = sep + 3;
    const auto end = lower.find_first_of ("/?#", hostStart);
    const auto hostEnd = end == std::string::npos ? lower.size() : end;

    if (hostEnd == hostStart)
        return {};

    return lower.substr (0, hostEnd);
}

bool esOrigenPropio (const std::string& url)
{
    if (url.empty() || empiezaPor (enMinusculas (url), "about:"))
        return true;

    const auto origin = origenDe (url);

    if (origin.empty())
        return false;

    const std::string bundle (origenDelBundle());
    const auto httpsForm = "https" + bundle.substr (bundle.find ("://"));

    return origin == bundle || origin == httpsForm || origin == origenDe (urlBaseDeDesarrollo());
}

int decidirNavegacion (const std::string& url)
{
    if (esOrigenPropio (url))
        return 0;

    const auto lower = enMinusculas (url);
    return empiezaPor (lower, "http://") || empiezaPor (lower, "https://") ? 1 : 2;
}
} // namespace corvantix::net
