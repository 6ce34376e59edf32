#pragma once

#include <cstdint>
#include <string>

// The HTTP of the library file server, as pure functions: the request head, its one byte
// range, the answer it gets and that answer's head.
namespace corvantix::redundancy
{
struct LibRequest
{
    std::string method, path;
    uint32_t token = 0;
    bool hasRange = false;
    int64_t rangeStart = 0;   // -1: a suffix range
    int64_t rangeEnd = -1;    // -1: open; for a suffix range its length
    bool rangeInvalid = false;
};

struct LibResponse
{
    int status = 200;
    int64_t start = 0, length = 0, total = 0;
};

/** 64 characters of 0-9 and a-f. */
bool esHashValido (const std::string& hash);
/** "/lib/" + hash, empty for an invalid hash. */
std::string rutaDeContenido (const std::string& hash);
/** The hash of a path of exactly "/lib/" + a valid hash; empty otherwise. */
std::string hashDeRuta (const std::string& path);

bool parseLibRequest (const std::string& head, LibRequest& request);
bool parseRange (const std::string& value, int64_t& start, int64_t& end);
/** Non-empty, decimal digits only, within a signed 64-bit value. */
bool aEnteroEstricto (const std::string& text, int64_t& value);
LibResponse decideLibResponse (const LibRequest& request, bool tokenOk, bool exists, int64_t size);
std::string buildLibHeaders (const LibResponse& response);
} // namespace corvantix::redundancy
