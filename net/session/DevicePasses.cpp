/*
 * Issues random passes, remembers which device was approved with which pass, and reads or writes
 * the cookie that carries them. The text functions find a pass in raw HTTP headers and accept it
 * only in the exact form emitir produces. The class keeps two bounded queues, and an approval
 * counts only while its pass is still known. Nothing here locks, so callers must serialise access
 * to a shared object.
 */
#include "net/session/DevicePasses.h"

#include "net/session/AccessCode.h"

#include <cstdint>

namespace corvantix::net
{
namespace
{
// Accepts exactly the form emitir writes, so upper-case hex digits fail too.
bool esPase (std::string_view text)
{
    if (text.size() != PasesDeDispositivo::longitud)
        return false;
    for (const char c : text)
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Only the line is lowered, so prefix must already be lower case: "Cookie: a=1" matches "cookie:",
// never "Cookie:".
bool empiezaSinMayusculas (std::string_view line, std::string_view prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
    {
        auto c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Skips the request or status line, so its text cannot be taken for a header. Without a line end
// the result is empty and no pass is found.
std::string_view trasLaPrimeraLinea (std::string_view text)
{
    const auto end = text.find ("\r\n");
    return end == std::string_view::npos ? std::string_view {} : text.substr (end + 2);
}

/** The value of our cookie in the header lines starting (case aside) with `header`. */
std::string buscarPase (std::string_view text, std::string_view header)
{
    size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ("\r\n", start);
        // A last line without CR LF runs to the end of the text; start then lands past the size
        // and the loop stops.
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = text.substr (start, end - start);
        start = end + 2;
        if (line.empty())
            break;   // the end of the header
        if (! empiezaSinMayusculas (line, header))
            continue;
        auto rest = line.substr (header.size());
        // "a=1; corvantix_pase=...; b=2": cookies split at ";", blanks around them dropped.
        while (! rest.empty())
        {
            const auto semi = rest.find (';');
            auto item = rest.substr (0, semi);
            while (! item.empty() && (item.front() == ' ' || item.front() == '\t'))
                item.remove_prefix (1);
            while (! item.empty() && (item.back() == ' ' || item.back() == '\t'))
                item.remove_suffix (1);
            // The strict size test keeps the index of "=" in range, and the "=" itself stops a
            // longer cookie name with the same beginning from matching.
            if (item.size() > nombreDelPase.size() && item.substr (0, nombreDelPase.size()) == nombreDelPase
                && item[nombreDelPase.size()] == '=')
            {
                const auto value = item.substr (nombreDelPase.size() + 1);
                // A value of the wrong form does not end the search; a later cookie may still hold
                // a proper pass.
                if (esPase (value))
                    return std::string (value);
            }
            if (semi == std::string_view::npos || header == "set-cookie:")
                break;   // a Set-Cookie's attributes follow its one cookie
            rest.remove_prefix (semi + 1);
        }
    }
    return {};
}
} // namespace

std::string PasesDeDispositivo::emitir()
{
    uint8_t bytes[longitud / 2];
    randomBytes (bytes, sizeof (bytes));
    static const char digits[] = "0123456789abcdef";
    std::string pase;
    for (const auto b : bytes)
    {
        // Each byte gives two digits, high half first: 0xA7 becomes "a7".
        pase.push_back (digits[b >> 4]);
        pase.push_back (digits[b & 15]);
    }
    pases.push_back (pase);
    // Approvals of a dropped pass may stay in aprobados, but they no longer count because
    // fueAprobado asks conoce first.
    while (pases.size() > maxPases)
        pases.pop_front();
    return pase;
}

bool PasesDeDispositivo::conoce (std::string_view pase) const
{
    if (! esPase (pase))
        return false;
    bool found = false;
    // codesMatch stands left of the ||, so it runs for each stored pass even after a match;
    // swapping the two would skip the later comparisons.
    for (const auto& p : pases)
        found = codesMatch (p, pase) || found;
    return found;
}

void PasesDeDispositivo::recordarAprobado (std::string_view pase, std::string_view deviceId, std::string_view papel)
{
    if (! conoce (pase) || deviceId.empty())
        return;
    // Removing the old entry first keeps one per pass and puts the renewed one at the back, so the
    // limit drops the approval recorded longest ago.
    olvidarAprobado (pase);
    aprobados.push_back ({ std::string (pase), std::string (deviceId), std::string (papel) });
    while (aprobados.size() > maxPases)
        aprobados.pop_front();
}

bool PasesDeDispositivo::fueAprobado (std::string_view pase, std::string_view deviceId, std::string_view papel) const
{
    if (! conoce (pase) || deviceId.empty())
        return false;
    bool found = false;
    // The three values must match within one entry: the same pass and device asking for another
    // role is not approved.
    for (const auto& a : aprobados)
        found = (codesMatch (a.pase, pase) && a.deviceId == deviceId && a.papel == papel) || found;
    return found;
}

void PasesDeDispositivo::olvidarAprobado (std::string_view pase)
{
    // erase returns the next valid position, so the loop never steps from an erased element.
    for (auto i = aprobados.begin(); i != aprobados.end();)
        i = codesMatch (i->pase, pase) ? aprobados.erase (i) : i + 1;
}

std::string paseDeLaPeticion (std::string_view request)
{
    return buscarPase (trasLaPrimeraLinea (request), "cookie:");
}

std::string paseDeLaRespuesta (std::string_view response)
{
    return buscarPase (trasLaPrimeraLinea (response), "set-cookie:");
}

// HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers from sending it
// with requests started by other sites. The pass goes in unchecked, so it should come from emitir.
std::string cabeceraDelPase (std::string_view pase)
{
    return "Set-Cookie: " + std::string (nombreDelPase) + "=" + std::string (pase) + "; Path=/; HttpOnly; SameSite=Strict\r\n";
}

std::string conCabecera (std::string response, std::string_view headerLine)
{
    const auto end = response.find ("\r\n");
    if (end == std::string::npos || headerLine.empty())
        return response;
    // In "HTTP/1.1 200 OK" the line end is found at 15, so the header goes in at 17. headerLine
    // must bring its own CR LF or it would merge with the next header.
    response.insert (end + 2, headerLine);
    return response;
}
} // namespace corvantix::net
