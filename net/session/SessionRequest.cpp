/*
 * Turns the raw head of an HTTP request into a `SessionRequest` and answers questions about it.
 * `cabezaEntera` tells when enough has arrived to parse, `parseSessionRequest` picks out the
 * target, query values and headers, and `isPagePath` and `esOrigenDelVisor` judge the results. The
 * functions keep no state, and malformed input yields empty fields or false instead of an error.
 */
#include "net/session/SessionRequest.h"

#include "platform/json/PercentEscapes.h"

#include <algorithm>
#include <cctype>

namespace corvantix::net
{
namespace
{
bool isAsciiAlnum (char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string upper (std::string text)
{
    for (auto& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char> (c - 'a' + 'A');
    return text;
}

std::string_view trim (std::string_view text)
{
    while (! text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix (1);
    while (! text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix (1);
    return text;
}

// The casts matter: `std::tolower` is undefined for negative values, which a plain `char` above
// 127 can have.
bool startsWithNoCase (std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower (static_cast<unsigned char> (text[i])) != std::tolower (static_cast<unsigned char> (prefix[i])))
            return false;
    return true;
}
} // namespace

std::string urlDecode (std::string_view text)
{
    return corvantix::json::percentDecoded (text);
}

// Never fails: a part that is missing stays empty. When a query key or header is repeated, the
// last one wins.
SessionRequest parseSessionRequest (std::string_view request)
{
    SessionRequest r;

    const auto lineEnd = request.find ("\r\n");
    const auto requestLine = request.substr (0, lineEnd);
    // "GET /x HTTP/1.1" gives the rest "/x HTTP/1.1" and the target "/x". Without a third word,
    // `find` returns `npos` and the whole rest is taken.
    const auto firstBlank = requestLine.find (' ');
    if (firstBlank != std::string_view::npos)
    {
        const auto rest = requestLine.substr (firstBlank + 1);
        r.target = std::string (rest.substr (0, rest.find (' ')));
    }

    const auto question = r.target.find ('?');
    r.path = r.target.substr (0, question);

    // Optional so that an empty "token=" differs from none: when given, even empty, it takes
    // precedence over a code path.
    std::optional<std::string> tokenCode;
    if (question != std::string::npos)
    {
        std::string_view query (r.target);
        query.remove_prefix (question + 1);
        while (true)
        {
            const auto amp = query.find ('&');
            const auto param = query.substr (0, amp);
            // `rfind` at position 0 tests only the start, so "nickname=" does not pass for
            // "name=".
            if (param.rfind ("name=", 0) == 0)
            {
                r.name = urlDecode (param.substr (5));
            }
            else if (param.rfind ("role=", 0) == 0)
            {
                r.role = std::string (param.substr (5));
            }
            else if (param.rfind ("token=", 0) == 0)
            {
                std::string code;
                // Blanks are dropped after decoding, so escaped ones go too: "ab%20c1+2" decodes
                // to "ab c1 2" and ends as "ABC12".
                for (const char c : urlDecode (param.substr (6)))
                    if (c != ' ' && c != '+')
                        code.push_back (c);
                tokenCode = upper (std::move (code));
            }
            if (amp == std::string_view::npos)
                break;
            query.remove_prefix (amp + 1);
        }
    }

    // "/ab12cd" has 7 characters and gives the code "AB12CD"; "/index.html" has 11 and is no code
    // path.
    r.isCodePath = r.path.size() == 7 && r.path[0] == '/';
    for (size_t i = 1; r.isCodePath && i < r.path.size(); ++i)
        r.isCodePath = isAsciiAlnum (r.path[i]);

    if (tokenCode)
        r.code = *tokenCode;
    else if (r.isCodePath)
        r.code = upper (r.path.substr (1));

    // Header lines, up to the empty line that ends them.
    if (lineEnd != std::string_view::npos)
    {
        auto headers = request.substr (lineEnd + 2);
        while (! headers.empty())
        {
            const auto end = headers.find ("\r\n");
            const auto line = headers.substr (0, end);
            // Stops at the blank line, so body bytes are not taken for headers.
            if (line.empty())
                break;
            if (startsWithNoCase (line, "Sec-WebSocket-Key:"))
                r.webSocketKey = std::string (trim (line.substr (line.find (':') + 1)));
            else if (startsWithNoCase (line, "Origin:"))
                r.origin = std::string (trim (line.substr (line.find (':') + 1)));
            else if (startsWithNoCase (line, "Host:"))
                r.host = std::string (trim (line.substr (line.find (':') + 1)));
            if (end == std::string_view::npos)
                break;
            headers.remove_prefix (end + 2);
        }
    }
    return r;
}

bool esOrigenDelVisor (std::string_view origin, std::string_view host)
{
    const std::string_view scheme = "http://";
    if (host.empty() || ! startsWithNoCase (origin, scheme) || origin.size() != scheme.size() + host.size()
        || ! startsWithNoCase (origin.substr (scheme.size()), host))
        return false;
    // The host without its port.
    std::string_view name = host;
    if (name.front() == '[')
    {
        // In "[::1]:8080" the bracket closes at 4, leaving ":8080" as the only kind of rest
        // allowed. Empty brackets close at 1 and are refused.
        const auto close = name.find (']');
        if (close == std::string_view::npos)
            return false;
        const auto rest = name.substr (close + 1);
        if (! rest.empty() && rest.front() != ':')
            return false;
        for (const char c : name.substr (1, close - 1))
            if (! (std::isxdigit (static_cast<unsigned char> (c)) || c == ':' || c == '.'))
                return false;
        return close > 1;
    }
    name = name.substr (0, name.find (':'));
    // The length test keeps out longer names that merely begin with "localhost".
    if (name.size() == 9 && startsWithNoCase (name, "localhost"))
        return true;
    int parts = 0, digits = 0, value = 0;
    for (const char c : name)
    {
        if (c == '.')
        {
            if (digits == 0)
                return false;
            ++parts;
            digits = value = 0;
        }
        else if (c >= '0' && c <= '9' && digits < 3)
        {
            value = value * 10 + (c - '0');
            ++digits;
            if (value > 255)
                return false;
        }
        else
            return false;
    }
    return parts == 3 && digits > 0;
}

// `path` excludes the query, so the code form's "/?token=..." counts as "/".
bool isPagePath (const SessionRequest& request)
{
    const auto& p = request.path;
    return p.empty() || p == "/" || p == "/viewer.html" || p == "/index.html" || request.isCodePath;
}

bool cabezaEntera (std::string_view readTail, std::size_t readBytes, std::string_view waiting)
{
    // Too long counts as complete, so the caller stops waiting: 8000 bytes read plus 193 waiting
    // make 8193 and end it, while exactly 8192 still needs the blank line.
    if (readBytes + waiting.size() > maxRequestHeadBytes)
        return true;
    if (waiting.find ("\r\n\r\n") != std::string_view::npos)
        return true;
    // The blank line split between what was read and what waits.
    const auto tail = readTail.substr (readTail.size() - std::min<std::size_t> (readTail.size(), 3));
    std::string seam (tail);
    seam.append (waiting.substr (0, 3));
    return seam.find ("\r\n\r\n") != std::string::npos;
}
} // namespace corvantix::net
