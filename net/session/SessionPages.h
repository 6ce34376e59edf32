#pragma once

#include <string>
#include <string_view>

namespace corvantix::net
{
/** The fixed HTTP answers of the session server, whole (status line, headers, body). */
std::string switchingProtocolsResponse (std::string_view acceptKey);
std::string bareUnauthorizedResponse();
std::string bareTooManyRequestsResponse();
std::string notFoundResponse();
/** The answer to a page of another site asking for a session (403). */
std::string bareForbiddenResponse();
/** The message a device gets when its session ends: {"type":"SESSION_ENDED"}. */
std::string sessionEndedText();
/** The message a device gets when the session has no place for it now (it holds the most
    sessions it can): {"type":"SESSION_FULL"}. The device may try again later. */
std::string sessionFullText();

/** The page asking for the access code (401), with its error line after a wrong code. */
std::string codePageResponse (bool wrongCode);
/** The code page (401) for a code of an earlier run of the session: it asks for the new one. */
std::string expiredCodePageResponse();
/** The page shown to an address blocked for wrong codes (429). */
std::string tooManyAttemptsPageResponse();
/** The small built-in chord reader (200), connecting with `code` (only A–Z and 0–9 kept). */
std::string chordViewerPageResponse (std::string_view code);
} // namespace corvantix::net
