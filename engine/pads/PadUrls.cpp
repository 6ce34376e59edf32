/*
 * Judges an address from its text alone, without a name lookup: scheme first, then the authority
 * is cut out and its host compared whole.
 */
#include "engine/pads/PadUrls.h"

namespace corvantix::pads
{
bool padUrlPermitida (const juce::String& url)
{
    const auto lower = url.toLowerCase();
    const bool https = lower.startsWith ("https://");
    if (! https && ! lower.startsWith ("http://"))
        return false;
    auto rest = lower.fromFirstOccurrenceOf ("://", false, false);
    // The authority ends at the first path, query or fragment character.
    const int end = rest.indexOfAnyOf ("/?#");
    auto authority = end >= 0 ? rest.substring (0, end) : rest;
    if (authority.containsChar ('@') || authority.containsChar ('\\'))
        return false;
    auto host = authority;
    // "localhost:5173" leaves "localhost" as the host, while "localhost:" is refused for its empty
    // port. A bracketed IPv6 host fails here too.
    if (const int colon = authority.indexOfChar (':'); colon >= 0)
    {
        const auto port = authority.substring (colon + 1);
        if (port.isEmpty() || ! port.containsOnly ("0123456789"))
            return false;
        host = authority.substring (0, colon);
    }
    if (host == "localhost")
        return true;
    return host == "127.0.0.1" && ! https;
}
} // namespace corvantix::pads
