/*
 * Runs one blocking libcurl exchange for each call to perform, plus the URL checks that callers
 * can make beforehand. perform sets up a handle and a Transfer on its own stack, and libcurl hands
 * that Transfer back to three callbacks: headers, body and progress. The callbacks fill the
 * Response as bytes arrive, and any of them can end the exchange through its return value, setting
 * stoppedByUs first. Once libcurl returns, perform turns its result code, the HTTP status and any
 * limit hit into the final Response.
 */
#include "cloud/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace corvantix::cloud::http
{
namespace
{
// ASCII schemes and header names are compared through this. The unsigned char parameter matters,
// because std::tolower is undefined for negative char values.
std::string lower (std::string_view s)
{
    std::string out (s);
    std::transform (out.begin(), out.end(), out.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return out;
}

// Holds references only, so the Request and Response must outlive the transfer. headStatus is the
// status of the head now being read, needed because the final status is asked of libcurl only at
// the end.
struct Transfer
{
    const Request& request;
    Response& response;
    bool stoppedByUs = false;
    int headStatus = 0;
    corvantix::limits::Vigilante watch { request.limits };
};

// libcurl treats a return value other than the offered byte count as a write error and aborts,
// which is how a false from onData stops the transfer.
size_t onWrite (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const size_t n = size * count;
    if (t.request.onData)
    {
        if (! t.request.onData (data, n))
        {
            t.stoppedByUs = true;
            return 0;
        }
        return n;
    }
    // Bytes past the cap are dropped, yet the full count is returned so the exchange runs to its
    // normal end. With a cap of 1000 and 900 held, a chunk of 300 adds 100 and still returns 300.
    const size_t room = t.request.bodyCap > t.response.body.size() ? t.request.bodyCap - t.response.body.size() : 0;
    t.response.body.append (data, std::min (room, n));
    return n;
}

// libcurl calls this once per header line, the status line and the closing blank line included.
size_t onHeader (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const size_t n = size * count;
    std::string_view line (data, n);
    if (line.rfind ("HTTP/", 0) == 0)
    {
        t.response.headers.clear(); // a new answer (after a 100 Continue or a redirect)
        const auto space = line.find (' ');
        // Takes the three characters after the first space, so "HTTP/1.1 206 Partial Content"
        // gives 206. A status line without a space gives 0.
        t.headStatus = space == std::string_view::npos ? 0 : std::atoi (std::string (line.substr (space + 1, 3)).c_str());
        return n;
    }
    if (line == "\r\n" || line == "\n")
    {
        // onHeaders should see only the final head. A 1xx head is followed by another, and so is a
        // 3xx with a Location when redirects are on. With maxRedirects at 0, a 302 is itself the
        // final answer and is reported.
        const bool interim = t.headStatus >= 100 && t.headStatus < 200;
        const bool followed = t.request.maxRedirects > 0 && t.headStatus >= 300 && t.headStatus < 400 && t.response.headers.count ("location") > 0;
        if (! interim && ! followed && t.request.onHeaders && ! t.request.onHeaders (t.headStatus, t.response.headers))
        {
            t.stoppedByUs = true;
            return 0;
        }
        return n;
    }
    if (const auto colon = line.find (':'); colon != std::string_view::npos)
    {
        auto value = line.substr (colon + 1);
        while (! value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix (1);
        while (! value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix (1);
        // A repeated header overwrites the earlier one, so the last value wins.
        t.response.headers[lower (line.substr (0, colon))] = std::string (value);
    }
    return n;
}

// A non-zero return makes libcurl abort. The caller's stop comes first, then the limits, then the
// upload report, so a cancelled transfer isn't recorded as a limit hit.
int onProgress (void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    auto& t = *static_cast<Transfer*> (user);
    if (t.request.shouldStop && t.request.shouldStop())
    {
        t.stoppedByUs = true;
        return 1;
    }
    // Both directions are added up, so sent bytes count as progress just as received ones do.
    if (const auto* why = t.watch.revisar ((juce::int64) (dlnow + ulnow)))
    {
        t.response.limitHit = why;
        t.stoppedByUs = true;
        return 1;
    }
    if (t.request.onUpload && t.request.hasBody && ultotal > 0)
        if (! t.request.onUpload ((int64_t) ulnow, (int64_t) ultotal))
        {
            t.stoppedByUs = true;
            return 1;
        }
    return 0;
}

// curl_global_init must have finished before any handle is made. call_once makes concurrent first
// callers wait for it.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}
} // namespace

bool isHttps (std::string_view url)
{
    return lower (url.substr (0, 8)) == "https://";
}

std::string hostOf (std::string_view url)
{
    auto rest = url;
    if (const auto scheme = rest.find ("://"); scheme != std::string_view::npos)
        rest.remove_prefix (scheme + 3);
    rest = rest.substr (0, rest.find_first_of ("/?#"));
    if (const auto at = rest.rfind ('@'); at != std::string_view::npos)
        rest.remove_prefix (at + 1);
    return std::string (rest);
}

bool isSecureOrLoopback (std::string_view url)
{
    if (isHttps (url))
        return true;
    if (lower (url.substr (0, 7)) != "http://")
        return false;
    auto host = hostOf (url);
    if (! host.empty() && host.front() == '[')
        return host.rfind ("[::1]", 0) == 0;
    // Drops the port. Bracketed IPv6 hosts have already returned above, since their own colons
    // would be cut here.
    host = host.substr (0, host.find (':'));
    if (host == "localhost")
        return true;
    // a dotted 127.x.y.z address, nothing else (127.0.0.1.example is a name)
    int dots = 0;
    for (char c : host)
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    return dots == 3 && host.rfind ("127.", 0) == 0;
}

// Blocks until the exchange ends, with the callbacks running on the calling thread. Failures come
// back in Response::error.
Response perform (const Request& request)
{
    initialiseOnce();
    Response response;
    const auto startedAt = juce::Time::currentTimeMillis();
    Transfer transfer { request, response };
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        response.error = "curl_init_failed";
        return response;
    }

    curl_slist* headers = nullptr;
    for (const auto& h : request.headers)
        headers = curl_slist_append (headers, h.c_str());
    // libcurl would otherwise wait for a "100 Continue" on every large body
    headers = curl_slist_append (headers, "Expect:");

    // Rounds up to whole seconds, at least 1: 1500 ms becomes 2. A zero would mean libcurl's
    // default connect timeout and would switch the stall check off.
    const long timeoutSecs = std::max (1L, (long) ((request.timeoutMs + 999) / 1000));
    curl_easy_setopt (curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT, timeoutSecs);
    curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, timeoutSecs);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, &transfer);
    // The progress callback is off by default. Without this line shouldStop, the limits and
    // onUpload would never be looked at.
    curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer);
    // The 2000 ms margin lets onProgress report the deadline itself; the cap keeps the value
    // within a 32-bit long.
    if (request.limits.plazoTotalMs > 0) // a backstop: the progress callback stops it first
        curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, (long) std::min<juce::int64> (request.limits.plazoTotalMs + 2000, 0x7fffffff));
    if (request.maxRedirects > 0)
    {
        curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (curl, CURLOPT_MAXREDIRS, (long) request.maxRedirects);
        // Even when the first URL is plain http, a redirect may lead only to https.
        curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    if (const char* ca = std::getenv ("CORVANTIX_CLOUD_CA_FILE"); ca != nullptr && *ca != 0)
    {
        // CURLOPT_CAINFO replaces libcurl's default bundle, so the system's directory is named as
        // well.
        curl_easy_setopt (curl, CURLOPT_CAINFO, ca);
        curl_easy_setopt (curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }

    if (request.method == "POST")
        curl_easy_setopt (curl, CURLOPT_POST, 1L);
    else if (request.method != "GET")
        curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.hasBody)
    {
        // CURLOPT_POST makes libcurl send the body, and the custom request then changes only the
        // verb, for instance to PUT.
        if (request.method != "POST")
            curl_easy_setopt (curl, CURLOPT_POST, 1L), curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // libcurl doesn't copy these bytes, so the caller's buffer must stay valid until perform
        // returns. A null pointer here would make libcurl read the body through a callback, hence
        // the empty string.
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, request.body != nullptr ? request.body : "");
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.bodySize);
    }

    const auto code = curl_easy_perform (curl);
    long status = 0;
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo (curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.status = (int) status;
    response.contentLength = (int64_t) length;
    response.stopped = transfer.stoppedByUs;
    // A transfer ended by a callback isn't CURLE_OK, so connected is false then even if a status
    // was received.
    response.connected = code == CURLE_OK && status > 0;
    // libcurl uses the same code for connect, stall and total timeouts, so the elapsed time tells
    // them apart. With a 60000 ms deadline, a stall at 31000 ms keeps libcurl's own text.
    if (code == CURLE_OPERATION_TIMEDOUT && response.limitHit == nullptr && request.limits.plazoTotalMs > 0
        && juce::Time::currentTimeMillis() - startedAt >= request.limits.plazoTotalMs)
        response.limitHit = corvantix::limits::Vigilante::plazo;
    if (response.limitHit != nullptr)
        response.error = response.limitHit;
    else if (code != CURLE_OK)
        response.error = curl_easy_strerror (code);

    // The handle uses this list without copying it, so it is freed only after the transfer.
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    return response;
}
} // namespace corvantix::cloud::http
