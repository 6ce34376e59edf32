#pragma once

#include <string_view>

namespace corvantix::acordes::lector
{
    /** A line of guitar tablature: a string name, a bar, then only fret and technique
        characters with at least three hyphens ("e|---0---3---|"). */
    bool esLineaDeTablatura (std::string_view linea);
    bool esLineaDeTablatura (std::u32string_view linea);
}
