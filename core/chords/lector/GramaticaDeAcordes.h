#pragma once

#include <string>
#include <string_view>
#include <vector>

// The chord grammar of the row reader: reads a chord typed in any of the usual
// spellings (letters, Latin note names, "H", signs, "-" for minor, "Δ", tensions in
// parentheses, "alt", omissions, slash basses, "6/9") and rewrites it in the one
// letter spelling that the chord-symbol test accepts.
namespace corvantix::acordes::lector
{
    struct Lectura
    {
        std::u32string acorde;  // the chord in letter notation; empty when it is no chord
        bool latina = false;    // the root was written as a Latin note name
        bool dudosa = false;    // the root or the bass was written in lower case
    };

    struct Raiz
    {
        char32_t nota = U'C';    // "A" to "G"
        std::size_t largo = 0;   // code points the root name takes
        bool latina = false;
        bool minuscula = false;
    };

    Lectura leerAcorde (std::u32string_view token, bool admitirMinusculas);

    /** The ways the text can begin with a note name: a Latin name first, then a letter. */
    std::vector<Raiz> raicesPosibles (std::u32string_view texto, bool admitirMinusculas);

    /** A bass note in letter notation, or empty. */
    std::u32string bajoEnAmericano (std::u32string_view texto, bool admitirMinusculas);

    /** Whether the text is a tension list as written inside parentheses ("b9,#11", "add9"). */
    bool esTensionEntreParentesis (std::u32string_view texto);

    /** The chord of a UTF-8 text in letter notation, or empty. */
    std::string acordeEnAmericano (std::string_view texto, bool admitirMinusculas);
}
