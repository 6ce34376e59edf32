/*
 * Builds the session server's fixed answers as complete strings, ready to be written to a
 * connection. The HTML pages share one head and one response wrapper, the bare answers carry
 * headers only, and the two session texts are JSON messages without HTTP framing. Nothing here
 * keeps state, so the functions can be called in any order.
 */
#include "net/session/SessionPages.h"

#include "net/session/ChordViewerPage.h"

namespace corvantix::net
{
namespace
{
// `statusLine` comes without its line break, while `extraHeader` must be empty or end in one, as
// "Retry-After: 30\r\n" does; otherwise it would run into "Connection: close". The length counts
// bytes, not letters: an accented "\xc3\xb3" counts as 2.
std::string htmlResponse (std::string_view statusLine, std::string_view extraHeader, const std::string& body)
{
    std::string r (statusLine);
    r += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string (body.size()) + "\r\n";
    r += extraHeader;
    r += "Connection: close\r\nCache-Control: no-cache\r\n\r\n";
    return r + body;
}

// Leaves `body` open: each caller adds its content and the closing tags.
std::string pageHead()
{
    return "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>Corvantix \xc2\xb7 Ver los acordes</title><style>"
           "body{margin:0;min-height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;"
           "background:#0a0a0a;color:#e5e5e5;font-family:system-ui,-apple-system,sans-serif;text-align:center;padding:0 16px}"
           "h1{font-size:1.3rem}p{max-width:360px;color:#a3a3a3}p.error{color:#f87171}"
           "form{width:100%;max-width:300px;display:flex;flex-direction:column;gap:12px}"
           "input{font:1.6rem monospace;letter-spacing:.35em;text-align:center;text-transform:uppercase;border-radius:10px;padding:10px}"
           "button{background:#2563eb;color:#fff;border:0;border-radius:10px;padding:12px;font-size:1rem}"
           "</style></head><body>";
}

// `note` is inserted as raw markup, so it must be fixed HTML and not text from a request; null
// leaves it out. The form sends the code as "/?token=...", which `parseSessionRequest` reads. The
// style only displays capitals; the parser does the actual upper-casing.
std::string codePage (const char* note)
{
    // The literal is split after "\xb3" because a hex escape takes in every hex digit that
    // follows, and the "d" of "digo" is one.
    auto body = pageHead() + "<h1>Ver los acordes</h1>"
                "<p>Escribe el c\xc3\xb3" "digo que aparece en la pantalla de quien comparte.</p>";
    if (note != nullptr)
        body += note;
    body += "<form method=\"GET\" action=\"/\"><input name=\"token\" maxlength=\"6\" autocomplete=\"off\" autocorrect=\"off\""
            " spellcheck=\"false\" autocapitalize=\"characters\" autofocus aria-label=\"C\xc3\xb3" "digo\">"
            "<button type=\"submit\">Entrar</button></form></body></html>";
    return htmlResponse ("HTTP/1.1 401 Unauthorized", {}, body);
}
} // namespace

// Has no length and no "Connection: close": after the blank line the same connection carries
// WebSocket frames. `acceptKey` must already be the computed answer to the client's key.
std::string switchingProtocolsResponse (std::string_view acceptKey)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
           + std::string (acceptKey) + "\r\n\r\n";
}

std::string bareUnauthorizedResponse()
{
    return "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The 30 seconds are also written in the header and the text of `tooManyAttemptsPageResponse`;
// change them together.
std::string bareTooManyRequestsResponse()
{
    return "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 30\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string bareForbiddenResponse()
{
    return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The payload of a message, not an HTTP answer, so it belongs on a connection that has already
// been upgraded.
std::string sessionEndedText()
{
    return "{\"type\":\"SESSION_ENDED\"}";
}

std::string sessionFullText()
{
    return "{\"type\":\"SESSION_FULL\"}";
}

std::string notFoundResponse()
{
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string codePageResponse (bool wrongCode)
{
    return codePage (wrongCode ? "<p class=\"error\">Ese c\xc3\xb3" "digo no es. Rev\xc3\xadsalo y vuelve a intentar.</p>" : nullptr);
}

std::string expiredCodePageResponse()
{
    return codePage ("<p class=\"error\">Ese c\xc3\xb3" "digo era de una sesi\xc3\xb3" "n anterior. Escribe el c\xc3\xb3" "digo nuevo.</p>");
}

std::string tooManyAttemptsPageResponse()
{
    const auto body = pageHead() + "<h1>Demasiados intentos</h1>"
                      "<p>Se escribi\xc3\xb3 un c\xc3\xb3" "digo equivocado muchas veces. Espera 30 segundos y vuelve a probar.</p></body></html>";
    return htmlResponse ("HTTP/1.1 429 Too Many Requests", "Retry-After: 30\r\n", body);
}

std::string chordViewerPageResponse (std::string_view code)
{
    return htmlResponse ("HTTP/1.1 200 OK", {}, chordViewerDocument (code));
}
} // namespace corvantix::net
