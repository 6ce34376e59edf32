// One HTTP request as a stranger on the network sends it, read as the session server reads it
// before any code is checked, every field made text as the connection makes it.
#include "net/session/SessionRequest.h"
#include "platform/json/Utf8Text.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace corvantix;
    if (data == nullptr || size == 0)
        return 0;
    // The first byte picks the form: 1 the whole request, anything else a target in a request line.
    const std::string_view rest (reinterpret_cast<const char*> (data) + 1, size - 1);
    const auto request = data[0] == 1 ? std::string (rest) : "GET " + std::string (rest) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto parsed = net::parseSessionRequest (request);
    for (const auto* field : { &parsed.target, &parsed.path, &parsed.code, &parsed.webSocketKey, &parsed.origin, &parsed.host })
        (void) json::textFromUtf8Checked (*field).length();
    if (parsed.name)
        (void) json::textFromUtf8Checked (*parsed.name).length();
    if (parsed.role)
        (void) json::textFromUtf8Checked (*parsed.role).length();
    (void) net::isPagePath (parsed);
    (void) net::esOrigenDelVisor (parsed.origin, parsed.host);
    return 0;
}
