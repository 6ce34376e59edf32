/*
 * Sorts addresses into own, outside and blocked, and handles the header text and policy tag of
 * served pages. The address checks rest on origenDe, which reduces a URL to a lower-case origin
 * that is then compared as a whole string. The functions keep no state, so they can be called in
 * any order.
 */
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
        // Works byte by byte, so the length never changes and a position found in the lower-case
        // copy also fits the original. The unsigned char matters because std::tolower is undefined
        // for negative values.
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return s;
    }

    bool empiezaPor (const std::string& s, const char* prefix)
    {
        return s.rfind (prefix, 0) == 0;
    }

    std::string recortar (const std::string& text)
    {
        const auto* blanks = " \t\r\n";
        const auto first = text.find_first_not_of (blanks);
        if (first == std::string::npos)
            return {};
        return text.substr (first, text.find_last_not_of (blanks) - first + 1);
    }
} // namespace

const char* origenDelBundlePara (FamiliaDelWebView familia)
{
    return familia == 1 ? "juce://juce.backend" : "https://juce.backend";
}

FamiliaDelWebView familiaDeEstaPlataforma() { return 1; }

const char* origenDelBundle() { return origenDelBundlePara (familiaDeEstaPlataforma()); }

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

    return origin == origenDelBundlePara (1) || origin == origenDelBundlePara (0) || origin == origenDe (urlBaseDeDesarrollo());
}

int decidirNavegacion (const std::string& url)
{
    // Must come first: the bundle's https form and the development server would otherwise count as
    // outside web links.
    if (esOrigenPropio (url))
        return 0;

    const auto lower = enMinusculas (url);
    return empiezaPor (lower, "http://") || empiezaPor (lower, "https://") ? 1 : 2;
}

TipoYCabeceras separarTipoYCabeceras (const std::string& descriptor)
{
    const auto lf = descriptor.find ('\n');
    if (lf == std::string::npos)
        return { recortar (descriptor), {} };
    return { recortar (descriptor.substr (0, lf)), descriptor.substr (lf + 1) };
}

std::string valorDeCabecera (const std::string& cabeceras, const std::string& nombre)
{
    const auto wanted = enMinusculas (recortar (nombre));
    size_t start = 0;

    while (start <= cabeceras.size())
    {
        const auto lf = cabeceras.find ('\n', start);
        const auto end = lf == std::string::npos ? cabeceras.size() : lf;
        const auto line = cabeceras.substr (start, end - start);
        // The name ends at the first colon, so a value may hold further colons; a line without one
        // is skipped.
        const auto colon = line.find (':');

        if (colon != std::string::npos && enMinusculas (recortar (line.substr (0, colon))) == wanted)
            return recortar (line.substr (colon + 1));

        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return {};
}

std::string insertarCspComoMeta (const std::string& html, const std::string& politica)
{
    const auto policy = recortar (politica);
    if (policy.empty())
        return html;

    // The policy goes inside a double-quoted attribute, where a raw quote would end it early.
    // Single quotes, as in 'self', pass unchanged.
    std::string escaped;
    for (const auto c : policy)
    {
        switch (c)
        {
            case '"': escaped += "&quot;"; break;
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c; break;
        }
    }

    const auto tag = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">";
    const auto lower = enMinusculas (html);

    // "<head" only as the whole tag name, so "<header" is not taken for it.
    for (auto at = lower.find ("<head"); at != std::string::npos; at = lower.find ("<head", at + 1))
    {
        const auto next = at + 5;
        if (next < lower.size() && std::string ("> \t\r\n").find (lower[next]) != std::string::npos)
        {
            // The head tag may carry attributes, so the insertion point is after its closing
            // bracket. If the tag is never closed, the policy goes in front of the page.
            const auto close = lower.find ('>', next);
            if (close == std::string::npos)
                break;
            return html.substr (0, close + 1) + tag + html.substr (close + 1);
        }
    }
    return tag + html;
}
} // namespace corvantix::net
