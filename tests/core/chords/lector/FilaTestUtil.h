#pragma once

#include "core/chords/lector/Fila.h"

#include <string>
#include <vector>

// One element as a short text, so a table can list a whole row:
// "A:Am@0=Am", "M:x2@6*2", "T:[Coro]@0", "P:la@3".
inline std::string describir (const corvantix::acordes::lector::Elemento& e)
{
    using corvantix::acordes::lector::Clase;
    const char* k = e.clase == Clase::Acorde ? "A" : e.clase == Clase::Marca ? "M" : e.clase == Clase::Texto ? "T" : "P";
    auto s = std::string (k) + ":" + e.texto + "@" + std::to_string (e.columna);
    if (e.clase == Clase::Acorde) s += "=" + e.acorde + (e.latina ? "L" : "") + (e.dudosa ? "?" : "");
    if (e.repeticiones != 0) s += "*" + std::to_string (e.repeticiones);
    return s;
}

inline std::vector<std::string> describir (const std::vector<corvantix::acordes::lector::Elemento>& es)
{
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back (describir (e));
    return out;
}
