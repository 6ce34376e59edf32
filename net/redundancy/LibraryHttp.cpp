/*
 * Reads a library request, decides its answer and writes that answer's head, without touching
 * sockets or files. parseLibRequest fills a LibRequest using the strict number and range parsers;
 * decideLibResponse combines it with what the caller knows about token and file, and
 * buildLibHeaders turns the result into text. The hash helpers convert between a content hash and
 * its path. Malformed input gives a false or empty result, while a bad range is kept as a flag so
 * that it can be answered with 416.
 */
#include "net/redundancy/LibraryHttp.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace corvantix::redundancy
{
namespace
{
std::string trim (const std::string& s)
{
    auto blank = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t a = 0, b = s.size();
    while (a < b && blank (s[a])) ++a;
    while (b > a && blank (s[b - 1])) --b;
    return s.substr (a, b - a);
}

std::string lower (std::string s)
{
    for (auto& c : s)
        c = (char) std::tolower ((unsigned char) c);
    return s;
}

/** One or more digits below 2^32. */
bool tokenFrom (const std::string& text, uint32_t& token)
{
    int64_t v = 0;
    // The strict parser refuses signs, so only the upper bound is left to check.
    if (! aEnteroEstricto (text, v) || v > 0xffffffffLL)
        return false;
    token = (uint32_t) v;
    return true;
}
} // namespace

bool esHashValido (const std::string& h)
{
    // Capitals are refused, so a hash has one spelling, and a path made from it gains no separator
    // or dot.
    return h.size() == 64 && std::all_of (h.begin(), h.end(), [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string rutaDeContenido (const std::string& hash)
{
    return esHashValido (hash) ? "/lib/" + hash : std::string();
}

std::string hashDeRuta (const std::string& path)
{
    // 69 is the 5 characters of the prefix plus the 64 of the hash, so a trailing slash or
    // extension is refused.
    if (path.size() != 69 || path.rfind ("/lib/", 0) != 0)
        return {};
    const auto hash = path.substr (5);
    return esHashValido (hash) ? hash : std::string();
}

bool aEnteroEstricto (const std::string& text, int64_t& value)
{
    if (text.empty())
        return false;
    int64_t v = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const int d = c - '0';
        // Tested before multiplying, so v never overflows: after 922337203685477580 a 7 is still
        // taken and an 8 is refused.
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10)
            return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

// Writes start and end only on success: "bytes=100-199" gives 100 and 199, "bytes=100-" gives 100
// and -1, "bytes=-500" gives -1 and 500. Several ranges in one header are refused.
bool parseRange (const std::string& raw, int64_t& start, int64_t& end)
{
    const auto value = trim (raw);
    if (value.size() < 7 || lower (value.substr (0, 6)) != "bytes=")
        return false;
    const auto set = value.substr (6);
    if (set.find (',') != std::string::npos)
        return false;
    const auto dash = set.find ('-');
    if (dash == std::string::npos)
        return false;
    const auto first = trim (set.substr (0, dash)), last = trim (set.substr (dash + 1));
    int64_t a = 0, b = 0;
    if (first.empty())
    {
        if (! aEnteroEstricto (last, b) || b <= 0)
            return false;
        start = -1;
        end = b;
        return true;
    }
    if (! aEnteroEstricto (first, a))
        return false;
    if (last.empty())
        b = -1;
    else if (! aEnteroEstricto (last, b) || b < a)
        return false;
    start = a;
    end = b;
    return true;
}

bool parseLibRequest (const std::string& head, LibRequest& r)
{
    // Reset first, so a reused request keeps nothing of the previous one.
    r = LibRequest {};
    const auto firstLf = head.find ('\n');
    if (firstLf == std::string::npos)
        return false;
    const auto line = trim (head.substr (0, firstLf));
    const auto space = line.find (' ');
    if (space == std::string::npos)
        return false;
    r.method = line.substr (0, space);
    const auto targetEnd = line.find (' ', space + 1);
    const auto target = line.substr (space + 1, targetEnd == std::string::npos ? std::string::npos : targetEnd - space - 1);
    const auto question = target.find ('?');
    r.path = target.substr (0, question);
    if (question != std::string::npos)
    {
        const auto query = target.substr (question + 1);
        if (const auto at = query.find ("token="); at != std::string::npos)
        {
            const auto from = at + 6;
            const auto amp = query.find ('&', from);
            uint32_t t = 0;
            if (tokenFrom (query.substr (from, amp == std::string::npos ? std::string::npos : amp - from), t))
                r.token = t;
        }
    }
    size_t at = firstLf + 1;
    while (at < head.size())
    {
        const auto lf = head.find ('\n', at);
        // Lines may end in LF or CRLF, since trim drops the CR; a line without a colon is skipped.
        const auto headerLine = trim (head.substr (at, lf == std::string::npos ? std::string::npos : lf - at));
        at = lf == std::string::npos ? head.size() : lf + 1;
        if (headerLine.empty())
            break;
        const auto colon = headerLine.find (':');
        if (colon == std::string::npos)
            continue;
        const auto name = lower (trim (headerLine.substr (0, colon)));
        const auto value = trim (headerLine.substr (colon + 1));
        if (name == "range")
        {
            r.hasRange = true;
            if (! parseRange (value, r.rangeStart, r.rangeEnd))
                r.rangeInvalid = true;
        }
        else if (name == "x-corvantix-token" && r.token == 0)
        {
            // Reached only while the token is still 0, so one given in the query wins.
            uint32_t t = 0;
            if (tokenFrom (value, t))
                r.token = t;
        }
    }
    return ! r.method.empty() && ! r.path.empty();
}

LibResponse decideLibResponse (const LibRequest& r, bool tokenOk, bool exists, int64_t size)
{
    LibResponse out;
    out.total = size;
    if (r.method != "GET" && r.method != "HEAD") { out.status = 405; return out; }
    // The order matters: without a valid token the answer is 401 whether or not the file exists.
    if (! tokenOk) { out.status = 401; return out; }
    if (! exists) { out.status = 404; return out; }
    if (! r.hasRange) { out.status = 200; out.length = size; return out; }
    if (r.rangeInvalid) { out.status = 416; return out; }
    if (r.rangeStart == -1)
    {
        // An empty file has no last bytes, and a 206 could not state their range.
        if (size == 0) { out.status = 416; return out; }
        // The last 500 of 1000 bytes start at 500; asking for the last 5000 gives the whole file
        // from 0.
        out.start = size - std::min (r.rangeEnd, size);
        out.length = size - out.start;
        out.status = 206;
        return out;
    }
    if (r.rangeStart >= size) { out.status = 416; return out; }
    const int64_t endPosition = r.rangeEnd >= 0 ? std::min (r.rangeEnd + 1, size) : size;
    out.start = r.rangeStart;
    // The end is inclusive in the request and exclusive here: 100-199 becomes 200 - 100, a length
    // of 100.
    out.length = endPosition - r.rangeStart;
    out.status = 206;
    return out;
}

std::string buildLibHeaders (const LibResponse& r)
{
    const char* reason = r.status == 200 ? "OK" : r.status == 206 ? "Partial Content" : r.status == 401 ? "Unauthorized"
                       : r.status == 404 ? "Not Found" : r.status == 405 ? "Method Not Allowed" : "Range Not Satisfiable";
    std::string h = "HTTP/1.1 " + std::to_string (r.status) + " " + reason + "\r\n";
    if (r.status == 200 || r.status == 206)
    {
        h += "Content-Type: application/octet-stream\r\n";
        h += "Content-Length: " + std::to_string (r.length) + "\r\n";
        h += "Accept-Ranges: bytes\r\n";
        h += "Cache-Control: public, max-age=31536000, immutable\r\n";
        // The last position is inclusive: start 100 and length 100 of 1000 read "bytes
        // 100-199/1000".
        if (r.status == 206)
            h += "Content-Range: bytes " + std::to_string (r.start) + "-" + std::to_string (r.start + r.length - 1) + "/" + std::to_string (r.total) + "\r\n";
    }
    else if (r.status == 416)
    {
        // Gives the real size, so the client can choose a range that fits.
        h += "Content-Range: bytes */" + std::to_string (r.total) + "\r\n";
        h += "Content-Length: 0\r\n";
    }
    else
    {
        h += "Content-Length: 0\r\n";
    }
    h += "Connection: close\r\n\r\n";
    return h;
}
} // namespace corvantix::redundancy
