#pragma once

#include <string>

/** A word for a shell command line that stays one word, whatever it holds: the clone, the
    build tree and the temporary folder may lie under a path with a space or a quote. */
inline std::string shellQuoted (const std::string& word)
{
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}
