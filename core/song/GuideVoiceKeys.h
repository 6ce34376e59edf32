#pragma once

#include <functional>
#include <string>
#include <string_view>

/** The rule that turns a section name as users type it (any case, accents, blanks, hyphens,
    numbers) into the key of a recorded guide-voice sample, and finds the best sample that
    exists. Pure functions.
*/
namespace corvantix::guia
{
    /** The file stem for a section name: lower case, Latin accents folded, words joined by
        one underscore ("Pre-Coro" gives "pre_coro", "Canción" gives "cancion"). */
    std::string normalizarNombreDeVoz (std::string_view name);

    /** The key to play for a section name: its stem, else its alias, else (for a numbered
        section such as "Coro 2") the plain section's key; empty when no sample exists. */
    std::string claveDeVoz (std::string_view name, const std::function<bool (const std::string&)>& exists);
}
