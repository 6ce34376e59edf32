#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvantix::net
{
/** What the session server reads from one HTTP request: the path, the device's name and
    role, the access code it gives, and whether it asks to become a WebSocket. */
struct SessionRequest
{
    std::string target;             // the request line's second word
    std::string path;               // target before the first "?"
    std::optional<std::string> name;  // "name=", URL-decoded
    std::optional<std::string> role;  // "role=", raw
    std::string code;               // "token=" (decoded, blanks and "+" dropped, upper case) or a code path
    std::string webSocketKey;       // "Sec-WebSocket-Key", trimmed; not empty means an upgrade
    std::string origin;             // "Origin", trimmed; empty for native clients
    std::string host;               // "Host", trimmed
    bool isCodePath = false;        // "/" followed by six ASCII letters or digits
};

/** %XX and "+" as a blank; a broken escape is kept as it is. */
std::string urlDecode (std::string_view text);

SessionRequest parseSessionRequest (std::string_view request);

/** Whether a page at `origin` was served by this server itself: "http://" and the request's
    Host (case aside), where the host is an IPv4 address, a bracketed IPv6 one or "localhost".
    A name is refused: a foreign page can point its own name at this machine. */
bool esOrigenDelVisor (std::string_view origin, std::string_view host);

/** True for an empty path, "/", "/viewer.html", "/index.html" or a code path. */
bool isPagePath (const SessionRequest& request);

/** No device sends a longer request head; past this it is answered as it is. */
inline constexpr std::size_t maxRequestHeadBytes = 8192;

/** Whether a request head has all come once `waiting` follows the `readBytes` bytes read of
    it so far, `readTail` being their last few: its blank line is there (whole or across the
    two), or it holds more than a head may. */
bool cabezaEntera (std::string_view readTail, std::size_t readBytes, std::string_view waiting);
} // namespace corvantix::net
