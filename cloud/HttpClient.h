#pragma once

#include "storage/TransferLimits.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

/** One blocking HTTP exchange over libcurl, for the cloud transfers. The framework's URL
    streams cannot be told to trust an extra certificate authority, to refuse redirects per
    request or to cap what they read, so the transfers use libcurl directly.

    An extra authority file (PEM) is read from the environment variable
    "CORVANTIX_CLOUD_CA_FILE" when set (default: none, the system's authorities only). */
namespace corvantix::cloud::http
{
struct Request
{
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers; // "Name: value", without line ends
    const void* body = nullptr;       // sent when hasBody (POST, PUT)
    size_t bodySize = 0;
    bool hasBody = false;
    /** Connection timeout, and the time the transfer may stall below 100 bytes/s. */
    int timeoutMs = 30000;
    /** Redirects are followed (https only) only when asked; never for a request with credentials. */
    int maxRedirects = 0;
    /** At most this many bytes of the answer are kept in Response::body. */
    size_t bodyCap = 1 << 20;
    /** Called with (bytes sent, bytes to send); false stops the transfer. */
    std::function<bool (int64_t, int64_t)> onUpload;
    /** When set, the answer's bytes go here instead of into the body; false stops the transfer. */
    std::function<bool (char*, size_t)> onData; // the bytes may be changed in place
    /** Called once the answer's head is complete (status, lower-case header names); false stops
        the transfer before its body is read. */
    std::function<bool (int, const std::map<std::string, std::string>&)> onHeaders;
    /** Looked at during the transfer; true stops it. */
    std::function<bool()> shouldStop;
    /** The whole exchange's deadline and the least rate it must keep; zero fields are no limit.
        Every exchange has the deadline; a download adds the rate (an upload may wait long for
        its answer with nothing moving). */
    corvantix::limits::Transferencia limits { corvantix::limits::transferencias().plazoTotalMs, 0, 0 };
};

struct Response
{
    bool connected = false; // an HTTP answer came (whatever its status)
    bool stopped = false;   // shouldStop, onUpload or onData ended the transfer
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    std::string error;
    int64_t contentLength = -1;
    /** The limit of Request::limits that stopped the transfer (Vigilante's texts), else null. */
    const char* limitHit = nullptr;
};

Response perform (const Request& request);

/** https, or http to a loopback address (a local stand-in or service). */
bool isSecureOrLoopback (std::string_view url);
/** https only. */
bool isHttps (std::string_view url);
/** The host of a URL, for log lines (no credentials, no path). */
std::string hostOf (std::string_view url);
} // namespace corvantix::cloud::http
